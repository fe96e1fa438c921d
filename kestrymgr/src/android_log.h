#pragma once

// The Android logging interface for the supervisor, which runs on glibc where no Android logging
// library exists. The public calls are declared in <android/log.h>; this unit implements all of
// them and sends every record straight to the log daemon's socket (see android_log_logd.h).
// Declared here are the calls the platform keeps to itself: the binary event writers, the logd
// logger with a caller's time stamp, and the closing of the sockets.

#include <android/log.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

extern "C" {

// Event records (no priority filter). Each returns the payload bytes sent, 0 when the process is
// the log daemon's own user, or a negative errno (the record is lost).
int __android_log_bwrite(int32_t tag, const void* payload, size_t len);              // events buffer
int __android_log_btwrite(int32_t tag, char type, const void* payload, size_t len);  // events, typed
int __android_log_bswrite(int32_t tag, const char* payload);                         // events, string
int __android_log_stats_bwrite(int32_t tag, const void* payload, size_t len);        // stats buffer
int __android_log_security_bwrite(int32_t tag, const void* payload, size_t len);     // security, waits
int __android_log_security_bswrite(int32_t tag, const char* payload);                // security, string

// As __android_log_logd_logger, stamped with `time` instead of now (null: now).
void __android_log_logd_logger_with_timestamp(const struct __android_log_message* log_message,
                                              const struct timespec* time);

// Closes the daemon sockets; the next record opens them again.
void __android_log_close(void);

}  // extern "C"
