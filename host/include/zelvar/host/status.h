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
    // What a failure is about where a program may offer a way out of its
    // own (an option, a command): the library's texts name none, the
    // program adds its own words for the cause.
    enum class Cause {
        kNone,
        kDriverNotFound,      // no driver where hosts look; the text lists the places looked at
        kNoDeviceTemplate,    // the driver lists no device ID template to probe with
        kCameraNotSupported,  // a camera answers that the driver does not support
        kNoCameraAnswered,    // the hint: the rates tried, what to check, why a camera may stay silent
        kLinkTargetNotFound,  // no driver to link into a CLProtocol folder; the text lists the places
        kNoFolderChosen,      // no CLProtocol folder given, and GENICAM_CLPROTOCOL lists none
        kFolderOwnerNeeded,   // a change in a folder that only its owner may make
        kNotOnThisPlatform,   // what was asked is done another way on this platform
    };
    Outcome outcome = Outcome::kOk;
    std::string text;  // what failed and why
    std::string hint;  // what to check, or empty
    int32_t code = 0;  // the driver's or the port's result code, 0 when none
    Cause cause = Cause::kNone;

    bool ok() const { return outcome == Outcome::kOk; }
    static Status Ok() { return {}; }
    static Status Failed(std::string text, int32_t code = 0) {
        return {Outcome::kFailed, std::move(text), {}, code, Cause::kNone};
    }
    static Status BadRequest(std::string text) { return {Outcome::kBadRequest, std::move(text), {}, 0, Cause::kNone}; }
    static Status Interrupted(std::string text) {
        return {Outcome::kInterrupted, std::move(text), {}, 0, Cause::kNone};
    }
    Status& Because(Cause why) {
        cause = why;
        return *this;
    }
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
