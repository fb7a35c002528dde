// The terminal the progress bar draws on: one source file per OS
// (terminal_posix.cpp, terminal_win32.cpp).
#ifndef ZELVAR_CLP_TERMINAL_H
#define ZELVAR_CLP_TERMINAL_H

#include "clp_namespace.h"

namespace zelvar::clp {

// True when standard error is an interactive terminal (a console on Windows).
bool StderrIsTerminal();
// Its width in columns, or 0 when unknown.
int TerminalColumns();
// True when standard input is an interactive terminal (a console on Windows).
bool StdinIsTerminal();
// After a read of standard input ended without a line: whether an
// interruption ended it (on Windows the console's handler runs on a thread of
// its own, shortly after the read gave up, and is waited for briefly).
bool InputInterrupted();

}  // namespace zelvar::clp

#endif
