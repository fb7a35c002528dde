// What a step of the host library came to: done, failed (with the reason
// and, where it helps, what to check), asked for something impossible (a
// wrong port name, say), or stopped by an interruption. The library prints
// nothing; the program shows the texts as it likes.
#ifndef ZELVAR_HOST_STATUS_H
#define ZELVAR_HOST_STATUS_H

#include <stdint.h>

#include <optional>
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

// What a step that gives something back returns: the value, or the Status
// that says why there is none (never Ok without a value).
//
//   Result<std::vector<std::string>> ids = session.GetXmlIds();
//   if (!ids.ok()) return ids.status();
//   for (const std::string& id : *ids) ...
template <typename T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Status failure) : status_(std::move(failure)) {
        if (status_.ok()) status_ = Status::Failed("a result without a value");
    }

    bool ok() const { return value_.has_value(); }
    const Status& status() const { return status_; }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

private:
    Status status_;  // Ok whenever there is a value
    std::optional<T> value_;
};

}  // namespace zelvar::host

#endif
