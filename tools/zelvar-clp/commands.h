// The commands of zelvar-clp. Each returns the program's exit status.
#ifndef ZELVAR_CLP_COMMANDS_H
#define ZELVAR_CLP_COMMANDS_H

#include "options.h"

namespace zclp {

int RunInfo(const Options& options);
int RunErrors(const Options& options);
int RunProbe(const Options& options);
int RunXmlIds(const Options& options);
int RunXml(const Options& options);
int RunRead(const Options& options);
int RunWrite(const Options& options);

// Hex dump lines: address, 16 bytes, their ASCII.
std::string HexDump(uint64_t address, const uint8_t* data, size_t size);

}  // namespace zclp

#endif
