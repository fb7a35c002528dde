// Builds without line editing (Windows): the prompt on standard error and
// the line read as it comes.
#include <stdio.h>

#include "line_reader.h"

#include "clp_namespace.h"

namespace zelvar::clp {

struct LineReader::Editor {};

LineReader::LineReader(bool interactive, std::vector<std::string>, std::string) : interactive_(interactive) {}

LineReader::~LineReader() = default;

const char* LineReader::Editing() { return "none"; }

LineReader::Result LineReader::Read(const std::string& prompt, std::string* line, std::string* error) {
    if (interactive_) {
        fputs(prompt.c_str(), stderr);
        fflush(stderr);
    }
    return ReadPlainLine(interactive_, line, error);
}

}  // namespace zelvar::clp
