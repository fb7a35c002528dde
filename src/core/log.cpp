#include "log.h"

#include <stdarg.h>

#include "library_state.h"

namespace zelvar {

bool LogMessage(int32_t level, const char* format, ...) {
    LibraryLock lock;
    clpLogCallback callback = g_libraryState.logCallback;
    if (callback == nullptr || level < g_libraryState.logLevelThreshold) return false;
    // The list is ended and the lock released also when the callback throws.
    struct ArgumentList {
        va_list args;
        ~ArgumentList() { va_end(args); }
    } list;
    va_start(list.args, format);
    callback(level, format, list.args);
    return true;
}

}  // namespace zelvar
