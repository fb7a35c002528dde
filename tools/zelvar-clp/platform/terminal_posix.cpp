/*
 * Asks the system about the standard streams, so with standard error redirected to a file the
 * width comes out as 0.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "interruption.h"
#include "terminal.h"

namespace zclp {

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int TerminalColumns() {
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool InputInterrupted() { return InterruptStatus() != 0; }

}  // namespace zclp
