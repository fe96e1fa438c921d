import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;

/**
 * The speech written into one WAV file, utterance after utterance, instead of played: for a
 * machine without a sound card, and for tests. Its header's sizes are kept right after each
 * piece, so the file can be read at any time.
 */
final class WavFileSink implements Speaker.SoundSink {
    private static final int HEADER_BYTES = 44;

    private final RandomAccessFile file;
    private long dataBytes;

    WavFileSink(Path path) throws IOException {
        file = new RandomAccessFile(path.toFile(), "rw");
        file.setLength(0);
        file.write(header(0));
    }

    @Override
    public synchronized void play(byte[] samples, int length) throws IOException {
        file.seek(HEADER_BYTES + dataBytes);
        file.write(samples, 0, length);
        dataBytes += length;
        file.seek(0);
        file.write(header(dataBytes));
    }

    private static byte[] header(long dataBytes) {
        ByteBuffer header = ByteBuffer.allocate(HEADER_BYTES).order(ByteOrder.LITTLE_ENDIAN);
        header.put("RIFF".getBytes(StandardCharsets.US_ASCII)).putInt((int) (36 + dataBytes));
        header.put("WAVEfmt ".getBytes(StandardCharsets.US_ASCII)).putInt(16);
        header.putShort((short) 1).putShort((short) 1).putInt(Speaker.SAMPLE_RATE).putInt(Speaker.BYTES_PER_SECOND);
        header.putShort((short) 2).putShort((short) 16);
        header.put("data".getBytes(StandardCharsets.US_ASCII)).putInt((int) dataBytes);
        return header.array();
    }
}
