// The commands of zelvar-clp that run on their own, as the command table
// names them. Each returns the program's exit status.
#ifndef ZELVAR_CLP_COMMANDS_H
#define ZELVAR_CLP_COMMANDS_H

#include <stdint.h>

#include <string>

#include "command_line.h"

#include "clp_namespace.h"

namespace zelvar::clp {

int RunInfo(const Options& options, const Invocation& invocation);
int RunErrors(const Options& options, const Invocation& invocation);
int RunInstallDriver(const Options& options, const Invocation& invocation);
int RunProbe(const Options& options, const Invocation& invocation);
int RunXmlIds(const Options& options, const Invocation& invocation);
int RunXml(const Options& options, const Invocation& invocation);
// The tries of a description download after a failed one when --retries
// is not given (xml and the feature commands), and the most it takes.
constexpr uint32_t kDefaultDownloadRetries = 2;
constexpr uint32_t kMaxDownloadRetries = 20;
int RunRead(const Options& options, const Invocation& invocation);
int RunWrite(const Options& options, const Invocation& invocation);
// shell: commands from standard input on one session, until its end.
int RunShell(const Options& options, const Invocation& invocation);
// batch -: the feature commands of standard input, each run as it comes.
int RunBatchFromInput(const Options& options);

// Hex dump lines: address, 16 bytes, their ASCII.
std::string HexDump(uint64_t address, const uint8_t* data, size_t size);

}  // namespace zelvar::clp

#endif
