import java.io.FileDescriptor;
import java.io.IOException;

/** The host app's native helper (host_sockets.c) for the listening descriptors that the library hands over. */
final class HostSockets {
    static {
        System.loadLibrary("host_app_sockets");
    }

    private HostSockets() {}

    /** Waits for the next connection on the listening descriptor {@code listener}. */
    static native FileDescriptor accept(int listener) throws IOException;

    /** Shuts the listening descriptor down: a thread waiting in {@link #accept} wakes with an error. */
    static native void shutdownListener(int listener);

    /** Shuts a connection down both ways: a thread reading it sees its end at once. */
    static native void shutdown(FileDescriptor connection);
}
