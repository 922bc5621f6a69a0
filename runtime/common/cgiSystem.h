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

// Reads the compiler location from the registry and the environment (part of cgiInit).
void cgiInitCompilerPath();
// Puts the compiler-path state back to how the process starts: "cgc", unlocked, default.
// The runtime never does this itself; it lets a test start from a clean state.
void cgiResetCompilerPath();
