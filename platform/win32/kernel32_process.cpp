// kernel32 processes: CreateProcessA over posix_spawn (never a shell), waiting and exit codes.
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <windows.h>

#include "kernel32_internal.h"

extern char** environ;

// Thread handles exist only to be closed: the stand-in has no thread objects, and one shared
// pseudo handle stands for every child's main thread.
static KernelObject MainThreadOfChild{KernelObjectType::Thread, true, -1, 0, false, 0};

static bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::vector<std::string> SplitCommandLine(const char* commandLine) {
    std::vector<std::string> args;
    if (commandLine == nullptr) return args;
    const char* p = commandLine;
    while (IsBlank(*p))
        p++;
    if (*p == '\0') return args;

    // The program name: quotes group it, backslashes are plain characters in it.
    std::string program;
    if (*p == '"') {
        p++;
        while (*p != '\0' && *p != '"')
            program += *p++;
        if (*p == '"') p++;
    } else {
        while (*p != '\0' && !IsBlank(*p))
            program += *p++;
    }
    args.push_back(program);

    for (;;) {
        while (IsBlank(*p))
            p++;
        if (*p == '\0') break;
        std::string arg;
        bool quoted = false;
        for (;;) {
            size_t backslashes = 0;
            while (*p == '\\') {
                backslashes++;
                p++;
            }
            if (*p == '"') {
                // 2n backslashes and a quote: n backslashes, and the quote opens or closes;
                // 2n+1: n backslashes and a literal quote.
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                    p++;
                } else if (quoted && p[1] == '"') {
                    arg += '"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    p++;
                }
                continue;
            }
            arg.append(backslashes, '\\');
            if (*p == '\0' || (!quoted && IsBlank(*p))) break;
            arg += *p++;
        }
        args.push_back(arg);
    }
    return args;
}

// 1 for a program that can be run, 0 for a regular file that cannot (not executable), -1 for none.
static int ProgramFileState(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return access(path.c_str(), X_OK) == 0 ? 1 : 0;
}

static bool EndsWithExe(const std::string& name) {
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0;
}

// Windows assumes ".exe" for a name without one; programs here carry none, so "cgc.exe"
// must find "cgc" and "cgc" must find "cgc.exe".
static std::vector<std::string> NameCandidates(const std::string& name) {
    std::vector<std::string> names{name};
    if (EndsWithExe(name))
        names.push_back(name.substr(0, name.size() - 4));
    else
        names.push_back(name + ".exe");
    return names;
}

// A name with a folder is taken as it stands; a bare name is looked for where Windows looks:
// the executable's own folder, the working folder, then every folder of PATH.
std::string FindProgram(const std::string& name, bool search, int* error) {
    int why = ENOENT;
    std::vector<std::string> names = NameCandidates(name);
    std::vector<std::string> folders;
    if (!search || name.find('/') != std::string::npos) {
        folders.push_back("");
    } else {
        std::string own = ExecutableFolder();
        if (!own.empty()) folders.push_back(own == "/" ? own : own + "/");
        folders.push_back("./");
        if (const char* path = getenv("PATH")) {
            const char* start = path;
            for (;;) {
                const char* end = strchr(start, ':');
                std::string folder(start, end ? (size_t)(end - start) : strlen(start));
                folders.push_back(folder.empty() ? "./" : folder == "/" ? folder : folder + "/");
                if (end == nullptr) break;
                start = end + 1;
            }
        }
    }
    for (const std::string& folder : folders)
        for (const std::string& candidate : names) {
            const int state = ProgramFileState(folder + candidate);
            if (state > 0) return folder + candidate;
            if (state == 0) why = EACCES;
        }
    if (error) *error = why;
    return std::string();
}

// A Windows environment block: "NAME=value" strings, each terminated, ending with an empty one.
static std::vector<std::string> EnvironmentFromBlock(const char* block) {
    std::vector<std::string> entries;
    for (const char* p = block; *p != '\0'; p += strlen(p) + 1)
        entries.emplace_back(p);
    return entries;
}

BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES /*lpProcessAttributes*/,
                           LPSECURITY_ATTRIBUTES /*lpThreadAttributes*/, BOOL /*bInheritHandles*/,
                           DWORD /*dwCreationFlags*/, LPVOID lpEnvironment,
                           LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation) {
    // Console and window flags have no meaning here: the child shares the parent's terminal
    // and standard streams, and inherits every descriptor not marked close-on-exec, which is
    // what inheriting handles means on Windows.
    if (lpProcessInformation == nullptr ||
        (lpApplicationName == nullptr && lpCommandLine == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> args =
        SplitCommandLine(lpCommandLine != nullptr ? lpCommandLine : lpApplicationName);
    if (args.empty() || (lpApplicationName == nullptr && args[0].empty())) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string program = lpApplicationName != nullptr ? FindProgram(lpApplicationName, false)
                                                       : FindProgram(args[0], true);
    if (program.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }

    // Windows finds the program from the parent's folder; the child changes folder before
    // the program is loaded, so a relative name must not depend on that.
    if (lpCurrentDirectory != nullptr && program[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) != nullptr) program = std::string(cwd) + "/" + program;
    }

    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    std::vector<char*> envp;
    char** env = environ;
    if (lpEnvironment != nullptr) {
        environment = EnvironmentFromBlock(static_cast<const char*>(lpEnvironment));
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        env = envp.data();
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (lpCurrentDirectory != nullptr)
        posix_spawn_file_actions_addchdir_np(&actions, lpCurrentDirectory);
    if (lpStartupInfo != nullptr && (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES) != 0) {
        HANDLE streams[3] = {lpStartupInfo->hStdInput, lpStartupInfo->hStdOutput,
                             lpStartupInfo->hStdError};
        for (int fd = 0; fd < 3; fd++)
            if (KernelObject* file = KernelObjectFromHandle(streams[fd], KernelObjectType::File))
                posix_spawn_file_actions_adddup2(&actions, file->Fd, fd);
    }

    pid_t pid = 0;
    int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        SetLastError(error == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return FALSE;
    }

    lpProcessInformation->hProcess =
        new KernelObject{KernelObjectType::Process, false, -1, pid, false, 0};
    lpProcessInformation->hThread = &MainThreadOfChild;
    lpProcessInformation->dwProcessId = (DWORD)pid;
    lpProcessInformation->dwThreadId = (DWORD)pid;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// A child ended by a signal has no exit code of its own; it reports 128 plus the signal
// number, as POSIX shells do, which is never 0.
static void RecordStatus(KernelObject* process, int status) {
    process->Exited = true;
    if (WIFEXITED(status))
        process->ExitCode = (DWORD)WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        process->ExitCode = 128u + (DWORD)WTERMSIG(status);
    else
        process->ExitCode = 1;
}

// Returns 1 when the child has ended, 0 when it still runs, -1 when it cannot be waited for.
static int PollChild(KernelObject* process, bool block) {
    if (process->Exited) return 1;
    for (;;) {
        int status = 0;
        pid_t got = waitpid(process->Pid, &status, block ? 0 : WNOHANG);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) return 0;
        RecordStatus(process, status);
        return 1;
    }
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    KernelObject* process = KernelObjectFromHandle(hHandle, KernelObjectType::Process);
    if (process == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (dwMilliseconds == INFINITE) {
        if (PollChild(process, true) < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        return WAIT_OBJECT_0;
    }
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int state = PollChild(process, false);
        if (state < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (state > 0) return WAIT_OBJECT_0;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long elapsed =
            (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
        if (elapsed >= (long long)dwMilliseconds) return WAIT_TIMEOUT;
        Sleep(1);
    }
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    KernelObject* process = KernelObjectFromHandle(hProcess, KernelObjectType::Process);
    if (process == nullptr || lpExitCode == nullptr) {
        SetLastError(process == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int state = PollChild(process, false);
    if (state < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpExitCode = state > 0 ? process->ExitCode : STILL_ACTIVE;
    return TRUE;
}
