import java.io.IOException;
import java.io.OutputStream;
import java.util.Arrays;
import java.util.List;

/**
 * The speech played on this machine's sound server by a player command, one run of it for each
 * utterance, which reads the raw samples (signed 16-bit little-endian, mono, 22050 Hz) from its
 * standard input: PulseAudio's pacat, for one. A stopped utterance ends its player at once, so
 * that nothing buffered is heard after the stop.
 */
final class PlayerSink implements Speaker.SoundSink {
    private final List<String> command;
    private Process player;
    private OutputStream samples;

    /** {@code command}: the player and its arguments, separated by spaces. */
    PlayerSink(String command) {
        this.command = Arrays.asList(command.trim().split("\\s+"));
    }

    @Override
    public void play(byte[] sound, int length) throws IOException {
        if (player == null) {
            player = new ProcessBuilder(command).redirectOutput(ProcessBuilder.Redirect.DISCARD)
                    .redirectError(ProcessBuilder.Redirect.INHERIT).start();
            samples = player.getOutputStream();
        }
        samples.write(sound, 0, length);
        samples.flush();
    }

    @Override
    public void endUtterance(boolean stopped) throws IOException {
        if (player == null) return;
        try {
            if (stopped) {
                player.destroyForcibly();
            } else {
                samples.close();
                player.waitFor();
            }
        } catch (InterruptedException e) {
            player.destroyForcibly();
            Thread.currentThread().interrupt();
        } finally {
            player = null;
            samples = null;
        }
    }
}
