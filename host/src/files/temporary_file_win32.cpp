/*
 * Answers the process, machine and file questions of the temporary-file code through the Windows
 * API, and creates the temporary file itself. CreateTemporaryBeside adds random characters to
 * TemporaryPathPrefix and tries new names until one can be created exclusively.
 */
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <sys/stat.h>

#include "zelvar/host/temporary_file.h"

namespace zelvar::host {

uint64_t CurrentProcessId() { return GetCurrentProcessId(); }

bool ProcessIsGone(uint64_t pid) {
    // Process ids are 32-bit here; a larger one would be cut by the cast and could name some other
    // process. False means the file is kept.
    if (pid == 0 || pid > 0xFFFFFFFFull) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // No such process; access denied (another user's) counts as running.
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    // An ended process whose object someone still holds.
    const DWORD state = WaitForSingleObject(process, 0);
    CloseHandle(process);
    return state == WAIT_OBJECT_0;
}

std::string MachineName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // In: the room in the buffer. Out: the length without the final zero.
    DWORD size = sizeof(name);
    if (!GetComputerNameA(name, &size)) return {};
    return std::string(name, size);
}

bool IsOwnRegularFile(const std::string& path) {
    // The user's profile is the user's own; a file of someone else's that the
    // user may not delete stays all the same.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // Reparse points include symbolic links and junctions, which are not to be taken for plain
    // files.
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

FILE* CreateTemporaryBeside(const std::string& path, std::string* created, std::string* error) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string prefix = TemporaryPathPrefix(path);
    // This only spreads the names; it is _O_EXCL below that makes the file a new one.
    uint64_t seed = GetTickCount64() * 6364136223846793005ull ^ (CurrentProcessId() << 20) ^
                    reinterpret_cast<uintptr_t>(&seed);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (size_t i = 0; i < kTemporaryRandomLength; ++i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            // The low bits of such a generator repeat after short periods, so higher ones are
            // used. The alphabet must stay within IsTemporaryRandomCharacter, or cleanup would not
            // recognise the name.
            name += kAlphabet[(seed >> 33) % (sizeof(kAlphabet) - 1)];
        }
        const int fd = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            // Only a taken name is worth another try, and the seed has moved on by then. Other
            // errors would repeat.
            if (errno == EEXIST) continue;
            *error = "cannot write " + path + ": " + strerror(errno);
            return nullptr;
        }
        FILE* file = _fdopen(fd, "wb");
        if (file == nullptr) {
            *error = "cannot write " + path + ": " + strerror(errno);
            // Closed before the delete, since Windows refuses to delete a file that is open this
            // way.
            _close(fd);
            DeleteFileA(name.c_str());
            return nullptr;
        }
        *created = name;
        // The stream now owns the descriptor, and the caller owns the stream and the file named in
        // created.
        return file;
    }
    *error = "cannot write " + path + ": no free temporary name beside it";
    return nullptr;
}

}  // namespace zelvar::host
