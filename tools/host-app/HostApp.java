import com.velmira.dorvane.jni.JniBridge;
import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Stands in for the tablet's host app beside the guest desktop: loads libdorvane_jni.so and serves
 * the guest through the library's own entry points, as the app does. Each service is optional:
 *
 * <ul>
 *   <li>SHM_SOCKET: the guest's System V shared memory, by the library's server, on that socket,
 *       open to every guest account;
 *   <li>--printer SOCKET: the printer ({@link PrintService}), storing each job as a PDF file in
 *       --print-dir DIR;
 *   <li>--speech SOCKET: the speech ({@link SpeechService}), played on this machine's sound
 *       server through the player socket --speech-player SOCKET, or written into --speech-file
 *       FILE.wav, or, with neither, only shown.
 * </ul>
 *
 * <p>It prints "ready" once every socket listens, and runs until it is ended (SIGTERM, SIGINT);
 * then it stops the services and has the library remove their sockets (the shared-memory socket,
 * which the library leaves, it removes itself). The library's records, and one line for each job
 * printed and each utterance spoken, come on standard error.
 *
 * <p>Usage: HostApp [SHM_SOCKET] [--printer SOCKET --print-dir DIR] [--speech SOCKET
 * [--speech-file FILE.wav | --speech-player SOCKET]]
 */
public final class HostApp {
    /** How long the server's thread may take to bind and listen. */
    private static final long LISTEN_DEADLINE_MS = 10_000;

    /** What /proc/net/unix shows in its flags column for a socket that listens. */
    private static final String LISTENING_FLAGS = "00010000";

    /** What a descriptor of a socket links to in /proc/self/fd: its inode. */
    private static final Pattern SOCKET_LINK = Pattern.compile("socket:\\[(\\d+)\\]");

    private static final String USAGE = "usage: HostApp [SHM_SOCKET] [--printer SOCKET --print-dir DIR]"
            + " [--speech SOCKET [--speech-file FILE.wav | --speech-player SOCKET]]";

    private HostApp() {}

    public static void main(String[] args) throws Exception {
        Map<String, String> options = new HashMap<>();
        String shm = null;
        for (int i = 0; i < args.length; i++) {
            if (!args[i].startsWith("--")) {
                if (shm != null) usage();
                shm = args[i];
            } else if (i + 1 == args.length || options.put(args[i], args[++i]) != null) {
                usage();
            }
        }
        Set<String> known = Set.of("--printer", "--print-dir", "--speech", "--speech-file", "--speech-player");
        boolean file = options.containsKey("--speech-file");
        boolean player = options.containsKey("--speech-player");
        if (!known.containsAll(options.keySet())
                || options.containsKey("--printer") != options.containsKey("--print-dir")
                || (file || player) && !options.containsKey("--speech") || file && player) {
            usage();
        }
        List<Runnable> stops = new ArrayList<>();
        Runtime.getRuntime().addShutdownHook(new Thread(() -> stops.forEach(Runnable::run)));
        if (shm != null) startSharedMemory(Path.of(shm), stops);
        if (options.containsKey("--printer")) {
            PrintService printer = new PrintService(new PrintFolder(Path.of(options.get("--print-dir"))));
            startService("printer", options.get("--printer"), JniBridge::createPrinterServerSocketNative,
                    JniBridge::destroyPrinterServerSocketNative, printer, stops);
        }
        if (options.containsKey("--speech")) {
            SpeechService speech = new SpeechService(new Speaker(soundSink(options)));
            startService("speech", options.get("--speech"), JniBridge::createSpeechServerSocketNative,
                    JniBridge::destroySpeechServerSocketNative, speech, stops);
        }
        System.out.println("ready");
        System.out.flush();
        for (;;) Thread.sleep(Long.MAX_VALUE);
    }

    private static Speaker.SoundSink soundSink(Map<String, String> options) throws IOException {
        if (options.containsKey("--speech-file")) return new WavFileSink(Path.of(options.get("--speech-file")));
        if (options.containsKey("--speech-player")) return new SoundServerSink(Path.of(options.get("--speech-player")));
        System.err.println("speech: no sound server is given: each utterance is shown here, unheard"
                + " (--speech-file FILE.wav on tools/run.sh writes them into a file)");
        return (samples, length) -> {};
    }

    private interface Create {
        int create(String path);
    }

    private interface Destroy {
        int destroy(int fd, String path);
    }

    /** Makes a service's socket with the library, and serves it until the app ends. */
    private static void startService(String name, String path, Create create, Destroy destroy,
            ServiceLoop.Handler handler, List<Runnable> stops) {
        int fd = create.create(path);
        if (fd < 0) fail("the " + name + " socket was not made on " + path + " (the library's log above says why)");
        ServiceLoop loop = new ServiceLoop(name, fd, () -> destroy.destroy(fd, path));
        stops.add(loop::stop);
        loop.start(handler);
    }

    private static void startSharedMemory(Path socket, List<Runnable> stops) throws IOException, InterruptedException {
        if (JniBridge.startAshmem2ServerNative(socket.toString()) != 0) {
            fail("the shared-memory server did not start (its log above says why)");
        }
        stops.add(() -> stop(socket));
        awaitListening(socket);
        // The library leaves the socket's mode to the umask; every guest account must reach it,
        // as every app process reaches the app's own socket on the tablet.
        Files.setPosixFilePermissions(socket, PosixFilePermissions.fromString("rw-rw-rw-"));
    }

    private static void usage() {
        System.err.println(USAGE);
        System.exit(2);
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
