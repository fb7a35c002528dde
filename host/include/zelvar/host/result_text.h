// Naming result codes for the user: the driver's own text where it has one
// (clpGetErrorText), else what the code means to the driver, else what the
// port that returned it says about it.
#ifndef ZELVAR_HOST_RESULT_TEXT_H
#define ZELVAR_HOST_RESULT_TEXT_H

#include <stdint.h>

#include <string>

#include "zelvar/host/driver.h"
#include "zelvar/host/port.h"

namespace zelvar::host {

// The driver's text for a code; false when it has none.
bool DriverErrorText(const DriverApi& api, int32_t code, std::string* text);
// The meaning of a driver code that has no text ("buffer too small", ...);
// null for codes the driver does not produce.
const char* DriverCodeMeaning(int32_t code);
// The ranges the driver's codes lie in, each from its first code down to its last.
inline constexpr int32_t kDriverCodeRanges[3][2] = {{-10000, -10099}, {-20100, -20199}, {-30200, -30299}};
// "-30209 (CLProtocol could not detect ...)"; port may be null.
std::string DescribeResult(const DriverApi& api, const Port* port, int32_t code);

}  // namespace zelvar::host

#endif
