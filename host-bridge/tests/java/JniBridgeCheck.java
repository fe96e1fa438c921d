import com.velmira.dorvane.jni.JniBridge;
import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.SocketChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.function.IntUnaryOperator;
import java.util.stream.Stream;

/**
 * Loads libdorvane_jni.so into this JVM and calls every native method through JniBridge. Exits
 * with status 1 on the first wrong result. Everything opened here is closed again, which the
 * last check holds it to.
 */
public final class JniBridgeCheck {
    private static void check(boolean condition, String what) {
        if (!condition) {
            System.err.println("FAILED: " + what);
            System.exit(1);
        }
    }

    /**
     * The open descriptors of the kinds the library makes: sockets and shared-memory regions. The
     * JVM's own threads open and close files at any moment (it reads its cgroup limits now and
     * then), so counting every descriptor would fail by chance.
     */
    private static long openSocketsAndRegions() throws IOException {
        try (Stream<Path> fds = Files.list(Path.of("/proc/self/fd"))) {
            return fds.map(JniBridgeCheck::target)
                    .filter(target -> target.startsWith("socket:") || target.startsWith("/memfd:"))
                    .count();
        }
    }

    /** What a descriptor refers to; empty when it was closed while the list was read. */
    private static String target(Path fd) {
        try {
            return Files.readSymbolicLink(fd).toString();
        } catch (IOException closed) {
            return "";
        }
    }

    private static SocketChannel connect(Path path) throws IOException, InterruptedException {
        // The server binds on its own thread after start returns: wait for it to listen.
        for (int attempt = 0; ; attempt++) {
            SocketChannel channel = SocketChannel.open(StandardProtocolFamily.UNIX);
            try {
                channel.connect(UnixDomainSocketAddress.of(path));
                return channel;
            } catch (IOException notYet) {
                channel.close();
                if (attempt >= 1000) throw notYet;
                Thread.sleep(10);
            }
        }
    }

    /** One shmget over the server's socket: the 4-byte status. */
    private static int shmget(Path path, int key, int size, int flags) throws Exception {
        try (SocketChannel channel = connect(path)) {
            ByteBuffer request = ByteBuffer.allocate(16).order(ByteOrder.LITTLE_ENDIAN);
            request.putInt(1).putInt(key).putInt(size).putInt(flags).flip();
            while (request.hasRemaining()) channel.write(request);
            ByteBuffer status = ByteBuffer.allocate(4).order(ByteOrder.LITTLE_ENDIAN);
            while (status.hasRemaining() && channel.read(status) >= 0) {}
            check(!status.hasRemaining(), "a whole status answer");
            return status.flip().getInt();
        }
    }

    private static void checkServer(Path dir, int round) throws Exception {
        Path socket = dir.resolve("shm.sock");
        check(JniBridge.startAshmem2ServerNative(socket.toString()) == 0, "start");
        check(shmget(socket, 0, 4096, 0) == round * 2 + 1, "shmget of a private segment");
        check(shmget(socket, 77, 4096, 01000) == round * 2 + 2, "shmget of a keyed segment");
        check(shmget(socket, 77, 0, 0) == round * 2 + 2, "shmget finds the keyed segment");
        check(JniBridge.startAshmem2ServerNative(socket.toString()) == -1, "second start refused");
        check(JniBridge.stopAshmem2ServerNative() == 0, "stop");
        check(JniBridge.stopAshmem2ServerNative() == 0, "repeated stop");
        check(JniBridge.startAshmem2ServerNative(null) == -1, "start without a path");
    }

    private static void checkServiceSocket(Path dir, String name, IntUnaryOperator destroy,
            java.util.function.ToIntFunction<String> create) throws Exception {
        Path socket = dir.resolve(name + ".sock");
        int fd = create.applyAsInt(socket.toString());
        check(fd >= 0, name + " create");
        try (SocketChannel channel = connect(socket)) {
            check(channel.isConnected(), name + " accepts connections");
        }
        check(destroy.applyAsInt(fd) == 0, name + " destroy");
        check(!Files.exists(socket), name + " socket file removed");
        check(create.applyAsInt(null) == -1, name + " create without a path");
        check(create.applyAsInt(dir.resolve("x".repeat(120)).toString()) == -1, name + " path too long");
    }

    private static void round(Path dir, int round) throws Exception {
        checkServer(dir, round);
        Path printer = dir.resolve("printer.sock");
        checkServiceSocket(dir, "printer",
                fd -> JniBridge.destroyPrinterServerSocketNative(fd, printer.toString()),
                JniBridge::createPrinterServerSocketNative);
        Path speech = dir.resolve("speech.sock");
        checkServiceSocket(dir, "speech",
                fd -> JniBridge.destroySpeechServerSocketNative(fd, speech.toString()),
                JniBridge::createSpeechServerSocketNative);
        check(JniBridge.destroyPrinterServerSocketNative(-1, null) == 0, "destroy of nothing");
        check(JniBridge.destroySpeechServerSocketNative(-1, null) == 0, "destroy of nothing");
    }

    public static void main(String[] args) throws Exception {
        Path dir = Files.createTempDirectory("dorvane-jvm-");
        try {
            // The first round loads the library and whatever the JVM opens lazily for it.
            round(dir, 0);
            long before = openSocketsAndRegions();
            round(dir, 1);
            check(openSocketsAndRegions() == before, "no descriptor left open by a round");
        } finally {
            try (Stream<Path> files = Files.walk(dir)) {
                files.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
        System.out.println("JniBridge: all six native methods behave");
    }
}
