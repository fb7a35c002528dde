/*
 * Names the temporary files that writes create beside their target, and removes those left by
 * processes that have ended. TemporaryPathPrefix puts target, host and process id into the name,
 * and ParseTemporaryName takes them out again, so the two must change together.
 * RemoveStaleTemporaryFiles deletes a file only if its name parses, its host is this one, its
 * process is another that is gone, and IsOwnRegularFile accepts it. The process and file questions
 * are answered by the platform's own functions.
 */
#include "zelvar/host/temporary_file.h"

#include <exception>
#include <filesystem>
#include <system_error>

namespace zelvar::host {

namespace {

namespace fs = std::filesystem;

constexpr const char kMarker[] = ".zelvar-tmp-";
constexpr size_t kMarkerLength = sizeof(kMarker) - 1;
constexpr size_t kTargetBytes =
    40;  // of the target's name: the temporary name is no longer than a cache entry's
constexpr size_t kHostBytes = 32;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHostCharacter(char c) { return IsTemporaryRandomCharacter(c) || c == '.' || c == '-'; }

}  // namespace

bool IsTemporaryRandomCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c);
}

// Drops characters that ParseTemporaryName would refuse, so "my_pc" becomes "mypc". Names are
// written and compared through this same function, so a shortened or filtered host still matches
// itself.
std::string TemporaryHostName() {
    std::string host;
    for (char c : MachineName()) {
        if (IsHostCharacter(c)) host += c;
        if (host.size() == kHostBytes) break;
    }
    return host.empty() ? std::string("host") : host;
}

bool ParseTemporaryName(const std::string& name, TemporaryName* parts) {
    // From the end: -XXXXXX, -PID, HOST after the last marker, NAME after the leading dot.
    if (name.size() < 1 + 1 + kMarkerLength + 1 + 1 + 1 + 1 + kTemporaryRandomLength || name[0] != '.')
        return false;
    // Read backwards because target and host may hold '-' and digits themselves: in "pc-7-123-"
    // plus the random part, the pid is 123 and the host "pc-7". The length check above keeps this
    // subtraction from wrapping.
    size_t at = name.size() - kTemporaryRandomLength;
    for (size_t i = at; i < name.size(); ++i) {
        if (!IsTemporaryRandomCharacter(name[i])) return false;
    }
    if (name[--at] != '-') return false;
    const size_t pidEnd = at;
    while (at > 0 && IsDigit(name[at - 1])) --at;
    const size_t pidStart = at;
    // Nineteen digits cannot overflow the 64-bit sum below. std::to_string writes no leading zero,
    // so a name with one is not ours, and pid 0 is refused with it.
    if (pidStart == pidEnd || pidEnd - pidStart > 19 || name[pidStart] == '0') return false;
    if (at == 0 || name[--at] != '-') return false;
    const size_t hostEnd = at;
    const size_t marker = name.rfind(kMarker, hostEnd);
    // At least one character of target must stand between the dot and the marker, and one of host
    // after it.
    if (marker == std::string::npos || marker < 2 || marker + kMarkerLength >= hostEnd) return false;
    const std::string host = name.substr(marker + kMarkerLength, hostEnd - marker - kMarkerLength);
    for (char c : host) {
        if (!IsHostCharacter(c)) return false;
    }
    uint64_t pid = 0;
    for (size_t i = pidStart; i < pidEnd; ++i) pid = pid * 10 + static_cast<uint64_t>(name[i] - '0');
    // The parts are written only once the whole name has passed.
    parts->target = name.substr(1, marker - 1);
    parts->host = host;
    parts->pid = pid;
    return true;
}

std::string TemporaryPathPrefix(const std::string& path) {
    const size_t slash = path.find_last_of(fs::path::preferred_separator == '\\' ? "\\/:" : "/");
    // Stays in the target's folder, hence on its file system, where a rename can replace the
    // target. "/d/a.cfg" gives "/d/.a.cfg.zelvar-tmp-pc-123-" for pid 123 on host pc.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.size() > kTargetBytes) base.resize(kTargetBytes);
    return folder + "." + base + kMarker + TemporaryHostName() + "-" + std::to_string(CurrentProcessId()) +
           "-";
}

std::vector<std::string> RemoveStaleTemporaryFiles(const std::string& folder) {
    std::vector<std::string> removed;
    // Housekeeping: nothing here may fail the write that asked for it.
    try {
        std::error_code code;
        fs::directory_iterator item(folder.empty() ? fs::path(".") : fs::path(folder), code);
        if (code) return removed;
        const std::string host = TemporaryHostName();
        const uint64_t self = CurrentProcessId();
        for (; item != fs::directory_iterator(); item.increment(code)) {
            if (code) break;
            TemporaryName parts;
            // A pid means something only on its own machine, and this process may have a write
            // under way in another thread.
            if (!ParseTemporaryName(item->path().filename().string(), &parts) || parts.host != host ||
                parts.pid == self) {
                continue;
            }
            const std::string path = item->path().string();
            if (!IsOwnRegularFile(path) || !ProcessIsGone(parts.pid)) continue;
            std::error_code removeCode;
            // remove returns false without an error when the file had already vanished, so the
            // list holds only what this call deleted.
            if (fs::remove(item->path(), removeCode) && !removeCode) removed.push_back(path);
        }
    } catch (const std::exception&) {
        // A name the OS cannot convert, memory: what was removed so far stands.
    }
    return removed;
}

std::vector<std::string> RemoveStaleTemporaryFilesBeside(const std::string& path) {
    const size_t slash = path.find_last_of(fs::path::preferred_separator == '\\' ? "\\/:" : "/");
    if (slash == std::string::npos) return RemoveStaleTemporaryFiles(".");
    // The separator stays on, so "/a" searches "/" and not an empty folder, which would mean the
    // current one.
    return RemoveStaleTemporaryFiles(path.substr(0, slash + 1));
}

}  // namespace zelvar::host
