// Everything the tool writes to standard error: its own messages, the
// driver's log messages, and the progress bar of long transfers. Output to
// the terminal is serialised here so that a message never lands inside the bar.
#ifndef ZELVAR_CLP_CONSOLE_H
#define ZELVAR_CLP_CONSOLE_H

#include <stdarg.h>
#include <stdint.h>

#include <chrono>
#include <string>

#include "ZelvarCLProtocol.h"

#include "clp_namespace.h"

namespace zelvar::clp {

// How much the tool says. verbosity 0: errors only; 1 adds the driver's
// errors and warnings; 2 adds its information messages and the tool's own
// steps; 3 adds the driver's trace. quiet drops everything but errors.
struct ConsoleSettings {
    int verbosity = 0;
    bool quiet = false;
    bool haveLogLevel = false;  // --log-level: the driver's own threshold, unfiltered
    int32_t logLevel = 0;
    bool progress = true;       // a bar on long transfers, when stderr is a terminal
};
void ConfigureConsole(const ConsoleSettings& settings);
const ConsoleSettings& Console();
// The rate the port runs at, named in driver messages about frames left unanswered.
void NotePortRate(uint32_t linkBit);

// "zelvar-clp: " + text on stderr.
void PrintError(const std::string& text);
void PrintWarning(const std::string& text);
// A step of the tool, shown from verbosity 2 on.
void PrintStep(const std::string& text);
// A line for the user on stderr (summaries), dropped when quiet.
void PrintNote(const std::string& text);

// The log callback and threshold to hand to clpInitLib: null and 800 (no
// message passes) when nothing is to be shown.
clpLogCallback DriverLogCallback();
int32_t DriverLogThreshold();
// A driver message with each Camera Link rate bit or camera baud code it
// names followed by the rate in bit/s: "baud rate 0x10 (115200 bit/s)".
std::string AnnotateRates(const std::string& text);
// Name of a driver log level: error, warning, info, trace, or "level N".
std::string LogLevelName(int32_t level);

// A progress bar on stderr: bytes moved, rate and time left. Drawn only when
// stderr is a terminal and progress is wanted; otherwise every call is a no-op.
class ProgressBar {
public:
    ProgressBar() = default;
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    ~ProgressBar() { Finish(); }

    // total: the expected byte count (an estimate is fine; 0 for unknown).
    void Start(const std::string& label, uint64_t total);
    void Update(uint64_t done);
    // A better estimate of the total, learnt on the way.
    void SetTotal(uint64_t total) { total_ = total; }
    // Draws the final state and ends the line; completed false for a
    // transfer that failed or was interrupted (no 100 %).
    void Finish(bool completed = true);
    bool active() const { return active_; }

private:
    void Draw(bool final);

    bool active_ = false;
    bool completed_ = true;
    std::string label_;
    uint64_t total_ = 0;
    uint64_t done_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

// The bar of a description download: drawn from its first bytes on, with
// the total once the download knows it.
class DownloadBar {
public:
    void Progress(uint64_t done, uint64_t total) {
        if (!shown_) bar_.Start("description", 0);
        shown_ = true;
        if (total != 0) bar_.SetTotal(total);
        bar_.Update(done);
    }
    // Ends the bar; the next Progress (a download made again) starts another.
    void Finish(bool completed) {
        if (shown_) bar_.Finish(completed);
        shown_ = false;
    }

private:
    ProgressBar bar_;
    bool shown_ = false;
};

// "1.5 KiB", "27.1 MiB".
std::string FormatBytes(uint64_t bytes);
// "4.2 s", "42 s", "1:05".
std::string FormatSeconds(double seconds);

}  // namespace zelvar::clp

#endif
