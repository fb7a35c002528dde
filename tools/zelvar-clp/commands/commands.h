// The commands of zelvar-clp. Each returns the program's exit status.
#ifndef ZELVAR_CLP_COMMANDS_H
#define ZELVAR_CLP_COMMANDS_H

#include <string>

#include "command_line.h"

namespace zclp {

class LinkRateOwner;

int RunInfo(const Options& options, const Invocation& invocation);
int RunErrors(const Options& options, const Invocation& invocation);
int RunProbe(const Options& options, const Invocation& invocation);
int RunXmlIds(const Options& options, const Invocation& invocation);
int RunXml(const Options& options, const Invocation& invocation);
int RunRead(const Options& options, const Invocation& invocation);
int RunWrite(const Options& options, const Invocation& invocation);

// After the user interrupted a command: the driver has stopped at a frame
// boundary; camera and port go back to the rate they had before the command
// (rateBefore) when it may have changed. Reports what became of them and of
// the output (outputFate, may be empty); returns the interruption's status.
int FinishInterrupted(LinkRateOwner& owner, bool rateMayHaveChanged, const std::string& outputFate);

// Hex dump lines: address, 16 bytes, their ASCII.
std::string HexDump(uint64_t address, const uint8_t* data, size_t size);

}  // namespace zclp

#endif
