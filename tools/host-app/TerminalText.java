/** Text from the guest made fit for this machine's terminal: it can move no cursor and set no colour. */
final class TerminalText {
    private TerminalText() {}

    /**
     * {@code text} in quotes, at most {@code limit} characters of it, with every control and
     * format character (escape sequences, direction overrides) shown as U+FFFD.
     */
    static String quoted(String text, int limit) {
        StringBuilder shown = new StringBuilder("\"");
        int count = 0;
        for (int i = 0; i < text.length(); i = text.offsetByCodePoints(i, 1)) {
            if (count++ == limit) {
                shown.append('…');
                break;
            }
            int c = text.codePointAt(i);
            int type = Character.getType(c);
            boolean hidden = type == Character.CONTROL || type == Character.FORMAT || type == Character.LINE_SEPARATOR
                    || type == Character.PARAGRAPH_SEPARATOR || type == Character.UNASSIGNED;
            shown.appendCodePoint(hidden ? 0xFFFD : c);
        }
        return shown.append('"').toString();
    }
}
