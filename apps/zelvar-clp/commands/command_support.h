// What several commands share: how numbers, rates and counts read in
// messages, the address range check, and the report after an interruption.
#ifndef ZELVAR_CLP_COMMAND_SUPPORT_H
#define ZELVAR_CLP_COMMAND_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "command_line.h"

#include "clp_namespace.h"

namespace zelvar::host {
class LinkRateOwner;
struct DescriptionRetry;
}  // namespace zelvar::host

namespace zelvar::clp {

// "0x704"
std::string Hex(uint64_t value);
// "115200", or "?" for no rate.
std::string RateText(uint32_t linkBit);
// "4 bytes", "1 byte"
std::string CountText(uint64_t count, const char* unit);

// Why a command that needs the GenICam evaluator cannot run in this build.
std::string EvaluatorMissingText(const Command& command);

// After the user interrupted a command: the driver has stopped at a frame
// boundary; camera and port go back to the rate they had before the command
// when it may have changed. Reports what became of them and of the output
// (outputFate, may be empty); returns the interruption's status.
int FinishInterrupted(LinkRateOwner& owner, bool rateMayHaveChanged, const std::string& outputFate);

// -v: a description download failed and is made again ("zelvar-clp: try 1
// of 3: WHY; camera and port still at 9600 bit/s; trying again").
void NoteRetry(const DescriptionRetry& retry);
// The tries after a failed download from --retries of the commands that
// share one description (a chain, a batch and its lines); the default when
// none gives it. False with *error when they disagree.
bool DownloadRetries(const std::vector<const Invocation*>& invocations, uint32_t* retries, std::string* error);

}  // namespace zelvar::clp

#endif
