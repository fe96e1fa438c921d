import java.io.BufferedInputStream;
import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;

/** One connection from the guest, accepted on a service's socket. */
final class Connection implements AutoCloseable {
    private final FileDescriptor descriptor;
    private final FileInputStream rawInput;
    private final InputStream input;
    private final OutputStream output;

    Connection(FileDescriptor descriptor) {
        this.descriptor = descriptor;
        rawInput = new FileInputStream(descriptor);
        input = new BufferedInputStream(rawInput, 1 << 16);
        output = new FileOutputStream(descriptor);
    }

    InputStream input() {
        return input;
    }

    /** Sends one line of answer. */
    void answer(String line) throws IOException {
        output.write((line + "\n").getBytes(StandardCharsets.UTF_8));
        output.flush();
    }

    /** Ends the connection both ways, waking whoever reads it. */
    void shutdown() {
        HostSockets.shutdown(descriptor);
    }

    @Override
    public void close() {
        try {
            // One descriptor under both streams: closing one closes it.
            rawInput.close();
        } catch (IOException ignored) {
            // Nothing of the connection is left to save.
        }
    }
}
