import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermissions;

/**
 * The folder where printed jobs land, each as a PDF file. A job is written beside its final name
 * first, made durable, and then linked under that name, which fails rather than replaces when
 * the name is taken: a reader never sees half a job, and no job overwrites another.
 */
final class PrintFolder {
    /** The longest part of a file name taken from a job's title, in characters. */
    private static final int TITLE_IN_NAME = 40;

    /** What is left of a job that was not stored whole. */
    static final class CutShort extends IOException {
        private static final long serialVersionUID = 1L;

        CutShort(long received, long length) {
            super("the connection ended after " + received + " of " + length + " bytes");
        }
    }

    private final Path folder;

    PrintFolder(Path folder) throws IOException {
        this.folder = Files.createDirectories(folder.toAbsolutePath());
    }

    Path path() {
        return folder;
    }

    /**
     * Stores the next {@code length} bytes of {@code input} as job {@code number}, in a file named
     * after the number and {@code title}; returns that file once it and its name are on disk.
     */
    Path store(int number, String title, InputStream input, long length, byte[] expectedStart) throws IOException {
        Path partial = Files.createTempFile(folder, ".job-", ".partial");
        try {
            // Open to read for the person whose folder it is, as a printout lies on the tray.
            Files.setPosixFilePermissions(partial, PosixFilePermissions.fromString("rw-r--r--"));
            try (FileChannel file = FileChannel.open(partial, StandardOpenOption.WRITE)) {
                copy(input, length, file, expectedStart);
                file.force(true);
            }
            Path stored = link(partial, number, safeName(title));
            syncFolder();
            return stored;
        } finally {
            Files.deleteIfExists(partial);
        }
    }

    private static void copy(InputStream input, long length, FileChannel file, byte[] expectedStart) throws IOException {
        byte[] buffer = new byte[1 << 16];
        long received = 0;
        while (received < length) {
            int n = input.read(buffer, 0, (int) Math.min(buffer.length, length - received));
            if (n < 0) throw new CutShort(received, length);
            if (received < expectedStart.length) checkStart(buffer, n, received, expectedStart);
            file.write(ByteBuffer.wrap(buffer, 0, n));
            received += n;
        }
        if (received < expectedStart.length) throw new ServiceHeader.Malformed("the document is too short to be a PDF");
    }

    private static void checkStart(byte[] buffer, int n, long offset, byte[] expectedStart) throws IOException {
        for (int i = 0; i < n && offset + i < expectedStart.length; i++) {
            if (buffer[i] != expectedStart[(int) offset + i]) throw new ServiceHeader.Malformed("the document is no PDF");
        }
    }

    private Path link(Path partial, int number, String name) throws IOException {
        for (int attempt = 0;; attempt++) {
            String suffix = attempt == 0 ? "" : "-" + attempt;
            Path stored = folder.resolve(String.format("%04d-%s%s.pdf", number, name, suffix));
            try {
                return Files.createLink(stored, partial);
            } catch (FileAlreadyExistsException taken) {
                // An earlier run's job of the same number: the next free name.
            }
        }
    }

    /** The title as a part of a file name: its letters and digits, any script, runs of others a "-". */
    static String safeName(String title) {
        StringBuilder name = new StringBuilder();
        int count = 0;
        for (int i = 0; i < title.length() && count < TITLE_IN_NAME; i = title.offsetByCodePoints(i, 1)) {
            int c = title.codePointAt(i);
            if (Character.isLetterOrDigit(c)) {
                name.appendCodePoint(c);
                count++;
            } else if (name.length() > 0 && name.charAt(name.length() - 1) != '-') {
                name.append('-');
                count++;
            }
        }
        while (name.length() > 0 && name.charAt(name.length() - 1) == '-') name.setLength(name.length() - 1);
        return name.length() == 0 ? "untitled" : name.toString();
    }

    private void syncFolder() throws IOException {
        try (FileChannel directory = FileChannel.open(folder, StandardOpenOption.READ)) {
            directory.force(true);
        }
    }
}
