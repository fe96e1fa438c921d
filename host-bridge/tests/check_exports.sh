#!/bin/sh
# The library must export its JNI entry points and nothing else of its own.
set -eu
expected="Java_com_velmira_dorvane_jni_JniBridge_createPrinterServerSocketNative
Java_com_velmira_dorvane_jni_JniBridge_createSpeechServerSocketNative
Java_com_velmira_dorvane_jni_JniBridge_destroyPrinterServerSocketNative
Java_com_velmira_dorvane_jni_JniBridge_destroySpeechServerSocketNative
Java_com_velmira_dorvane_jni_JniBridge_startAshmem2ServerNative
Java_com_velmira_dorvane_jni_JniBridge_stopAshmem2ServerNative"
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from the six entry points:"
  echo "$actual"
  exit 1
fi
echo "exports: the six entry points only"
