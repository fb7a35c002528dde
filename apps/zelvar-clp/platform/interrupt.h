// Ctrl-C and SIGTERM (Ctrl-Break and closing the console on Windows). The
// first request is recorded for the main flow, which stops at the next frame
// and puts the camera back; a second is answered with a message; a third
// ends the program at once, removing a temporary output file and saying at
// which rate the camera may be left. The policy is written once
// (interrupt.cpp); each OS provides the hooks below (interrupt_posix.cpp,
// interrupt_win32.cpp), all of them safe in a signal handler.
#ifndef ZELVAR_CLP_INTERRUPT_H
#define ZELVAR_CLP_INTERRUPT_H

#include "clp_namespace.h"

namespace zelvar::clp {

// For commands that talk to a camera; other commands end at once, as any program does.
void InstallInterruptHandler();

// The policy: what one request asking for exit status `status` does.
void OnInterruptRequest(int status);

// OS hooks.
void SayNow(const char* text);  // to standard error, '\n' as the console writes it
void RemoveFileNow(const char* path);
[[noreturn]] void ExitNow(int status);

}  // namespace zelvar::clp

#endif
