#ifndef ZELVAR_HOST_OUTPUT_FILE_H
#define ZELVAR_HOST_OUTPUT_FILE_H

#include <errno.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "zelvar/host/interruption.h"
#include "zelvar/host/platform.h"
#include "zelvar/host/temporary_file.h"

namespace zelvar::host {

// Where the output of xml, read and save goes. A regular file (or a new one) is
// written to a temporary file beside it, created before the transfer so that
// a bad path fails before a long download, and renamed over it only when
// everything was written: on any failure the file stays as it was. Anything
// else (a device, a FIFO) is opened and written as it is, never created,
// truncated or removed. "-" is standard output. The temporary file is named
// as temporary_file.h says; opening one also removes those in the same
// folder that a run since gone left behind.
class Output {
public:
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { Discard(); }

    bool Open(const std::string& path, std::string* error) {
        path_ = path;
        if (path == "-") {
            SetStdoutBinary();
            toStdout_ = true;
            return true;
        }
        switch (KindOfFile(path)) {
            case FileKind::kFolder:
                *error = "cannot write " + path + ": it is a folder";
                return false;
            case FileKind::kOther:
                asItIs_ = true;  // opened when the data are there: a FIFO waits for its reader
                return true;
            case FileKind::kMissing:
            case FileKind::kRegular:
                break;
        }
        target_ = ResolvedPath(path);
        file_ = CreateTemporaryBeside(target_, &temporary_, error);
        if (file_ == nullptr) return false;
        SetTemporaryFileForExit(temporary_);
        staleRemoved_ = RemoveStaleTemporaryFilesBeside(target_);
        return true;
    }

    // Writes everything and puts it in place; false with *error, the target unchanged.
    bool Write(const void* data, size_t size, std::string* error) {
        if (toStdout_) {
            errno = 0;
            if (fwrite(data, 1, size, stdout) == size && fflush(stdout) == 0) return true;
            *error = "cannot write standard output: " + LastErrorText();
            // Said here once; a later check of standard output sees only what fails after it.
            clearerr(stdout);
            return false;
        }
        if (asItIs_) {
            file_ = OpenForWritingAsItIs(path_, error);
            if (file_ == nullptr) return false;
        }
        errno = 0;
        bool good = fwrite(data, 1, size, file_) == size;
        good = fflush(file_) == 0 && good;
        const std::string reason = errno != 0 ? LastErrorText() : std::string("write failed");
        const bool closed = fclose(file_) == 0;
        file_ = nullptr;
        if (!good || !closed) {
            *error = "cannot write " + path_ + ": " + (good ? LastErrorText() : reason) +
                     (asItIs_ ? "" : "; " + path_ + " left as it was");
            Discard();
            return false;
        }
        if (!asItIs_ && !ReplaceFileWith(temporary_, target_, error)) {
            Discard();
            return false;
        }
        temporary_.clear();
        SetTemporaryFileForExit("");
        return true;
    }

    bool toStdout() const { return toStdout_; }
    // The temporary files of runs since gone that Open removed.
    const std::vector<std::string>& staleRemoved() const { return staleRemoved_; }
    std::string Name() const { return toStdout_ ? "standard output" : path_; }
    // For messages after a failure: what became of the output.
    std::string FateAfterFailure() const {
        if (toStdout_) return {};
        return asItIs_ ? "nothing written to " + path_ : path_ + " left as it was";
    }

private:
    void Discard() {
        if (file_ != nullptr) fclose(file_);
        file_ = nullptr;
        if (!temporary_.empty()) remove(temporary_.c_str());
        temporary_.clear();
        SetTemporaryFileForExit("");
    }

    std::string path_;
    std::string target_;
    std::string temporary_;
    std::vector<std::string> staleRemoved_;
    FILE* file_ = nullptr;
    bool toStdout_ = false;
    bool asItIs_ = false;
};

}  // namespace zelvar::host

#endif
