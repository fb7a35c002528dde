/*
 * Helpers for the commands: they turn numbers, link rates and counts into text, word the refusal
 * for a build with no evaluator, report retries and interruptions, and settle one download try
 * count for a whole chain. They keep no state of their own; a caller passes in what they work on,
 * and only the retry note also consults the console's verbosity.
 */
#include "command_support.h"

#include <stdio.h>

#include "commands.h"
#include "console.h"
#include "zelvar/host/interruption.h"
#include "zelvar/host/link_rate_owner.h"
#include "zelvar/host/obtain_description.h"
#include "zelvar/common/link_rates.h"
#include "zelvar/common/numbers.h"

#include "clp_namespace.h"

namespace zelvar::clp {

std::string Hex(uint64_t value) {
    // The longest result, "0x" with 16 digits and the closing null, takes 19 of the 24 bytes. 255
    // gives "0xFF".
    char text[24];
    snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string RateText(uint32_t linkBit) {
    const uint32_t bitsPerSecond = BitsPerSecondOf(linkBit);
    return bitsPerSecond != 0 ? std::to_string(bitsPerSecond) : std::string("?");
}

std::string CountText(uint64_t count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

std::string EvaluatorMissingText(const Command& command) {
    return "the " + std::string(command.name) +
           " command needs the GenICam evaluator (Aravis), which this build of zelvar-clp does not include; "
           "use the Linux build, or read and write registers with read and write";
}

int FinishInterrupted(LinkRateOwner& owner, bool rateMayHaveChanged, const std::string& outputFate) {
    const auto starting = [](uint32_t linkBit) {
        PrintNote("zelvar-clp: interrupted; putting camera and port back at " + RateText(linkBit) + " bit/s ...");
    };
    // PutBack runs before the error is printed, since its returned text becomes part of that
    // message. It is joined without a separator, so it has to bring its own.
    std::string text = "interrupted" + owner.PutBack(rateMayHaveChanged, starting);
    if (!outputFate.empty()) text += "; " + outputFate;
    PrintError(text);
    return InterruptStatus();
}

void NoteRetry(const DescriptionRetry& retry) {
    if (Console().verbosity < 1) return;
    PrintNote("zelvar-clp: try " + std::to_string(retry.attempt) + " of " + std::to_string(retry.attempts) + ": " +
              retry.failed.text + retry.putBack + "; trying again");
}

bool DownloadRetries(const std::vector<const Invocation*>& invocations, uint32_t* retries, std::string* error) {
    bool given = false;
    *retries = kDefaultDownloadRetries;
    for (const Invocation* invocation : invocations) {
        if (!invocation->Has("--retries")) continue;
        uint32_t count = kDefaultDownloadRetries;
        zelvar::common::ParseUnsigned32(invocation->Value("--retries"), &count);  // checked by the table's row
        // Only values actually given are compared, so a command without the option never
        // conflicts. Tries of 3 and 3 agree; 3 and 5 are refused, with *retries left at 3.
        if (given && count != *retries) {
            *error = "the commands ask for different numbers of download tries (--retries); the description is "
                     "downloaded once for all of them";
            return false;
        }
        *retries = count;
        given = true;
    }
    return true;
}

}  // namespace zelvar::clp
