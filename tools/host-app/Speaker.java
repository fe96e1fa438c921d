import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * Speaks utterances one at a time with espeak-ng, whose sound it hands to a {@link SoundSink} at
 * the pace it is heard, so that an utterance takes as long as it sounds, wherever it goes. An
 * utterance stops at once when it is cancelled: its espeak-ng is killed, and what it had not
 * said yet goes nowhere.
 */
final class Speaker {
    /** espeak-ng's sound: 22050 samples a second, one channel, 16 bits little-endian. */
    static final int SAMPLE_RATE = 22050;

    static final int BYTES_PER_SECOND = SAMPLE_RATE * 2;

    /** espeak-ng's WAV header before its samples on standard output. */
    private static final int WAV_HEADER_BYTES = 44;

    /** Where the sound goes: a sound server, a file, or nowhere. */
    interface SoundSink {
        void play(byte[] samples, int length) throws IOException;

        /** The utterance has ended, spoken or stopped. */
        default void endUtterance() throws IOException {}
    }

    /** How an utterance went: how long it sounded, and whether it was stopped before its end. */
    record Outcome(double seconds, boolean stopped, String failure) {}

    private final SoundSink sink;

    Speaker(SoundSink sink) {
        this.sink = sink;
    }

    /** Speaks {@code utterance} unless or until {@code cancel} counts down. */
    synchronized Outcome speak(Utterance utterance, CountDownLatch cancel) throws InterruptedException {
        if (cancel.getCount() == 0) return new Outcome(0, true, null);
        Process espeak;
        try {
            espeak = new ProcessBuilder(utterance.espeakCommand()).redirectError(ProcessBuilder.Redirect.DISCARD).start();
        } catch (IOException e) {
            return new Outcome(0, false, "espeak-ng did not start: " + e.getMessage());
        }
        long played = 0;
        try {
            try (OutputStream text = espeak.getOutputStream()) {
                text.write(utterance.text().getBytes(StandardCharsets.UTF_8));
            }
            played = pace(espeak.getInputStream(), cancel);
            boolean stopped = cancel.getCount() == 0;
            if (!stopped && espeak.waitFor() != 0) {
                return new Outcome(seconds(played), false, "espeak-ng failed (status " + espeak.exitValue() + ")");
            }
            return new Outcome(seconds(played), stopped, null);
        } catch (IOException e) {
            boolean stopped = cancel.getCount() == 0;
            return new Outcome(seconds(played), stopped, stopped ? null : e.getMessage());
        } finally {
            espeak.destroyForcibly();
            try {
                sink.endUtterance();
            } catch (IOException gone) {
                // The player has gone: nothing of this utterance is heard any more.
            }
        }
    }

    /** Plays espeak-ng's samples in real time; returns the bytes played, stopping when cancelled. */
    private long pace(InputStream sound, CountDownLatch cancel) throws IOException, InterruptedException {
        if (sound.readNBytes(WAV_HEADER_BYTES).length < WAV_HEADER_BYTES) return 0;
        byte[] buffer = new byte[BYTES_PER_SECOND / 20];
        long started = System.nanoTime();
        long played = 0;
        for (;;) {
            int n = sound.readNBytes(buffer, 0, buffer.length);
            if (n <= 0) return played;
            sink.play(buffer, n);
            played += n;
            long dueNanos = started + played * 1_000_000_000L / BYTES_PER_SECOND;
            // The next piece is read once this one has been heard, less a little that keeps the
            // sound server fed; a cancel cuts the wait short.
            long aheadNanos = 30_000_000L;
            if (cancel.await(Math.max(0, dueNanos - aheadNanos - System.nanoTime()), TimeUnit.NANOSECONDS)) return played;
        }
    }

    private static double seconds(long bytes) {
        return (double) bytes / BYTES_PER_SECOND;
    }
}
