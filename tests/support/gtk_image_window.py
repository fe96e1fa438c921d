# A GTK 3 window that shows an image, for the X server of a guest: GTK draws it with cairo, which
# hands the image's pixels to the X server through MIT-SHM. It prints its process id at start and
# "drawn" once a frame is painted and the X server has answered every request made for it: an
# error of the server (a refused shared-memory attach) ends the program before that. It quits,
# through its own exit, on SIGUSR1.
import os
import signal

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402

TITLE = "gtk-image-window"
SIDE = 512  # large enough that cairo puts the pixels through shared memory

print("pid", os.getpid(), flush=True)
pixels = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, SIDE, SIDE)
pixels.fill(0x3399E6FF)
window = Gtk.Window(title=TITLE)
window.add(Gtk.Image.new_from_pixbuf(pixels))
window.connect("destroy", Gtk.main_quit)
window.show_all()


def report_drawn(*_):
    Gdk.Display.get_default().sync()
    print("drawn", flush=True)
    clock.disconnect(painted)


clock = window.get_frame_clock()
painted = clock.connect("after-paint", report_drawn)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, Gtk.main_quit)
Gtk.main()
