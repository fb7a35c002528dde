#include "log.h"

#include <stdarg.h>

#include "library_state.h"

namespace zelvar {

bool LogMessage(int32_t level, const char* format, ...) {
    LibraryLock lock;
    clpLogCallback callback = g_libraryState.logCallback;
    if (callback == nullptr || level < g_libraryState.logLevelThreshold) return false;
    va_list args;
    va_start(args, format);
    callback(level, format, args);
    va_end(args);
    return true;
}

}  // namespace zelvar
