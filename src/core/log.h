// The log sink: every message goes through LogMessage to the host's callback.
#ifndef ZELVAR_CORE_LOG_H
#define ZELVAR_CORE_LOG_H

#include <stdint.h>

#include "core/log_format.h"

// Linux builds check every message's arguments against its format.
#if defined(__GNUC__) && !defined(_WIN32)
#define ZELVAR_LOG_FORMAT_CHECK(formatIndex, firstArgument) \
    __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define ZELVAR_LOG_FORMAT_CHECK(formatIndex, firstArgument)
#endif

namespace zelvar {

enum LogLevel : int32_t {
    kLogError = 300,
    kLogWarning = 400,
    kLogInfo = 600,
    kLogTrace = 700,
};

// Hands level, the format (unformatted, in the dialect of log_format.h) and
// the arguments to the callback when one is set and level >= the threshold.
// Returns whether the callback was called. Must not be called with
// LibraryLock held.
bool LogMessage(int32_t level, const char* format, ...) ZELVAR_LOG_FORMAT_CHECK(2, 3);

}  // namespace zelvar

#endif
