package android.graphics;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * Stand-in Bitmap: its pixels live in a direct buffer, so native code can lock them in place as it
 * would a real bitmap's. The native side reads the fields by name.
 */
public final class Bitmap {
    public static final int FORMAT_RGBA_8888 = 1;
    public static final int FORMAT_RGB_565 = 4;

    public final int mWidth;
    public final int mHeight;
    public final int mStride; // bytes per row
    public final int mFormat;
    public final ByteBuffer mPixels;
    public int mLockCount; // changed by the native lock and unlock calls

    public Bitmap(int width, int height, int format) {
        int bytesPerPixel = format == FORMAT_RGB_565 ? 2 : 4;
        mWidth = width;
        mHeight = height;
        mStride = width * bytesPerPixel;
        mFormat = format;
        mPixels = ByteBuffer.allocateDirect(mStride * height).order(ByteOrder.LITTLE_ENDIAN);
    }
}
