// The log sink: every message goes through LogMessage to the host's callback.
#ifndef ZELVAR_API_LOG_H
#define ZELVAR_API_LOG_H

#include <stdint.h>

namespace zelvar {

enum LogLevel : int32_t {
    kLogError = 300,
    kLogWarning = 400,
    kLogInfo = 600,
    kLogTrace = 700,
};

// Hands level, the format (Microsoft printf conventions, unformatted) and the
// arguments to the callback when one is set and level >= the threshold.
// Returns whether the callback was called. Must not be called with
// LibraryLock held.
bool LogMessage(int32_t level, const char* format, ...);

}  // namespace zelvar

#endif
