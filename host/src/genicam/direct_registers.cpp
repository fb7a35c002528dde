// R[ADDRESS] in place of a feature name: the camera's 32-bit register at
// ADDRESS, through the device's register access.
#include "genicam/feature_nodes.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <thread>

#include "genicam/description_check.h"
#include "genicam/genicam_edge.h"
#include "zelvar/host/interruption.h"
#include "zelvar/common/numbers.h"
#include "zelvar/common/safe_text.h"

namespace zelvar::host {

using namespace nodes;

// Looks at the first two characters alone, so "R[" and "R[x" count as well; ParseDirectRegister
// judges the rest and words the error.
bool IsDirectRegisterName(const std::string& name) { return name.compare(0, 2, "R[") == 0; }

bool ParseDirectRegister(const std::string& name, uint64_t* address, std::string* error) {
    const std::string safe = zelvar::common::SafeText(name);
    uint64_t value = 0;
    // At least one character must stand between the brackets: R[5] has 4 characters, and substr(2,
    // 1) leaves "5" to parse. *address is set once all checks have passed.
    if (!IsDirectRegisterName(name) || name.size() < 4 || name.back() != ']' ||
        !zelvar::common::ParseUnsigned(name.substr(2, name.size() - 3), &value)) {
        *error = "'" + safe + "' is not R[ADDRESS], a register's address in brackets (decimal or 0x...)";
        return false;
    }
    if (value > kLastDirectRegister) {
        *error = safe + ": a 4-byte register there passes the last address 0x7FFFFFFFFFFFFFFF";
        return false;
    }
    *address = value;
    return true;
}

std::string DirectRegisterName(uint64_t address) {
    return "R[" + FormatInteger(static_cast<int64_t>(address), true) + "]";
}

bool ReadDirectRegister(FeatureDevice& device, uint64_t address, bool pastKeptReads, uint32_t* value,
                        std::string* error) {
    const std::string name = DirectRegisterName(address);
    // The hook hears the name before the access starts. In an evaluation child it is ChildNote, so
    // a hang or crash during the access is reported under this register.
    if (gEvaluatingHook != nullptr) gEvaluatingHook(name.c_str());
    Link& link = device.impl().link;
    // The earlier bypass setting is kept and restored before the result is looked at, so a failed
    // read leaves the link as it was too.
    const bool bypassed = link.bypass;
    if (pastKeptReads) link.bypass = true;
    ErrorHolder e;
    guint32 word = 0;
    const bool read = arv_device_read_register(device.impl().device.device, address, &word, e.out());
    link.bypass = bypassed;
    if (!read) {
        *error = name + ": " + e.text();
        return false;
    }
    *value = word;
    return true;
}

bool CheckDirectRegisterValue(uint64_t address, const std::string& text, uint32_t* value, std::string* error) {
    const std::string name = DirectRegisterName(address);
    // Tests the 4 bytes for overlap with the range, not just the first address: 0x6FD ends in
    // 0x700 and is refused, 0x6FC ends at 0x6FF and passes, 0x710 is refused, 0x714 passes.
    if (address < 0x714 && address + 4 > 0x700) {
        *error = name + " is on the camera's link rate registers (0x700 to 0x713): change the rate with baud";
        return false;
    }
    if (!zelvar::common::ParseUnsigned32(text, value)) {
        *error = name + ": '" + zelvar::common::SafeText(text) +
                 "' is not a register value (0 to 4294967295, or 0x0 to 0xFFFFFFFF)";
        return false;
    }
    return true;
}

// Takes address and value as they come: the refusal of the link rate registers is in
// CheckDirectRegisterValue, which has to be called before.
bool WriteDirectRegister(FeatureDevice& device, uint64_t address, uint32_t value, std::string* error) {
    const std::string name = DirectRegisterName(address);
    if (gEvaluatingHook != nullptr) gEvaluatingHook(name.c_str());
    ErrorHolder e;
    if (!arv_device_write_register(device.impl().device.device, address, value, e.out())) {
        *error = "setting " + name + " failed: " + e.text();
        return false;
    }
    return true;
}

}  // namespace zelvar::host
