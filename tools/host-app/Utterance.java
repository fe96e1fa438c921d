import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.regex.Pattern;

/**
 * One utterance from the guest's speech output: its text and how to say it, as espeak-ng takes
 * them. The guest gives rate, pitch and volume from -100 to 100 (0: the voice's own), and a
 * language tag, which chooses the voice.
 */
record Utterance(String text, String voice, int wordsPerMinute, int pitch, int amplitude) {
    private static final Pattern LANGUAGE_TAG = Pattern.compile("[A-Za-z]{2,3}(-[A-Za-z0-9]{1,8}){0,3}");

    static Utterance from(ServiceHeader header, byte[] text) throws ServiceHeader.Malformed {
        int rate = (int) header.number("rate", -100, 100, 0);
        int pitch = (int) header.number("pitch", -100, 100, 0);
        int volume = (int) header.number("volume", -100, 100, 0);
        return new Utterance(new String(text, StandardCharsets.UTF_8), voiceFor(header.text("language", "")),
                rate < 0 ? 175 + rate * 95 / 100 : 175 + rate * 275 / 100, 50 + pitch / 2, 100 + volume);
    }

    /** espeak-ng's voice for a language tag: Mandarin for Chinese, English for what is no tag. */
    static String voiceFor(String language) {
        if (!LANGUAGE_TAG.matcher(language).matches()) return "en";
        String lower = language.toLowerCase();
        return lower.equals("zh") || lower.startsWith("zh-") ? "cmn" : lower;
    }

    /** The command that speaks it: the text goes on standard input, never on the command line. */
    List<String> espeakCommand() {
        return List.of("espeak-ng", "--stdout", "-b", "1", "-v", voice, "-s", Integer.toString(wordsPerMinute),
                "-p", Integer.toString(pitch), "-a", Integer.toString(amplitude));
    }
}
