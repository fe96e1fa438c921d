import java.io.FileDescriptor;
import java.io.IOException;

/**
 * Takes the connections of one service's listening socket, each on a thread of its own, until the
 * socket is shut down. The socket is the library's: made by its create method, given back to its
 * destroy method at the end.
 */
final class ServiceLoop {
    /** One connection's work. */
    interface Handler {
        void serve(Connection connection);
    }

    private final String name;
    private final int listener;
    private final Runnable destroy;
    private volatile boolean stopping;

    /** A loop on {@code listener}, which {@code destroy} gives back to the library. */
    ServiceLoop(String name, int listener, Runnable destroy) {
        this.name = name;
        this.listener = listener;
        this.destroy = destroy;
    }

    /** Starts taking connections, each served by {@code handler}. */
    void start(Handler handler) {
        Thread loop = new Thread(() -> {
            while (!stopping) {
                FileDescriptor accepted;
                try {
                    accepted = HostSockets.accept(listener);
                } catch (IOException e) {
                    if (!stopping) System.err.println("host-app: " + name + ": " + e.getMessage());
                    return;
                }
                Thread worker = new Thread(() -> {
                    try (Connection connection = new Connection(accepted)) {
                        handler.serve(connection);
                    }
                }, name + "-connection");
                worker.setDaemon(true);
                worker.start();
            }
        }, name);
        loop.setDaemon(true);
        loop.start();
    }

    /** Stops taking connections, and has the library close and remove the socket. */
    void stop() {
        stopping = true;
        HostSockets.shutdownListener(listener);
        destroy.run();
    }
}
