// kernel32 files, the last-error value and temporary names, over POSIX file descriptors.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <windows.h>

#include "kernel32_internal.h"

// Implements Win32-style file calls over POSIX descriptors and keeps a last-error value per
// thread, so one thread's failure does not overwrite another's. CreateFileA wraps a descriptor in
// a heap KernelObject and returns its address as the handle. ReadFile, WriteFile and GetFileSize
// turn the handle back into the object through KernelObjectFromHandle, and CloseHandle closes the
// descriptor and frees the object. Failed system calls mostly pass errno through ErrorFromErrno,
// which must happen before another call can change errno. The temporary-name functions return
// paths as text and hand out no handles.
static thread_local DWORD LastError = ERROR_SUCCESS;

DWORD WINAPI GetLastError(void) {
    return LastError;
}
void WINAPI SetLastError(DWORD dwErrCode) {
    LastError = dwErrCode;
}

// Several errno values share one Windows code, so the mapping cannot be reversed; anything
// unlisted becomes ERROR_INVALID_PARAMETER.
static DWORD ErrorFromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

// The handle is the object's own address, so it must point to an object that still exists: Type is
// read through it. A handle of another type gives null, which callers report as
// ERROR_INVALID_HANDLE.
KernelObject* KernelObjectFromHandle(HANDLE handle, KernelObjectType type) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    KernelObject* object = static_cast<KernelObject*>(handle);
    return object->Type == type ? object : nullptr;
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                          LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/,
                          DWORD dwCreationDisposition, DWORD /*dwFlagsAndAttributes*/,
                          HANDLE /*hTemplateFile*/) {
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Close-on-exec keeps the descriptor from leaking into programs this process starts.
    int flags = O_CLOEXEC;
    bool read = (dwDesiredAccess & GENERIC_READ) != 0;
    bool write = (dwDesiredAccess & GENERIC_WRITE) != 0;
    // POSIX has no open mode without access, so a request for neither reading nor writing opens
    // read-only.
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (dwCreationDisposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags |= O_TRUNC;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    int fd = open(lpFileName, flags, 0666);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    // Windows opens no folders through CreateFileA without backup semantics.
    struct stat info;
    // POSIX lets a folder be opened read-only, so it can only be turned away after open succeeds.
    // Opening one for writing fails earlier with EISDIR, which maps to the same
    // ERROR_ACCESS_DENIED.
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // The caller owns this object until CloseHandle. The false marks it as not static, which is
    // what allows CloseHandle to delete it.
    KernelObject* object = new KernelObject{KernelObjectType::File, false, fd, 0, false, 0};
    SetLastError(ERROR_SUCCESS);
    return object;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED /*lpOverlapped*/) {
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
    KernelObject* file = KernelObjectFromHandle(hFile, KernelObjectType::File);
    // A null buffer is accepted when zero bytes are asked for; the loop then never runs and the
    // call succeeds with a count of 0.
    if (file == nullptr || (lpBuffer == nullptr && nNumberOfBytesToRead > 0)) {
        SetLastError(file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD total = 0;
    // One read may return less than asked, for instance from a pipe, so it repeats until the
    // request is filled or the data ends. Asking for 16 bytes of a 10-byte file gets 10, then 0,
    // and returns TRUE with a count of 10.
    while (total < nNumberOfBytesToRead) {
        ssize_t got =
            read(file->Fd, static_cast<char*>(lpBuffer) + total, nNumberOfBytesToRead - total);
        // A signal interrupted the call before any data moved, so the same read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            SetLastError(ErrorFromErrno(errno));
            return FALSE;
        }
        if (got == 0) break;
        total += (DWORD)got;
    }
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = total;
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED /*lpOverlapped*/) {
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    KernelObject* file = KernelObjectFromHandle(hFile, KernelObjectType::File);
    if (file == nullptr || (lpBuffer == nullptr && nNumberOfBytesToWrite > 0)) {
        SetLastError(file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD total = 0;
    while (total < nNumberOfBytesToWrite) {
        ssize_t put = write(file->Fd, static_cast<const char*>(lpBuffer) + total,
                            nNumberOfBytesToWrite - total);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            SetLastError(ErrorFromErrno(errno));
            // Bytes from earlier rounds have already been written, so the caller learns how many
            // went out before the failure.
            if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = total;
            return FALSE;
        }
        total += (DWORD)put;
    }
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = total;
    return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    KernelObject* file = KernelObjectFromHandle(hFile, KernelObjectType::File);
    struct stat info;
    if (file == nullptr || fstat(file->Fd, &info) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    uint64_t size = (uint64_t)info.st_size;
    // A file of 4294967301 bytes gives a high word of 1 and a returned low word of 5.
    if (lpFileSizeHigh != nullptr) *lpFileSizeHigh = (DWORD)(size >> 32);
    // Without the high word, a size whose low word is all ones reads as the failure value;
    // Windows callers tell them apart through GetLastError.
    SetLastError(ERROR_SUCCESS);
    return (DWORD)(size & 0xFFFFFFFFu);
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    if (hObject == nullptr || hObject == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    KernelObject* object = static_cast<KernelObject*>(hObject);
    // The standard stream objects from GetStdHandle have static storage, so deleting them would be
    // invalid; closing one succeeds and leaves its descriptor open.
    if (object->Static) return TRUE;
    if (object->Type == KernelObjectType::File) close(object->Fd);
    // A child that was never waited for stays a zombie until the process ends, as its
    // exit code would on Windows while a handle is open; nobody can ask for it any more.
    delete object;
    return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
    // The null test comes first, so errno is consulted only when unlink really ran.
    if (lpFileName == nullptr || unlink(lpFileName) != 0) {
        SetLastError(lpFileName == nullptr ? ERROR_INVALID_PARAMETER : ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

// The result counts the terminator only when the path was not copied. With TMPDIR unset the path
// is "/tmp/": a buffer of 6 or more receives it and 5 is returned, while a smaller or null one is
// left untouched and 6 is returned.
DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    const char* folder = getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0') folder = "/tmp";
    std::string path = folder;
    if (path.back() != '/') path += '/';
    if (path.size() + 1 > nBufferLength || lpBuffer == nullptr) return (DWORD)(path.size() + 1);
    memcpy(lpBuffer, path.c_str(), path.size() + 1);
    return (DWORD)path.size();
}

UINT WINAPI GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                             LPSTR lpTempFileName) {
    if (lpPathName == nullptr || lpTempFileName == nullptr || *lpPathName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string name = lpPathName;
    if (name.back() != '/') name += '/';
    // Windows uses only the first three characters of the prefix.
    if (lpPrefixString != nullptr) name.append(lpPrefixString, strnlen(lpPrefixString, 3));
    // With a number from the caller, the name is only built: no file is created and none is looked
    // for. 0x1A2B gives a name ending in "1A2B.tmp".
    if (uUnique != 0) {
        char number[16];
        snprintf(number, sizeof number, "%X.tmp", uUnique & 0xFFFF);
        name += number;
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        memcpy(lpTempFileName, name.c_str(), name.size() + 1);
        return uUnique;
    }
    // The name is chosen and the file made in one step, so no other process can slip a file
    // or a link in between.
    const size_t suffix = 4; // ".tmp"
    name += "XXXXXX.tmp";
    // The length must stay below MAX_PATH so that the terminator still fits in a caller's buffer
    // of MAX_PATH characters.
    if (name.size() >= MAX_PATH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // mkstemps overwrites the six X characters in place, so it needs a writable, terminated copy.
    // The suffix length tells it where they end.
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back('\0');
    int fd = mkstemps(pattern.data(), (int)suffix);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return 0;
    }
    // Only the descriptor is released; the empty file stays on disk to hold the name, and removing
    // it is left to the caller.
    close(fd);
    memcpy(lpTempFileName, pattern.data(), pattern.size());
    // The number Windows would have used: any non-zero value stands for success.
    UINT unique = 0;
    for (char c : std::string(pattern.data()))
        unique = unique * 31 + (unsigned char)c;
    // Zero means failure to the caller, so a hash that wraps round to 0 is returned as 1.
    return unique == 0 ? 1 : unique;
}
