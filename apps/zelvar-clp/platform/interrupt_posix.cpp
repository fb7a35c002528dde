#include <signal.h>
#include <initializer_list>
#include <string.h>
#include <unistd.h>

#include "interrupt.h"
#include "zelvar/host/interruption.h"

#include "clp_namespace.h"

namespace zelvar::clp {

namespace {

void OnSignal(int signalNumber) { OnInterruptRequest(128 + signalNumber); }

// A reader that went away (`zelvar-clp ... | head`) stops the command as an
// interruption does, so that what it moved is put back; not counted as a
// request, since every later write to the pipe raises it again.
void OnBrokenPipe(int) { RequestInterrupt(128 + SIGPIPE); }

}  // namespace

void InstallInterruptHandler() {
    struct sigaction pipe;
    memset(&pipe, 0, sizeof(pipe));
    pipe.sa_handler = OnBrokenPipe;
    sigemptyset(&pipe.sa_mask);
    sigaction(SIGPIPE, &pipe, nullptr);
    // A closed terminal (SIGHUP) as Ctrl-C: the camera is put back before the tool ends.
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous;
        // A signal ignored when the program started (a background job) stays ignored.
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        struct sigaction action;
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

void ExitNow(int status) { _exit(status); }

}  // namespace zelvar::clp
