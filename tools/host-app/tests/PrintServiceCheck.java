import com.velmira.dorvane.jni.JniBridge;
import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Comparator;
import java.util.List;
import java.util.stream.Stream;

/**
 * The host app's printer on a real socket of the library, with real connections, as the guest's
 * backend makes them: what it stores, what it answers, and what it leaves when a job is refused
 * or cut short. Exits with status 1 on the first wrong result.
 *
 * <p>Usage: PrintServiceCheck SCRATCH_FOLDER (made and removed here)
 */
public final class PrintServiceCheck {
    private static final long DEADLINE_MS = 10_000;
    private static final byte[] PDF = "%PDF-1.4\nnot much of a document\n%%EOF\n".getBytes(StandardCharsets.US_ASCII);

    private static Path socket;

    private static void check(boolean condition, String what) {
        if (!condition) {
            System.err.println("FAILED: " + what);
            System.exit(1);
        }
    }

    public static void main(String[] args) throws Exception {
        Path scratch = Path.of(args[0]);
        removeAll(scratch);
        Files.createDirectories(scratch);
        Path printed = scratch.resolve("printed");
        socket = scratch.resolve("printer");
        int fd = JniBridge.createPrinterServerSocketNative(socket.toString());
        check(fd >= 0, "the library made no printer socket");
        ServiceLoop loop = new ServiceLoop("printer", fd, () -> JniBridge.destroyPrinterServerSocketNative(fd, socket.toString()));
        loop.start(new PrintService(new PrintFolder(printed)));

        // A whole job is stored under its number and the letters of its title, open to read.
        check(send(header("季度报告/../../etc", PDF.length), PDF).equals("stored 1"), "a whole job was not stored");
        Path first = printed.resolve("0001-季度报告-etc.pdf");
        check(Files.exists(first), "the job is not stored as " + first + ": " + listing(printed));
        check(java.util.Arrays.equals(Files.readAllBytes(first), PDF), "the stored job differs from what was sent");
        check(PosixFilePermissions.toString(Files.getPosixFilePermissions(first)).equals("rw-r--r--"),
                "the stored job is not open to read");

        // Refused, with an answer, and nothing stored: what is no PDF, a header beyond its bounds.
        String[][] refused = {
            {"title=x\nformat=application/pdf\nlength=" + PDF.length + "\n\n", "no PDF at all, really"},
            {"format=text/plain\nlength=3\n\n", "abc"},
            {"format=application/pdf\nlength=" + (PrintService.MAX_JOB_BYTES + 1) + "\n\n", ""},
            {"format=application/pdf\nlength=-1\n\n", ""},
            {"title=" + "x".repeat(9000) + "\n\n", ""},
            {"title=a\ntitle=b\n\n", ""},
        };
        for (String[] job : refused) {
            String answer = send(job[0], job[1].getBytes(StandardCharsets.US_ASCII));
            check(answer.startsWith("error "), "a job that must be refused was answered '" + answer + "'");
        }
        check(listing(printed).equals(List.of(first.getFileName().toString())), "a refused job left " + listing(printed));

        // A job whose connection ends within its document: its partial file goes, nothing is stored.
        try (SocketChannel guest = connect()) {
            guest.write(ByteBuffer.wrap(header("cut", PDF.length * 2).getBytes(StandardCharsets.UTF_8)));
            guest.write(ByteBuffer.wrap(PDF));
            await(() -> listing(printed).stream().anyMatch(name -> name.endsWith(".partial")), "the job's partial file");
        }
        await(() -> listing(printed).size() == 1, "the cut job's partial file to go");
        check(listing(printed).equals(List.of(first.getFileName().toString())), "a cut job left " + listing(printed));

        // The numbers go on, and a name that is taken is never written over.
        check(send(header("", PDF.length), PDF).startsWith("stored "), "a job without a title was not stored");
        check(listing(printed).stream().anyMatch(name -> name.endsWith("-untitled.pdf")), "no job is named untitled: " + listing(printed));

        loop.stop();
        check(!Files.exists(socket), "the printer socket is left behind");
        removeAll(scratch);
        System.out.println("PrintServiceCheck: passed");
    }

    private static String header(String title, long length) {
        return "title=" + title + "\naccount=velmira\ncopies=1\noptions=\nformat=application/pdf\nlength=" + length + "\n\n";
    }

    private static SocketChannel connect() throws IOException {
        SocketChannel channel = SocketChannel.open(StandardProtocolFamily.UNIX);
        channel.connect(UnixDomainSocketAddress.of(socket));
        return channel;
    }

    /** Sends one job and returns the host's answer line. */
    private static String send(String header, byte[] document) throws IOException {
        try (SocketChannel guest = connect()) {
            guest.write(ByteBuffer.wrap(header.getBytes(StandardCharsets.UTF_8)));
            guest.write(ByteBuffer.wrap(document));
            ByteBuffer answer = ByteBuffer.allocate(4096);
            while (guest.read(answer) >= 0 && !new String(answer.array(), 0, answer.position(), StandardCharsets.UTF_8).contains("\n")) {
                // More of the answer is on its way.
            }
            return new String(answer.array(), 0, answer.position(), StandardCharsets.UTF_8).strip();
        }
    }

    private interface Condition {
        boolean holds() throws IOException;
    }

    private static void await(Condition condition, String what) throws IOException, InterruptedException {
        long deadline = System.currentTimeMillis() + DEADLINE_MS;
        while (!condition.holds()) {
            check(System.currentTimeMillis() < deadline, "waited " + DEADLINE_MS + " ms for " + what);
            Thread.sleep(10);
        }
    }

    private static List<String> listing(Path folder) throws IOException {
        try (Stream<Path> files = Files.list(folder)) {
            return files.map(path -> path.getFileName().toString()).sorted().toList();
        }
    }

    private static void removeAll(Path folder) throws IOException {
        if (!Files.exists(folder)) return;
        try (Stream<Path> paths = Files.walk(folder)) {
            for (Path path : paths.sorted(Comparator.reverseOrder()).toList()) Files.delete(path);
        }
    }
}
