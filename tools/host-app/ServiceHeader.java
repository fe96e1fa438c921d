import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.HashMap;
import java.util.Map;

/**
 * The header with which the guest opens a connection to the printer or the speech service:
 * "name=value" lines in UTF-8, ended by an empty line. It comes from the guest, so it is read
 * with bounds: lines, their count and every number are limited, and bytes that are no UTF-8
 * become replacement characters.
 */
final class ServiceHeader {
    private static final int MAX_LINE_BYTES = 8192;
    private static final int MAX_LINES = 32;

    /** What the guest sent that the service cannot take. */
    static final class Malformed extends IOException {
        private static final long serialVersionUID = 1L;

        Malformed(String message) {
            super(message);
        }
    }

    private final Map<String, String> fields;

    private ServiceHeader(Map<String, String> fields) {
        this.fields = fields;
    }

    /** Reads a header from {@code input}; null when the guest closed the connection before one began. */
    static ServiceHeader read(InputStream input) throws IOException {
        Map<String, String> fields = new HashMap<>();
        for (int count = 0;; count++) {
            String line = readLine(input, count == 0);
            if (line == null) return null;
            if (line.isEmpty()) return new ServiceHeader(fields);
            if (count == MAX_LINES) throw new Malformed("the header has more than " + MAX_LINES + " lines");
            int equals = line.indexOf('=');
            if (equals <= 0) throw new Malformed("a header line is no name=value");
            if (fields.putIfAbsent(line.substring(0, equals), line.substring(equals + 1)) != null) {
                throw new Malformed("the header names " + line.substring(0, equals) + " twice");
            }
        }
    }

    private static String readLine(InputStream input, boolean first) throws IOException {
        ByteArrayOutputStream line = new ByteArrayOutputStream();
        for (;;) {
            int b = input.read();
            if (b < 0) {
                if (first && line.size() == 0) return null;
                throw new Malformed("the connection ended within the header");
            }
            if (b == '\n') return line.toString(StandardCharsets.UTF_8);
            if (line.size() == MAX_LINE_BYTES) throw new Malformed("a header line is longer than " + MAX_LINE_BYTES + " bytes");
            line.write(b);
        }
    }

    /** The value of {@code name}, or {@code fallback} when the header has none. */
    String text(String name, String fallback) {
        return fields.getOrDefault(name, fallback);
    }

    /** The value of {@code name} as a whole number from {@code min} to {@code max}. */
    long number(String name, long min, long max) throws Malformed {
        String value = fields.get(name);
        if (value == null) throw new Malformed("the header has no " + name);
        try {
            long number = Long.parseLong(value);
            if (number >= min && number <= max) return number;
        } catch (NumberFormatException notANumber) {
            // Said below, as a number out of range is.
        }
        throw new Malformed(name + " is " + TerminalText.quoted(value, 40) + ", not a number from " + min + " to " + max);
    }

    /** Like {@link #number}, with {@code fallback} when the header has no {@code name}. */
    long number(String name, long min, long max, long fallback) throws Malformed {
        return fields.containsKey(name) ? number(name, min, max) : fallback;
    }
}
