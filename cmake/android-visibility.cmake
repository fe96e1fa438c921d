# An Android library exports its JNI entry points (marked JNIEXPORT) and nothing else.
function(kestry_android_library target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()
