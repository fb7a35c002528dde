/*
 * Turns SIGINT and SIGTERM into a call to OnInterruptRequest, and supplies output, delete and exit
 * helpers built on async-signal-safe calls, so they can run inside a signal handler.
 */
#include <signal.h>
#include <initializer_list>
#include <string.h>
#include <unistd.h>

#include "interrupt.h"

namespace zclp {

namespace {

// Follows the shell convention for death by signal: SIGINT (2) gives 130, SIGTERM (15) gives 143.
void OnSignal(int signalNumber) { OnInterruptRequest(128 + signalNumber); }

}  // namespace

void InstallInterruptHandler() {
    for (int signalNumber : {SIGINT, SIGTERM}) {
        struct sigaction previous;
        // A signal ignored when the program started (a background job) stays ignored.
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        struct sigaction action;
        // Zeroed flags leave SA_RESTART off, so a blocking call the signal interrupts can fail
        // with EINTR.
        memset(&action, 0, sizeof(action));
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
}

void SayNow(const char* text) {
    const ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

void RemoveFileNow(const char* path) { unlink(path); }

// Unlike exit(), _exit runs no atexit handlers and flushes no stdio buffers, which could deadlock
// in a handler.
void ExitNow(int status) { _exit(status); }

}  // namespace zclp
