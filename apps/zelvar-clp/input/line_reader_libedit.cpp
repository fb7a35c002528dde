// Line editing and history from libedit, through its readline interface. The
// library handles no signal here: an interruption while a line is typed
// ends the read (the character reader below gives up when one is
// recorded), and the shell decides what it means.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <editline/readline.h>

#include "zelvar/host/interruption.h"
#include "line_reader.h"

#include "clp_namespace.h"

namespace zelvar::clp {

namespace {

constexpr int kHistoryLines = 1000;

std::vector<std::string> gWords;  // what the first word completes to

// One character of the terminal; an interruption (the handler's EINTR) ends
// the line being typed.
int ReadCharacter(FILE* input) {
    for (;;) {
        if (InterruptStatus() != 0) return EOF;  // one that came before the read would not end it
        unsigned char c = 0;
        const ssize_t got = read(fileno(input), &c, 1);
        if (got == 1) return c;
        if (got < 0 && errno == EINTR) continue;
        return EOF;
    }
}

char* NextWord(const char* text, int state) {
    static size_t next = 0;
    if (state == 0) next = 0;
    const size_t length = strlen(text);
    while (next < gWords.size()) {
        const std::string& word = gWords[next++];
        if (word.compare(0, length, text) == 0) return strdup(word.c_str());
    }
    return nullptr;
}

// The first word of a line completes to a command; the others to file names.
char** Complete(const char* text, int start, int) {
    if (start != 0) return nullptr;
    rl_attempted_completion_over = 1;
    return rl_completion_matches(text, NextWord);
}

}  // namespace

struct LineReader::Editor {
    std::string historyFile;
    std::string lastLine;
};

LineReader::LineReader(bool interactive, std::vector<std::string> words, std::string historyFile)
    : interactive_(interactive) {
    if (!interactive_) return;
    editor_.reset(new Editor);
    editor_->historyFile = std::move(historyFile);
    gWords = std::move(words);
    rl_readline_name = "zelvar-clp";  // for its own lines in ~/.editrc
    rl_instream = stdin;
    rl_outstream = stderr;
    rl_catch_signals = 0;
    rl_getc_function = ReadCharacter;
    rl_attempted_completion_function = Complete;
    rl_initialize();
    using_history();
    stifle_history(kHistoryLines);
    if (!editor_->historyFile.empty()) read_history(editor_->historyFile.c_str());
}

LineReader::~LineReader() {
    if (editor_ && !editor_->historyFile.empty()) write_history(editor_->historyFile.c_str());
}

const char* LineReader::Editing() { return "libedit"; }

LineReader::Result LineReader::Read(const std::string& prompt, std::string* line, std::string* error) {
    if (!interactive_) return ReadPlainLine(false, line, error);
    char* typed = readline(prompt.c_str());
    if (typed == nullptr) return InterruptStatus() != 0 ? Result::kInterrupted : Result::kEnd;
    *line = typed;
    free(typed);
    if (line->find_first_not_of(" \t") != std::string::npos && *line != editor_->lastLine) {
        add_history(line->c_str());
        editor_->lastLine = *line;
    }
    return Result::kLine;
}

}  // namespace zelvar::clp
