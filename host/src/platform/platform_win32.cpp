/*
 * Windows side of the same platform layer, built on the ANSI Win32 calls and the C runtime. Two
 * error channels run side by side: Win32 calls report through GetLastError, runtime calls through
 * errno, and each function must read the one its call sets. Files are classified by their
 * attributes first and, where those do not settle it, by opening a handle and asking for its type.
 */
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <system_error>

#include "zelvar/host/platform.h"

namespace zelvar::host {

void* OpenModule(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr && error != nullptr) {
        // Read at once, because building the message may itself make calls that change the last
        // error.
        const DWORD code = GetLastError();
        *error = "LoadLibrary error " + std::to_string(code);
        if (code == ERROR_BAD_EXE_FORMAT) {
            *error += ": not a library a " + std::string(sizeof(void*) == 8 ? "64" : "32") +
                      "-bit program can load (built for the other Windows architecture, or no library at all)";
        } else if (code == ERROR_MOD_NOT_FOUND) {
            *error += ": not found (the file, or a library it needs)";
        }
    }
    return reinterpret_cast<void*>(module);
}

void* FindModuleSymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void CloseModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

std::string ProgramDirectory() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A result equal to the buffer size means the path was cut, so the current folder stands in
    // for it.
    if (length == 0 || length >= MAX_PATH) return ".\\";
    const std::string text(path, length);
    return text.substr(0, text.find_last_of("\\/") + 1);
}

char PathListSeparator() { return ';'; }
char PathSeparator() { return '\\'; }

bool FileExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool GetEnvironment(const char* name, std::string* value) {
    // With no buffer the call returns the size including the terminator, while the second call
    // returns the length without it: "abc" gives 4, then 3.
    const DWORD needed = GetEnvironmentVariableA(name, nullptr, 0);
    if (needed == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        value->clear();  // set, but empty
        return true;
    }
    std::string text(needed, '\0');
    const DWORD length = GetEnvironmentVariableA(name, &text[0], needed);
    // The value grew between the two calls, so the buffer does not hold it.
    if (length >= needed) return false;
    text.resize(length);
    *value = text;
    return true;
}

// The process environment block is what the driver reads (GetEnvironmentVariableW).
void SetEnvironment(const char* name, const char* value) { SetEnvironmentVariableA(name, value); }

// A null value removes the variable, whereas an empty string is a value to GetEnvironment.
void UnsetEnvironment(const char* name) { SetEnvironmentVariableA(name, nullptr); }

void SetStdoutBinary() {
    // Text still in the buffer must go out under the old mode before the translation of line ends
    // stops.
    fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

FileKind KindOfFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Devices (NUL, COM1) have no attributes but open.
        HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
        if (handle == INVALID_HANDLE_VALUE) return FileKind::kMissing;
        // Access 0 in the open above asks for neither reading nor writing, just enough to query
        // the type.
        const DWORD type = GetFileType(handle);
        CloseHandle(handle);
        return type == FILE_TYPE_DISK ? FileKind::kRegular : FileKind::kOther;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::kFolder;
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    // The attributes proved that the name exists, so a file that cannot be opened, for example
    // through a sharing conflict, still counts as regular.
    if (handle == INVALID_HANDLE_VALUE) return FileKind::kRegular;
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    return type == FILE_TYPE_DISK ? FileKind::kRegular : FileKind::kOther;
}

FILE* OpenRegularFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // Reparse points include symbolic links, which are refused here as O_NOFOLLOW does on the
    // POSIX side.
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return nullptr;
    }
    return fopen(path.c_str(), "rb");
}

bool CreatePrivateFolder(const std::string& path, std::string* error) {
    // A folder under the user's profile is the user's own already.
    std::error_code code;
    // The return value is false for a folder that already exists, so success is judged by the
    // error code alone. The overload with a code also reports failures without throwing.
    std::filesystem::create_directories(path, code);
    if (code) {
        *error = "cannot create " + path + ": " + code.message();
        return false;
    }
    return true;
}

std::string ResolvedPath(const std::string& path) { return path; }

FILE* OpenForWritingAsItIs(const std::string& path, std::string* error) {
    // No _O_CREAT and no _O_TRUNC: the file must exist and keeps its content. _O_BINARY stops "\n"
    // from becoming "\r\n".
    const int fd = _open(path.c_str(), _O_WRONLY | _O_BINARY);
    FILE* file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        *error = "cannot write " + path + ": " + strerror(errno);
        // The descriptor is still ours when _fdopen failed.
        if (fd >= 0) _close(fd);
    }
    return file;
}

bool ReplaceFileWith(const std::string& from, const std::string& to, std::string* error) {
    // MOVEFILE_COPY_ALLOWED is not given, so a move to another volume fails instead of turning
    // into a copy.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    // Saved before FormatMessageA, which can set a last error of its own.
    const DWORD code = GetLastError();
    char text[256];
    // IGNORE_INSERTS leaves placeholders such as %1 as text, since no arguments are passed. System
    // messages end in a line break, which the loop below trims; with no message left the bare
    // number is shown.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                  sizeof(text), nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) --length;
    *error = "cannot replace " + to + ": " + (length > 0 ? std::string(text, length) : "error " + std::to_string(code));
    return false;
}

// Covers runtime calls such as fopen; a failed Win32 call does not set errno.
std::string LastErrorText() { return strerror(errno); }

}  // namespace zelvar::host
