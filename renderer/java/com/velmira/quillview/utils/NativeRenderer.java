package com.velmira.quillview.utils;

import android.graphics.Bitmap;
import android.view.Surface;

/** The launcher's window renderer; every method is implemented in librenderer.so. */
public final class NativeRenderer {
    static {
        System.loadLibrary("renderer");
    }

    private NativeRenderer() {}

    /** Returns the handle of a new render context for the surface's window. */
    public static native long nativeInit(Surface surface);

    public static native void nativeUpdateBitmap(long handle, Bitmap bitmap);

    /** Draws width x height RGBA pixels, 4 bytes each, rows back to back. */
    public static native void nativeUpdateByteData(long handle, byte[] data, int width, int height);

    /** Sets the buffer size of the bitmap frames that follow. */
    public static native void nativeResize(long handle, int width, int height);

    public static native void nativeSetPerfOverlay(long handle, boolean enabled);

    /** Destroys the context; the handle must not be used again. */
    public static native void nativeRelease(long handle);

    /** The whole content of the device node, or null when it cannot be read. */
    public static native byte[] nativeReadAshmemData();
}
