// JNI entry points of librenderer.so (being filled in).
