/*
 * Answers the terminal queries straight from the system and the recorded interrupt status, keeping
 * no state.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "zelvar/host/interruption.h"
#include "terminal.h"

#include "clp_namespace.h"

namespace zelvar::clp {

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int TerminalColumns() {
    struct winsize size;
    // Fails when stderr is redirected to a file or pipe.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool InputInterrupted() { return InterruptStatus() != 0; }

}  // namespace zelvar::clp
