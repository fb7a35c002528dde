/*
 * Escalates with each interrupt request: the first is passed on to the main flow, the second only
 * prints a message, and any later one cleans up what it can and ends the process.
 */
#include "interrupt.h"

#include "zelvar/host/interruption.h"
#include "zelvar/common/link_rates.h"

#include "clp_namespace.h"

namespace zelvar::clp {

namespace {

// A number in decimal, without the C library (this runs in a signal handler).
void SayNumber(uint32_t value) {
    char text[12];
    char* at = text + sizeof(text);
    *--at = '\0';
    // The loop runs at least once, so 0 prints as "0"; the longest value, 4294967295, takes ten
    // digits and fits with its NUL.
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    SayNow(at);
}

}  // namespace

void OnInterruptRequest(int status) {
    const int count = CountInterruptRequest();
    if (count == 1) {
        RequestInterrupt(status);
        return;
    }
    if (count == 2) {
        SayNow(Restoring() ? "\nzelvar-clp: putting the camera back; interrupt once more to exit at once\n"
                           : "\nzelvar-clp: stopping at the next frame; interrupt once more to exit at once\n");
        return;
    }
    const char* temporary = TemporaryFileForExit();
    if (temporary[0] != '\0') RemoveFileNow(temporary);
    const uint32_t rates = LinkRateForExit();
    SayNow("\nzelvar-clp: exiting at once; the camera may be left at ");
    bool first = true;
    // The mask may hold several bits, whose rates are joined by "or"; if no entry matches, first
    // stays true and the rate is called unknown.
    for (const zelvar::common::LinkRate& rate : zelvar::common::kLinkRates) {
        if ((rates & rate.linkBit) == 0) continue;
        if (!first) SayNow(" or ");
        SayNumber(rate.bitsPerSecond);
        first = false;
    }
    SayNow(first ? "an unknown rate\n" : " bit/s\n");
    ExitNow(InterruptStatus() != 0 ? InterruptStatus() : 130);
}

}  // namespace zelvar::clp
