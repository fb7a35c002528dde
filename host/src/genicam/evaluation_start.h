// The OS's part of the evaluation service (evaluator.h): starting
// zelvar-evaluator with its two pipes, the pipes' reads and writes with a
// deadline, and ending and reaping it. One source per OS implements it
// (evaluation_start_posix.cpp; the Windows start, CreateProcess with two
// pipes, is to come beside it).
#ifndef ZELVAR_HOST_EVALUATION_START_H
#define ZELVAR_HOST_EVALUATION_START_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "zelvar/host/status.h"

namespace zelvar::host::evaluation {

// In the evaluator: where its two pipes are (its command line says so).
inline constexpr int kChannelDescriptor = 3;  // requests, answers, register accesses
inline constexpr int kCancelDescriptor = 4;   // cancels from the starter; its end is the starter's

struct EvaluatorChild {
    int64_t id = -1;   // the process
    int channel = -1;  // this side of the requests' pipe, non-blocking
    int cancel = -1;   // the writing end of the cancel pipe
    bool running() const { return id >= 0; }
};

// Starts program in a process group of its own, the pipes on
// kChannelDescriptor and kCancelDescriptor, standard input and output on the
// null device, standard error shared, nothing else of this process open in
// it. memoryBytes goes on its command line.
Status StartEvaluatorChild(const std::string& program, uint64_t memoryBytes, EvaluatorChild* child);

struct ChildExit {
    bool exited = false;  // exited with status
    int status = 0;
    int signal = 0;       // else the signal that ended it
};
// Closes both pipes and waits for the process: ended at once (kill), or
// given graceMs to end on its closed pipes and ended then.
ChildExit EndEvaluatorChild(EvaluatorChild* child, bool kill, int graceMs);

// Whether the process ended already (while it waited for a request: killed,
// say); a process that did is reaped and its pipes closed.
bool EvaluatorChildGone(EvaluatorChild* child);

enum class Ready { kReady, kTimeout, kClosed };
// Whether the channel has bytes to read (or was closed) within milliseconds.
Ready WaitReadable(const EvaluatorChild& child, int milliseconds);
// Reads what is there, up to room bytes: the count, 0 when the evaluator
// closed its end, -1 when nothing is there yet.
long ReadSome(const EvaluatorChild& child, void* data, size_t room);
// Writes what the channel takes now: the count, or -1 when it is closed.
long WriteSome(const EvaluatorChild& child, const void* data, size_t size);
// Whether the channel takes bytes within milliseconds.
Ready WaitWritable(const EvaluatorChild& child, int milliseconds);
// A cancel for the request of that sequence, asking for status; dropped when
// the pipe is full (the evaluator has one waiting already).
void SendCancel(const EvaluatorChild& child, uint32_t sequence, int status);

// The folder of the shared object that holds this code, with a trailing
// separator; empty when this code is in the program itself.
std::string SharedObjectDirectory();

// "SIGSEGV", "signal 40"
std::string SignalName(int signal);

}  // namespace zelvar::host::evaluation

#endif
