import com.velmira.dorvane.jni.JniBridge;
import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Stands in for the tablet's host app beside the guest desktop: loads libdorvane_jni.so and serves
 * the guest's System V shared memory on SHM_SOCKET through the library's own entry points, as the
 * app does. It prints "ready" once the socket listens and every guest account may connect to it,
 * and runs until it is ended (SIGTERM, SIGINT); then it stops the server and removes the socket,
 * which the library itself leaves. The library's log records come on standard error.
 *
 * <p>Usage: HostApp SHM_SOCKET
 */
public final class HostApp {
    /** How long the server's thread may take to bind and listen. */
    private static final long LISTEN_DEADLINE_MS = 10_000;

    /** What /proc/net/unix shows in its flags column for a socket that listens. */
    private static final String LISTENING_FLAGS = "00010000";

    /** What a descriptor of a socket links to in /proc/self/fd: its inode. */
    private static final Pattern SOCKET_LINK = Pattern.compile("socket:\\[(\\d+)\\]");

    private HostApp() {}

    public static void main(String[] args) throws Exception {
        if (args.length != 1) {
            System.err.println("usage: HostApp SHM_SOCKET");
            System.exit(2);
        }
        Path socket = Path.of(args[0]);
        if (JniBridge.startAshmem2ServerNative(socket.toString()) != 0) {
            fail("the shared-memory server did not start (its log above says why)");
        }
        Runtime.getRuntime().addShutdownHook(new Thread(() -> stop(socket)));
        awaitListening(socket);
        // The library leaves the socket's mode to the umask; every guest account must reach it,
        // as every app process reaches the app's own socket on the tablet.
        Files.setPosixFilePermissions(socket, PosixFilePermissions.fromString("rw-rw-rw-"));
        System.out.println("ready");
        System.out.flush();
        for (;;) Thread.sleep(Long.MAX_VALUE);
    }

    private static void stop(Path socket) {
        JniBridge.stopAshmem2ServerNative();
        try {
            Files.deleteIfExists(socket);
        } catch (IOException e) {
            System.err.println("host-app: could not remove " + socket + ": " + e.getMessage());
        }
    }

    /**
     * Waits until the server's thread listens on the socket. The library binds and listens on
     * that thread after the start has returned; the kernel's list of Unix sockets tells when it
     * does, without a connection that the server would have to serve.
     */
    private static void awaitListening(Path socket) throws IOException, InterruptedException {
        long deadline = System.nanoTime() + LISTEN_DEADLINE_MS * 1_000_000;
        while (!listens(socket.toString())) {
            if (System.nanoTime() > deadline) {
                fail("the shared-memory server did not listen on " + socket + " (its log above says why)");
            }
            Thread.sleep(5);
        }
    }

    /**
     * Whether one of this process's own sockets listens at {@code path}: another process may
     * listen at a path of the same name elsewhere, so the socket's inode must be one of ours.
     */
    private static boolean listens(String path) throws IOException {
        Set<String> ours = new HashSet<>();
        try (DirectoryStream<Path> descriptors = Files.newDirectoryStream(Path.of("/proc/self/fd"))) {
            for (Path descriptor : descriptors) {
                try {
                    Matcher socket = SOCKET_LINK.matcher(Files.readSymbolicLink(descriptor).toString());
                    if (socket.matches()) ours.add(socket.group(1));
                } catch (IOException closedMeanwhile) {
                    // Another thread's descriptor, closed since the listing: not the server's.
                }
            }
        }
        List<String> sockets = Files.readAllLines(Path.of("/proc/net/unix"));
        for (String line : sockets.subList(1, sockets.size())) {
            String[] fields = line.trim().split("\\s+");
            if (fields.length == 8 && fields[7].equals(path) && fields[3].equals(LISTENING_FLAGS)
                    && ours.contains(fields[6])) {
                return true;
            }
        }
        return false;
    }

    private static void fail(String message) {
        System.err.println("host-app: " + message);
        System.exit(1);
    }
}
