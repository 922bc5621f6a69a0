// The operating-system side of the runtime: where the compiler is, how it is run, and the
// temporary files it works on.
#pragma once

#include <cstddef>

// Both flags and the path are process-wide; see cgiInit for when they are filled.
extern char cgiCompilerPath[1024];
extern bool cgiCompilerPathLocked;
extern bool cgiCompilerPathIsDefault;

int cgiSetCompilerPath(const char* path);
int cgiCompilerExists(const char* path);
const char* cgiRegistryGetString(const char* fullPath);
const char* cgiGetEnv(const char* name);
int cgiRunCommand(const char* commandLine);
int cgiTempFileName(char* ret);

// How the latest cgiRunCommand ended. The exit code alone cannot tell a crash from an exit
// with that code, nor a compiler that could not be started from one that failed; the failure
// report says which, so that a user is not sent looking for a compiler that exists.
enum cgiRunEnd {
    cgiRunNotMade,    // no run since the compile began (it failed before running anything)
    cgiRunNotStarted, // Value: the system's error number
    cgiRunExited,     // Value: the exit code
    cgiRunSignalled,  // Value: the signal that ended it
    cgiRunLost,       // it could not be waited for; Value: the system's error number
};
struct cgiRunResult {
    cgiRunEnd End;
    int Value;
};
extern cgiRunResult cgiLastRun;

// Reads the compiler location from the registry and the environment (part of cgiInit).
void cgiInitCompilerPath();
// Puts the compiler-path state back to how the process starts: "cgc", unlocked, default.
// The runtime never does this itself; it lets a test start from a clean state.
void cgiResetCompilerPath();
