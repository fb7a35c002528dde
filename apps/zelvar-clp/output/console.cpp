#include "console.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zelvar/common/link_rates.h"
#include "zelvar/host/platform.h"
#include "terminal.h"
#include "zelvar/common/runtime_format.h"

#include "clp_namespace.h"

namespace zelvar::clp {

namespace {

ConsoleSettings g_settings;
const std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();
uint32_t g_portRate = 0;        // the link-rate bit the port runs at, for driver messages
ProgressBar* g_bar = nullptr;  // the bar on screen, erased around every message
size_t g_barLength = 0;        // characters of the bar line on screen

double Elapsed() { return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count(); }

void EraseBar() {
    if (g_barLength == 0) return;
    fprintf(stderr, "\r%*s\r", static_cast<int>(g_barLength), "");
    g_barLength = 0;
}

void Emit(const std::string& line) {
    const bool redraw = g_bar != nullptr && g_barLength > 0;
    EraseBar();
    fputs(line.c_str(), stderr);
    fputc('\n', stderr);
    if (redraw) g_bar->Update(UINT64_MAX);
    fflush(stderr);
}

std::string Stamp() {
    char text[32];
    snprintf(text, sizeof(text), "[%8.3f] ", Elapsed());
    return text;
}

// Highest driver level shown at a verbosity (without --log-level).
int32_t HighestShownLevel() {
    if (g_settings.verbosity >= 3) return INT32_MAX;
    if (g_settings.verbosity == 2) return CLP_LOG_INFO;
    if (g_settings.verbosity == 1) return CLP_LOG_WARNING;
    return INT32_MIN;
}

// "9600 bit/s" for a Camera Link rate bit or a set of them ("9600 to 921600
// bit/s"); empty for a value that is neither.
std::string RatesOfBits(unsigned long value) {
    if (value == 0 || value > 0xFF) return {};
    return zelvar::common::DescribeRates(static_cast<uint32_t>(value));
}

std::string RateOfCode(unsigned long value) {
    const uint32_t linkBit = value <= 0xFF ? zelvar::common::LinkBitOfCode(static_cast<uint32_t>(value)) : 0;
    if (linkBit == 0) return {};
    return std::to_string(zelvar::common::BitsPerSecondOf(linkBit)) + " bit/s";
}

bool EndsWith(const std::string& text, size_t end, const char* tail) {
    const size_t length = strlen(tail);
    return end >= length && text.compare(end - length, length, tail) == 0;
}

}  // namespace

std::string AnnotateRates(const std::string& text) {
    // The driver names rates by their Camera Link bits ("baud rate 0x10",
    // "CL rate 0x80", "supported baud rates=0xff") or by camera codes ("code
    // 0x14"): each such number is followed by its rate in bit/s.
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const bool hexStart = text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0;
        if (!hexStart || (i > 0 && isalnum(static_cast<unsigned char>(text[i - 1])))) {
            out += text[i++];
            continue;
        }
        size_t end = i + 2;
        while (end < text.size() && isxdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end == i + 2) {
            out += text[i++];
            continue;
        }
        const unsigned long value = strtoul(text.substr(i + 2, end - i - 2).c_str(), nullptr, 16);
        size_t before = i;
        while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '=')) --before;
        std::string lower = text.substr(0, before);
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        std::string rate;
        if (EndsWith(lower, lower.size(), "rate") || EndsWith(lower, lower.size(), "rates") ||
            EndsWith(lower, lower.size(), "rate to") || EndsWith(lower, lower.size(), "rate is") ||
            EndsWith(lower, lower.size(), "port to") || EndsWith(lower, lower.size(), "camera is")) {
            rate = RatesOfBits(value);
        } else if (EndsWith(lower, lower.size(), "code")) {
            rate = RateOfCode(value);
        }
        out += text.substr(i, end - i);
        if (!rate.empty()) out += " (" + rate + ")";
        i = end;
    }
    return out;
}

namespace {

void CLP_CALL OnDriverLog(int32_t level, const char* format, va_list args) {
    if (!g_settings.haveLogLevel && level > HighestShownLevel()) return;
    std::string text = format != nullptr ? zelvar::common::FormatWithRuntime(format, args) : std::string("(null)");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    text = AnnotateRates(text);
    // A frame the camera left unanswered: at which rate (during a detection, each attempt's).
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const std::string rate = RatesOfBits(g_portRate);
    if (!rate.empty() && lower.find("missing ack") != std::string::npos) text += " at " + rate;
    Emit(Stamp() + LogLevelName(level) + ": " + text);
}

}  // namespace

void ConfigureConsole(const ConsoleSettings& settings) { g_settings = settings; }

void NotePortRate(uint32_t linkBit) { g_portRate = linkBit; }

const ConsoleSettings& Console() { return g_settings; }

void PrintError(const std::string& text) { Emit("zelvar-clp: " + text); }

void PrintWarning(const std::string& text) { Emit("zelvar-clp: warning: " + text); }

void PrintStep(const std::string& text) {
    if (g_settings.verbosity >= 2) Emit(Stamp() + "zelvar-clp: " + text);
}

void PrintNote(const std::string& text) {
    if (!g_settings.quiet) Emit(text);
}

clpLogCallback DriverLogCallback() {
    return g_settings.haveLogLevel || g_settings.verbosity > 0 ? &OnDriverLog : nullptr;
}

int32_t DriverLogThreshold() {
    if (g_settings.haveLogLevel) return g_settings.logLevel;
    // Every message passes the driver; the callback picks what to show.
    return g_settings.verbosity > 0 ? CLP_LOG_ERROR : 800;
}

std::string LogLevelName(int32_t level) {
    switch (level) {
        case CLP_LOG_ERROR: return "error";
        case CLP_LOG_WARNING: return "warning";
        case CLP_LOG_INFO: return "info";
        case CLP_LOG_TRACE: return "trace";
        default: return "level " + std::to_string(level);
    }
}

std::string FormatBytes(uint64_t bytes) {
    char text[32];
    if (bytes < 1024) {
        snprintf(text, sizeof(text), "%llu B", static_cast<unsigned long long>(bytes));
    } else if (bytes < 1024 * 1024) {
        snprintf(text, sizeof(text), "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    } else {
        snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    }
    return text;
}

std::string FormatSeconds(double seconds) {
    char text[32];
    if (seconds < 10.0) {
        snprintf(text, sizeof(text), "%.1f s", seconds);
    } else if (seconds < 60.0) {
        snprintf(text, sizeof(text), "%.0f s", seconds);
    } else {
        const unsigned long whole = static_cast<unsigned long>(seconds + 0.5);
        snprintf(text, sizeof(text), "%lu:%02lu", whole / 60, whole % 60);
    }
    return text;
}

void ProgressBar::Start(const std::string& label, uint64_t total) {
    Finish();
    if (!g_settings.progress || g_settings.quiet || !StderrIsTerminal()) return;
    active_ = true;
    label_ = label;
    total_ = total;
    done_ = 0;
    start_ = lastDraw_ = std::chrono::steady_clock::now();
    g_bar = this;
    Draw(false);
}

void ProgressBar::Update(uint64_t done) {
    if (!active_) return;
    const bool redraw = done == UINT64_MAX;  // after a message erased the bar
    if (!redraw) done_ = done;
    const auto now = std::chrono::steady_clock::now();
    if (!redraw && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    Draw(false);
}

void ProgressBar::Finish(bool completed) {
    if (!active_) return;
    completed_ = completed;
    Draw(true);
    fputc('\n', stderr);
    fflush(stderr);
    g_barLength = 0;
    g_bar = nullptr;
    active_ = false;
}

void ProgressBar::Draw(bool final) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0.0 ? static_cast<double>(done_) / seconds : 0.0;
    // The total is an estimate: the bar never claims completion before the end.
    // A transfer that stopped short keeps the share it got to.
    const bool whole = final && completed_;
    double fraction = 1.0;
    if (!whole) fraction = total_ > 0 ? static_cast<double>(done_) / static_cast<double>(total_) : 0.0;
    if (!whole && fraction > 0.99) fraction = 0.99;

    std::string tail;
    char text[64];
    snprintf(text, sizeof(text), " %3d%%  ", static_cast<int>(fraction * 100.0));
    tail += text;
    if (final) {
        tail += FormatBytes(done_) + " in " + FormatSeconds(seconds);
    } else {
        tail += FormatBytes(done_);
        if (total_ > 0) tail += " of ~" + FormatBytes(total_ > done_ ? total_ : done_);
    }
    if (rate > 0.0) tail += "  " + FormatBytes(static_cast<uint64_t>(rate)) + "/s";
    if (!final && rate > 0.0 && total_ > done_) {
        tail += "  " + FormatSeconds(static_cast<double>(total_ - done_) / rate) + " left";
    }

    int columns = TerminalColumns();
    if (columns <= 0) columns = 80;
    // The line stays within the terminal (one column spare: no wrap at the
    // edge); the bar keeps its width while the figures after it change, and
    // gives way first when the terminal is narrow.
    const int room = columns - 1;
    const int fixed = static_cast<int>(label_.size() + 3) + 52;
    int width = room - fixed;
    width = width > 30 ? 30 : width;
    std::string line;
    if (width >= 5) {
        const int filled = static_cast<int>(fraction * width + 0.5);
        line = label_ + " [" + std::string(static_cast<size_t>(filled), '#') +
               std::string(static_cast<size_t>(width - filled), '.') + "]" + tail;
    } else {
        line = label_ + tail;
    }
    if (static_cast<int>(line.size()) > room) line.resize(static_cast<size_t>(room > 0 ? room : 0));
    if (line.size() < g_barLength) line.append(g_barLength - line.size(), ' ');
    fprintf(stderr, "\r%s", line.c_str());
    fflush(stderr);
    g_barLength = line.size();
}

}  // namespace zelvar::clp
