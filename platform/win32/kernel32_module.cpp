// kernel32 modules, startup information and sleeping.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include <windows.h>

#include "kernel32_internal.h"

// The one module of the process, the executable, has an address as its handle on Windows;
// any fixed non-null value serves here.
static char ExecutableModule;

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    if (lpModuleName == nullptr) return reinterpret_cast<HMODULE>(&ExecutableModule);
    // No libraries are loaded by name here.
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

static std::string ExecutablePath() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t len = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (len < 0) return std::string();
        if ((size_t)len < buffer.size()) return std::string(buffer.data(), (size_t)len);
        buffer.resize(buffer.size() * 2);
    }
}

std::string ExecutableFolder() {
    std::string path = ExecutablePath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash == 0 ? 1 : slash);
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    if (hModule != nullptr && hModule != reinterpret_cast<HMODULE>(&ExecutableModule)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::string path = ExecutablePath();
    if (path.empty() || lpFilename == nullptr || nSize == 0) {
        SetLastError(path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // As on Windows: a name that does not fit is cut, still terminated, and the result is
    // the buffer size with ERROR_INSUFFICIENT_BUFFER.
    if (path.size() >= nSize) {
        memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    memcpy(lpFilename, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return (DWORD)path.size();
}

void WINAPI GetStartupInfoA(LPSTARTUPINFOA lpStartupInfo) {
    if (lpStartupInfo == nullptr) return;
    memset(lpStartupInfo, 0, sizeof *lpStartupInfo);
    lpStartupInfo->cb = sizeof *lpStartupInfo;
    lpStartupInfo->wShowWindow = 1; // SW_SHOWNORMAL
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    timespec remaining{(time_t)(dwMilliseconds / 1000), (long)(dwMilliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}
