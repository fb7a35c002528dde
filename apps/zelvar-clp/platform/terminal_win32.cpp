/*
 * Answers the terminal queries through the console API, which fails for handles redirected to a
 * file or pipe.
 */
#include <windows.h>

#include "zelvar/host/interruption.h"
#include "terminal.h"

#include "clp_namespace.h"

namespace zelvar::clp {

bool StderrIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    // Both edges are inclusive: columns 0 to 79 give 80.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool StdinIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool InputInterrupted() {
    // Waits about 200 ms at most, less once a status appears.
    for (int waited = 0; waited < 20 && InterruptStatus() == 0; ++waited) Sleep(10);
    return InterruptStatus() != 0;
}

}  // namespace zelvar::clp
