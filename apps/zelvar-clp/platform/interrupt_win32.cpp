#include <windows.h>

#include "interrupt.h"

#include "clp_namespace.h"

namespace zelvar::clp {

namespace {

// Runs on a thread of its own: the main flow sees the request at the port's next read or write.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    OnInterruptRequest(event == CTRL_C_EVENT ? 130 : 143);
    return TRUE;
}

void Write(const char* text, DWORD size) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, size, &written, nullptr);
}

}  // namespace

void InstallInterruptHandler() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

void SayNow(const char* text) {
    const char* start = text;
    for (const char* c = text;; ++c) {
        if (*c != '\n' && *c != '\0') continue;
        Write(start, static_cast<DWORD>(c - start));
        if (*c == '\0') return;
        Write("\r\n", 2);
        start = c + 1;
    }
}

void RemoveFileNow(const char* path) { DeleteFileA(path); }

void ExitNow(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace zelvar::clp
