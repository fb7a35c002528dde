#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "zelvar/host/interruption.h"
#include "line_reader.h"
#include "terminal.h"

#include "clp_namespace.h"

namespace zelvar::clp {

LineReader::Result ReadPlainLine(bool interactive, std::string* line, std::string* error) {
    constexpr size_t kLongestLine = 65536;
    line->clear();
    for (;;) {
        // One that came before the read would not end it.
        if (InterruptStatus() != 0) return LineReader::Result::kInterrupted;
        errno = 0;
        const int c = getc(stdin);
        if (c == EOF) {
            const bool failed = ferror(stdin) != 0;
            const int reason = errno;
            clearerr(stdin);
            // An interruption ends a read early: on a terminal as an error
            // (EINTR) or, on a Windows console, as an end of input.
            if ((failed || interactive) && InputInterrupted()) return LineReader::Result::kInterrupted;
            if (failed && reason == EINTR) continue;
            if (failed) {
                *error = std::string("cannot read standard input: ") + strerror(reason != 0 ? reason : EIO);
                return LineReader::Result::kFailed;
            }
            if (!line->empty()) return LineReader::Result::kLine;  // the last line, without its end
            return LineReader::Result::kEnd;
        }
        if (c == '\n') break;
        if (line->size() == kLongestLine) {
            // The rest of the line is read and dropped: the next line starts after it.
            int rest;
            do {
                rest = getc(stdin);
            } while (rest != '\n' && rest != EOF);
            *error = "a line longer than " + std::to_string(kLongestLine) + " characters";
            return LineReader::Result::kTooLong;
        }
        line->push_back(static_cast<char>(c));
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return LineReader::Result::kLine;
}

}  // namespace zelvar::clp
