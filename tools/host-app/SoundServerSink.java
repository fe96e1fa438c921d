import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.SocketChannel;
import java.nio.file.Path;

/**
 * The speech played on this machine's sound server: each utterance's samples (signed 16-bit
 * little-endian, one channel, 22050 Hz) go over a connection of their own to a player's socket,
 * which the sandbox runs as the person whose sound server it is (boot.sh). The connection ends
 * with the utterance, stopped or spoken; what the player has buffered by then is a few
 * hundredths of a second, since the samples come at the pace they are heard.
 */
final class SoundServerSink implements Speaker.SoundSink {
    private final Path player;
    private SocketChannel utterance;

    SoundServerSink(Path player) {
        this.player = player;
    }

    @Override
    public void play(byte[] samples, int length) throws IOException {
        if (utterance == null) {
            utterance = SocketChannel.open(StandardProtocolFamily.UNIX);
            utterance.connect(UnixDomainSocketAddress.of(player));
        }
        ByteBuffer buffer = ByteBuffer.wrap(samples, 0, length);
        while (buffer.hasRemaining()) utterance.write(buffer);
    }

    @Override
    public void endUtterance() throws IOException {
        if (utterance == null) return;
        try {
            utterance.close();
        } finally {
            utterance = null;
        }
    }
}
