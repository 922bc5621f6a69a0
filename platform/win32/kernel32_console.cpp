// kernel32 console output: the standard handles and WriteConsoleA. The console here is the
// terminal (or whatever the standard streams lead to), which reads UTF-8, so text in the ANSI
// code page (932) is converted on its way out, as a Windows console shows it in its own.
#include <cerrno>
#include <string>
#include <unistd.h>

#include <windows.h>

#include "kernel32_internal.h"
#include "user32_internal.h"

HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
    // The standard streams live as long as the process; their handles are never freed.
    static KernelObject streams[3] = {
        {KernelObjectType::File, true, 0, 0, false, 0},
        {KernelObjectType::File, true, 1, 0, false, 0},
        {KernelObjectType::File, true, 2, 0, false, 0},
    };
    switch (nStdHandle) {
    case STD_INPUT_HANDLE:
        return &streams[0];
    case STD_OUTPUT_HANDLE:
        return &streams[1];
    case STD_ERROR_HANDLE:
        return &streams[2];
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL WINAPI WriteConsoleA(HANDLE hConsoleOutput, const void* lpBuffer, DWORD nNumberOfCharsToWrite,
                          LPDWORD lpNumberOfCharsWritten, LPVOID /*lpReserved*/) {
    if (lpNumberOfCharsWritten != nullptr) *lpNumberOfCharsWritten = 0;
    KernelObject* stream = KernelObjectFromHandle(hConsoleOutput, KernelObjectType::File);
    if (stream == nullptr || (lpBuffer == nullptr && nNumberOfCharsToWrite > 0)) {
        SetLastError(stream == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string text = bw::user32::AnsiToUtf8(
        std::string(static_cast<const char*>(lpBuffer), nNumberOfCharsToWrite).c_str());
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = write(stream->Fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        done += size_t(put);
    }
    if (lpNumberOfCharsWritten != nullptr) *lpNumberOfCharsWritten = nNumberOfCharsToWrite;
    return TRUE;
}
