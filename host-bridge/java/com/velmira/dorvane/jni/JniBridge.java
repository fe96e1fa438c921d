package com.velmira.dorvane.jni;

/** The native methods of libdorvane_jni.so: the shared-memory server and the service sockets. */
public final class JniBridge {
    static {
        System.loadLibrary("dorvane_jni");
    }

    private JniBridge() {}

    /** Starts the shared-memory server on a Unix socket at {@code path}: 0, or -1. */
    public static native int startAshmem2ServerNative(String path);

    /** Stops the server and forgets every segment: always 0. */
    public static native int stopAshmem2ServerNative();

    /** A listening descriptor bound to {@code path}, or -1. */
    public static native int createPrinterServerSocketNative(String path);

    /** Closes {@code fd} (when 0 or more) and removes {@code path} (when not null): 0. */
    public static native int destroyPrinterServerSocketNative(int fd, String path);

    /** A listening descriptor bound to {@code path}, or -1. */
    public static native int createSpeechServerSocketNative(String path);

    /** Closes {@code fd} (when 0 or more) and removes {@code path} (when not null): 0. */
    public static native int destroySpeechServerSocketNative(int fd, String path);
}
