// The lines a shell reads from standard input: typed at a terminal, with a
// prompt, line editing and history (libedit, where the build has it:
// line_reader_libedit.cpp; plain reading elsewhere: line_reader_plain.cpp),
// or read as they come from a pipe or a file.
#ifndef ZELVAR_CLP_LINE_READER_H
#define ZELVAR_CLP_LINE_READER_H

#include <memory>
#include <string>
#include <vector>

#include "clp_namespace.h"

namespace zelvar::clp {

class LineReader {
public:
    enum class Result {
        kLine,         // *line holds one line, without its end
        kInterrupted,  // an interruption (Ctrl-C, SIGTERM) came while waiting for it
        kEnd,          // end of input (Ctrl-D on a terminal)
        kTooLong,      // a line too long, dropped (*error)
        kFailed,       // the input cannot be read (*error)
    };

    // interactive: standard input and standard error are a terminal; the
    // prompt and the editing go to standard error. words: what the first word
    // of a line completes to. historyFile: where the lines typed are kept
    // from one session to the next; empty for none.
    LineReader(bool interactive, std::vector<std::string> words, std::string historyFile);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    // Writes the history file.
    ~LineReader();

    Result Read(const std::string& prompt, std::string* line, std::string* error);
    bool interactive() const { return interactive_; }
    // What line editing this build has: "libedit", or "none".
    static const char* Editing();

    struct Editor;

private:
    bool interactive_;
    std::unique_ptr<Editor> editor_;
};

// One line of standard input read as it comes, for pipes and files (and a
// terminal where there is no line editing); at most 65536 characters.
LineReader::Result ReadPlainLine(bool interactive, std::string* line, std::string* error);

}  // namespace zelvar::clp

#endif
