// The fixed English texts of the library's own transport and parameter codes.
#ifndef ZELVAR_CORE_RESULT_CODES_H
#define ZELVAR_CORE_RESULT_CODES_H

#include <stdint.h>

#include "ZelvarCLProtocol.h"

namespace zelvar {

struct ErrorText {
    int32_t code;
    const char* text;
};

extern const ErrorText ErrorTextTable[17];

// The text of the first row whose code equals `code`, or null.
const char* FindErrorText(int32_t code);

}  // namespace zelvar

#endif
