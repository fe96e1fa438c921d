import java.io.FileDescriptor;
import java.io.IOException;
import java.util.concurrent.Semaphore;

/**
 * Takes the connections of one service's listening socket, each on a thread of its own, until the
 * socket is shut down. The socket is the library's: made by its create method, given back to its
 * destroy method at the end. The guest opens as many connections as it likes: a few are served
 * at once, and the others wait in the socket's queue until one of those has ended.
 */
final class ServiceLoop {
    /** Connections served at once: a print queue sends one job at a time, a screen reader one utterance. */
    private static final int AT_ONCE = 8;

    /** One connection's work. */
    interface Handler {
        void serve(Connection connection);
    }

    private final String name;
    private final int listener;
    private final Runnable destroy;
    private final Semaphore serving = new Semaphore(AT_ONCE);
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
                    serving.acquire();
                    accepted = HostSockets.accept(listener);
                } catch (IOException | InterruptedException e) {
                    if (!stopping) System.err.println("host-app: " + name + ": " + e.getMessage());
                    return;
                }
                Thread worker = new Thread(() -> {
                    try (Connection connection = new Connection(accepted)) {
                        handler.serve(connection);
                    } finally {
                        serving.release();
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
