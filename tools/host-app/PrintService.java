import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The host's printer: each connection brings one job from the guest's print queue, a header
 * (title, account, copies, options, format, length) and the job's PDF, which is stored in the
 * print folder. The guest hears "stored N" once the file is safely on disk, or "error WHY"; a job
 * whose connection ends early is thrown away. One line on the terminal for each job.
 */
final class PrintService implements ServiceLoop.Handler {
    /** The largest job taken, in bytes: far above any document, far below this machine's disk. */
    static final long MAX_JOB_BYTES = 1L << 30;

    private static final byte[] PDF_START = "%PDF-".getBytes(StandardCharsets.US_ASCII);

    private final PrintFolder folder;
    private final AtomicInteger jobs;

    PrintService(PrintFolder folder) throws IOException {
        this.folder = folder;
        jobs = new AtomicInteger(highestStored(folder.path()));
    }

    /** The highest job number of the files already in the folder, so that numbers go on from there. */
    private static int highestStored(Path folder) throws IOException {
        try (var names = Files.list(folder)) {
            return names.map(path -> path.getFileName().toString())
                    .filter(name -> name.matches("\\d{4,9}-.*\\.pdf"))
                    .mapToInt(name -> Integer.parseInt(name.substring(0, name.indexOf('-'))))
                    .max().orElse(0);
        }
    }

    @Override
    public void serve(Connection connection) {
        ServiceHeader header;
        try {
            header = ServiceHeader.read(connection.input());
        } catch (IOException e) {
            say("a job was refused: " + e.getMessage());
            answerError(connection, e);
            return;
        }
        if (header == null) return;
        int number = jobs.incrementAndGet();
        String job = "job " + number + " " + TerminalText.quoted(header.text("title", ""), 80) + " from "
                + TerminalText.quoted(header.text("account", ""), 32);
        try {
            String format = header.text("format", "");
            if (!format.equals("application/pdf")) {
                throw new ServiceHeader.Malformed("the document is " + TerminalText.quoted(format, 40) + ", not application/pdf");
            }
            long length = header.number("length", 1, MAX_JOB_BYTES);
            Path stored = folder.store(number, header.text("title", ""), connection.input(), length, PDF_START);
            say(job + ", " + PdfPages.of(stored) + " pages, " + length + " bytes: " + stored);
            connection.answer("stored " + number);
        } catch (PrintFolder.CutShort e) {
            say(job + " was cut short (" + e.getMessage() + "): not stored");
        } catch (IOException e) {
            say(job + " was not stored: " + e.getMessage());
            answerError(connection, e);
        }
    }

    private static void answerError(Connection connection, IOException e) {
        try {
            connection.answer("error " + String.valueOf(e.getMessage()).replace('\n', ' '));
        } catch (IOException gone) {
            // The guest has gone: nobody is left to tell.
        }
    }

    private static void say(String line) {
        System.err.println("print: " + line);
    }
}
