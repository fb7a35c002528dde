// What a step of the host library came to: done, failed (with the reason
// and, where it helps, what to check), asked for something impossible (a
// wrong port name, say), or stopped by an interruption. The library prints
// nothing; the program shows the texts as it likes.
#ifndef ZELVAR_HOST_STATUS_H
#define ZELVAR_HOST_STATUS_H

#include <stdint.h>

#include <string>
#include <utility>

namespace zelvar::host {

struct Status {
    enum class Outcome { kOk, kFailed, kBadRequest, kInterrupted };
    Outcome outcome = Outcome::kOk;
    std::string text;  // what failed and why
    std::string hint;  // what to check, or empty
    int32_t code = 0;  // the driver's or the port's result code, 0 when none

    bool ok() const { return outcome == Outcome::kOk; }
    static Status Ok() { return {}; }
    static Status Failed(std::string text, int32_t code = 0) { return {Outcome::kFailed, std::move(text), {}, code}; }
    static Status BadRequest(std::string text) { return {Outcome::kBadRequest, std::move(text), {}, 0}; }
    static Status Interrupted(std::string text) { return {Outcome::kInterrupted, std::move(text), {}, 0}; }
};

// A step that gives a value: its Status, and the value (default-made when
// the step failed, unless the step says what it holds then).
template <typename T>
struct Result {
    Status status;
    T value{};

    Result() = default;
    Result(T given) : value(std::move(given)) {}  // NOLINT: a value is a success
    Result(Status failed) : status(std::move(failed)) {}  // NOLINT
    Result(Status given, T held) : status(std::move(given)), value(std::move(held)) {}
    bool ok() const { return status.ok(); }
};

}  // namespace zelvar::host

#endif
