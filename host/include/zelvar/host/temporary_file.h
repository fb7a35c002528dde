// The temporary files the tool writes beside a target before renaming them
// over it (output_file.h): the output of -o and save, and cache entries.
// Each is named
//
//   .NAME.zelvar-tmp-HOST-PID-XXXXXX
//
// NAME the target's file name (its first 40 bytes, so that the path stays
// within Windows' 260 characters where the target's does), HOST this
// machine's name (its first 32 letters, digits, '.' and '-'), PID the id of the process writing it,
// XXXXXX six random letters and digits. An interruption removes the file on
// the way out; a forced end (SIGKILL, a crash, a power cut) leaves it. So a
// later write into the same folder removes the files of this form whose
// maker is gone: made on this machine, by a process that no longer runs, a
// regular file (not a link) and, on POSIX, the user's own. Nothing else is
// removed: not a name of another form (an older version's ".NAME.XXXXXX"),
// not one of another machine sharing the folder, not one whose process runs
// or cannot be told gone.
#ifndef ZELVAR_HOST_TEMPORARY_FILE_H
#define ZELVAR_HOST_TEMPORARY_FILE_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace zelvar::host {

// What a temporary file's name says.
struct TemporaryName {
    std::string target;  // NAME, as far as the name keeps it
    std::string host;
    uint64_t pid = 0;
};

// The name's parts; false for any name not of the form above.
bool ParseTemporaryName(const std::string& fileName, TemporaryName* parts);

// This machine's name as temporary names carry it.
std::string TemporaryHostName();

// A new, empty temporary file beside path (in its folder) for writing, with
// the permissions path has or a new file would get; null with *error on
// failure, among them a path the user may not write (which a rename would
// replace all the same).
FILE* CreateTemporaryBeside(const std::string& path, std::string* created, std::string* error);

// Removes the temporary files in folder that a process now gone left
// behind; gives the paths removed. Errors leave the file where it is.
std::vector<std::string> RemoveStaleTemporaryFiles(const std::string& folder);
// The same in the folder of path (a file's path).
std::vector<std::string> RemoveStaleTemporaryFilesBeside(const std::string& path);

// The path of a temporary file for path up to its six random characters:
// "FOLDER/.NAME.zelvar-tmp-HOST-PID-".
std::string TemporaryPathPrefix(const std::string& path);
// The random characters' count and alphabet.
inline constexpr size_t kTemporaryRandomLength = 6;
bool IsTemporaryRandomCharacter(char c);

// The OS's part (temporary_file_posix.cpp, temporary_file_win32.cpp).
uint64_t CurrentProcessId();
// The machine's name as the OS gives it; empty when it gives none.
std::string MachineName();
// True only when no process of that id runs on this machine now; false
// when one runs, or it cannot be told.
bool ProcessIsGone(uint64_t pid);
// Whether the file at path is a regular file (a link is not) that this
// user's run may remove as its own.
bool IsOwnRegularFile(const std::string& path);

}  // namespace zelvar::host

#endif
