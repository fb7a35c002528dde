/*
 * Answers repeated interrupt requests by their count: the first passes the status to
 * RequestInterrupt, the second only tells what is under way, and a later one removes the temporary
 * file, if any, names the possible link rates and exits.
 */
#include "interrupt.h"

#include "interruption.h"

namespace zclp {

namespace {

const char* const kRateTexts[8] = {"9600", "19200", "38400", "57600", "115200", "230400", "460800", "921600"};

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
    // Bit n selects kRateTexts[n]: 0x11 gives "9600 or 115200 bit/s", and 0 gives "an unknown
    // rate".
    for (int row = 0; row < 8; ++row) {
        if ((rates & (1u << row)) == 0) continue;
        if (!first) SayNow(" or ");
        SayNow(kRateTexts[row]);
        first = false;
    }
    SayNow(first ? "an unknown rate\n" : " bit/s\n");
    ExitNow(InterruptStatus() != 0 ? InterruptStatus() : 130);
}

}  // namespace zclp
