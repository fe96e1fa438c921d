package android.view;

/** Stand-in Surface: names a window of the native stand-in by the id it was created under. */
public class Surface {
    public final long mNativeObject;

    public Surface(long nativeObject) {
        mNativeObject = nativeObject;
    }
}
