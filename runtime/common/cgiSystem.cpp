// Where the compiler is and how it is run: the compiler-path state with its sources, the
// registry reader, the child process and the temporary file names.
#include "cgiSystem.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <windows.h>

#include "cg_internal.h"
#include "kernel32_internal.h"

#define CGI_MODULE "runtime/common/cgiSystem"

char cgiCompilerPath[1024] = "cgc";
bool cgiCompilerPathLocked = false;
bool cgiCompilerPathIsDefault = true;

static char RegistryValue[4096];

static void cgiStoreCompilerPath(const char* path) {
    // The last byte is never written, so the path stays terminated whatever its length.
    strncpy(cgiCompilerPath, path, sizeof cgiCompilerPath - 1);
    cgiCompilerPathIsDefault = false;
}

void cgiInitCompilerPath() {
    const char* value = cgiRegistryGetString(
        "\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Shader Toolkit\\Global\\cg\\CG_COMPILER_EXE");
    if (value != NULL) {
        cgiStoreCompilerPath(value);
        cgiCompilerPathLocked = true;
    }
    value = cgiGetEnv("CG_COMPILER_EXE");
    if (value != NULL) {
        cgiStoreCompilerPath(value);
        cgiCompilerPathLocked = true;
    }
}

void cgiResetCompilerPath() {
    memset(cgiCompilerPath, 0, sizeof cgiCompilerPath);
    strcpy(cgiCompilerPath, "cgc");
    cgiCompilerPathLocked = false;
    cgiCompilerPathIsDefault = true;
}

int cgiSetCompilerPath(const char* path) {
    cgiInit();
    if (cgiCompilerPathLocked) return 1;
    if (!cgiCompilerExists(path)) return 0;
    cgiStoreCompilerPath(path);
    return 1;
}

// Windows cannot open a folder as a file; POSIX fopen can, so a folder must not count.
static bool cgiOpensAsFile(const char* path) {
    FILE* fp = fopen(path, "r");
    if (fp == NULL) return false;
    struct stat info;
    bool regular = fstat(fileno(fp), &info) == 0 && S_ISREG(info.st_mode);
    fclose(fp);
    return regular;
}

int cgiCompilerExists(const char* path) {
    if (path == NULL) return 0;
    if (cgiOpensAsFile(path)) return 1;
    char name[4096];
    static const char* const Suffixes[] = {".exe", ".bat"};
    for (const char* suffix : Suffixes) {
        int len = snprintf(name, sizeof name, "%s%s", path, suffix);
        if (len > 0 && (size_t)len < sizeof name && cgiOpensAsFile(name)) return 1;
    }
    return 0;
}

struct cgiRegistryRoot {
    const char* Word;
    HKEY Key;
};

static const cgiRegistryRoot RegistryRoots[] = {
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKLM", HKEY_LOCAL_MACHINE},
    {"machine", HKEY_LOCAL_MACHINE},
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKCU", HKEY_CURRENT_USER},
    {"user", HKEY_CURRENT_USER},
    {"HKEY_USERS", HKEY_USERS},
    {"HKU", HKEY_USERS},
    {"users", HKEY_USERS},
    {"HKEY_ROOT", HKEY_CLASSES_ROOT},
    {"HKCR", HKEY_CLASSES_ROOT},
    {"root", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    {"HKCC", HKEY_CURRENT_CONFIG},
    {"config", HKEY_CURRENT_CONFIG},
    {NULL, NULL},
};

const char* cgiRegistryGetString(const char* variable) {
    CGI_CHECK(variable != NULL, "variable");
    char work[4096];
    strncpy(work, variable, sizeof work - 1);
    work[sizeof work - 1] = '\0';

    char* root = work;
    while (*root == '\\')
        root++;
    if (*root == '\0') return NULL;
    char* keyPath = strchr(root, '\\');
    if (keyPath == NULL) return NULL;
    *keyPath++ = '\0';
    if (*keyPath == '\0') return NULL;

    HKEY key = NULL;
    for (const cgiRegistryRoot* entry = RegistryRoots; entry->Word != NULL; entry++)
        if (strcmp(entry->Word, root) == 0) {
            key = entry->Key;
            break;
        }
    if (key == NULL) return NULL;

    LONG size = (LONG)sizeof RegistryValue;
    if (RegQueryValueA(key, keyPath, RegistryValue, &size) != ERROR_SUCCESS) return NULL;
    return RegistryValue;
}

const char* cgiGetEnv(const char* name) {
    return getenv(name);
}

cgiRunResult cgiLastRun = {cgiRunNotMade, 0};

// The compiler runs as a child that ends with this process, however this process ends: a
// program killed mid-compile (even with SIGKILL) leaves no compiler behind that writes into
// files nobody will read. The child asks for a signal at its parent's death, which a child
// made by CreateProcessA (posix_spawn) cannot, so it is made here; its command line is split
// and its program found as CreateProcessA would.
int cgiRunCommand(const char* cmd) {
    CGI_ASSERT(cmd != NULL);
    char commandLine[4096];
    strncpy(commandLine, cmd, sizeof commandLine - 1);
    commandLine[sizeof commandLine - 1] = '\0';
    cgiLastRun = {cgiRunNotStarted, ENOENT};

    std::vector<std::string> args = SplitCommandLine(commandLine);
    if (args.empty() || args[0].empty()) return -1;
    int findError = 0;
    const std::string program = FindProgram(args[0], true, &findError);
    if (program.empty()) {
        cgiLastRun = {cgiRunNotStarted, findError};
        return -1;
    }
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(NULL);

    // The child reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        cgiLastRun = {cgiRunNotStarted, errno};
        return -1;
    }
    const pid_t parent = getpid();
    // Between fork and exec the child only makes calls that are safe in a child of a process
    // with threads: everything it needs is prepared above.
    const pid_t child = fork();
    if (child == 0) {
        // The signal comes when the thread that made the child ends; that thread waits for
        // the child below, so it ends before the child only when the whole process does.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have ended before the signal was asked for.
        if (getppid() != parent) _exit(127);
        execv(program.c_str(), argv.data());
        int error = errno;
        ssize_t written = write(report[1], &error, sizeof error);
        (void)written;
        _exit(127);
    }
    int forkError = errno;
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        cgiLastRun = {cgiRunNotStarted, forkError};
        return -1;
    }
    int execError = 0;
    ssize_t got;
    do
        got = read(report[0], &execError, sizeof execError);
    while (got < 0 && errno == EINTR);
    close(report[0]);

    int status = 0;
    pid_t waited;
    do
        waited = waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != child) {
        cgiLastRun = {cgiRunLost, errno};
        return -1;
    }
    if (got == (ssize_t)sizeof execError) {
        cgiLastRun = {cgiRunNotStarted, execError};
        return -1;
    }
    if (WIFEXITED(status)) {
        cgiLastRun = {cgiRunExited, WEXITSTATUS(status)};
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        // A crash has no exit code of its own; like a shell, count it as 128 plus the signal,
        // which is never 0.
        cgiLastRun = {cgiRunSignalled, WTERMSIG(status)};
        return 128 + WTERMSIG(status);
    }
    cgiLastRun = {cgiRunLost, 0};
    return -1;
}

int cgiTempFileName(char* ret) {
    CGI_ASSERT(ret != NULL);
    ret[0] = '\0';
    char folder[4096];
    folder[0] = '\0';
    char name[MAX_PATH + 16];
    name[0] = '\0';
    GetTempPathA(sizeof folder, folder);
    GetTempFileNameA(folder, "cgtmp_", 0, name);
    // The caller's buffer holds 1024 bytes; a longer name cannot be handed out, and its
    // file, already made, must not stay behind.
    if (strlen(name) >= 1024) {
        remove(name);
        return 0;
    }
    strcpy(ret, name);
    return 0;
}
