import java.io.IOException;
import java.io.InputStream;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The host's speech: each connection brings one utterance from the guest's speech output, a
 * header (language, rate, pitch, volume, length) and the text in UTF-8. The host speaks it and
 * answers "done" when it has finished; the guest closing the connection first is a cancel, and the
 * speech stops at once. One line on the terminal for each utterance.
 */
final class SpeechService implements ServiceLoop.Handler {
    /** The longest text of one utterance, in bytes: a screen reader's are a line or a paragraph. */
    static final int MAX_TEXT_BYTES = 1 << 16;

    private final Speaker speaker;
    private final AtomicInteger utterances = new AtomicInteger();

    SpeechService(Speaker speaker) {
        this.speaker = speaker;
    }

    @Override
    public void serve(Connection connection) {
        Utterance utterance;
        int number;
        try {
            ServiceHeader header = ServiceHeader.read(connection.input());
            if (header == null) return;
            number = utterances.incrementAndGet();
            int length = (int) header.number("length", 0, MAX_TEXT_BYTES);
            byte[] text = connection.input().readNBytes(length);
            if (text.length < length) {
                say(number + " was cut short after " + text.length + " of " + length + " bytes: not spoken");
                return;
            }
            utterance = Utterance.from(header, text);
        } catch (IOException e) {
            say("an utterance was refused: " + e.getMessage());
            return;
        }
        CountDownLatch closed = new CountDownLatch(1);
        Thread watcher = new Thread(() -> awaitEnd(connection.input(), closed), "speech-watcher");
        watcher.setDaemon(true);
        watcher.start();
        try {
            Speaker.Outcome outcome = speaker.speak(utterance, closed);
            String what = number + " [" + utterance.voice() + "] " + TerminalText.quoted(utterance.text(), 120);
            if (outcome.failure() != null) {
                say(what + " was not spoken: " + outcome.failure());
            } else if (outcome.stopped()) {
                say(what + " stopped after " + String.format("%.2f", outcome.seconds()) + " s");
            } else {
                say(what + " spoken, " + String.format("%.2f", outcome.seconds()) + " s");
                connection.answer("done");
            }
        } catch (IOException gone) {
            // The guest went just as the utterance ended: nobody is left to tell.
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        } finally {
            connection.shutdown();
        }
        try {
            watcher.join();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** Reads the connection until the guest closes it (or it is shut down), then counts down. */
    private static void awaitEnd(InputStream input, CountDownLatch closed) {
        try {
            byte[] ignored = new byte[256];
            while (input.read(ignored) >= 0) {
                // Nothing more belongs to an utterance: only its end matters.
            }
        } catch (IOException ended) {
            // Ended all the same.
        }
        closed.countDown();
    }

    private static void say(String line) {
        System.err.println("speech: " + line);
    }
}
