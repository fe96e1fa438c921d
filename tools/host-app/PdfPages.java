import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/** How many pages a stored PDF has, as poppler's pdfinfo reads it: a count of the host's own. */
final class PdfPages {
    private static final Pattern PAGES = Pattern.compile("(?m)^Pages:\\s+(\\d+)$");

    private PdfPages() {}

    /** The page count of {@code pdf}, or "?" when pdfinfo cannot tell (or is not installed). */
    static String of(Path pdf) {
        try {
            Process pdfinfo = new ProcessBuilder(List.of("pdfinfo", pdf.toString()))
                    .redirectErrorStream(true)
                    .redirectInput(ProcessBuilder.Redirect.from(new File("/dev/null")))
                    .start();
            String said = new String(pdfinfo.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            Matcher pages = PAGES.matcher(said);
            return pdfinfo.waitFor() == 0 && pages.find() ? pages.group(1) : "?";
        } catch (IOException e) {
            return "?";
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return "?";
        }
    }
}
