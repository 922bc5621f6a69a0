// Kernel objects of the kernel32 stand-in: what a HANDLE points to.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include <windows.h>

enum class KernelObjectType { File, Process, Thread };

struct KernelObject {
    KernelObjectType Type;
    // Objects that live for the whole process (the pseudo thread handle) are never freed.
    bool Static;
    int Fd;         // File
    pid_t Pid;      // Process
    bool Exited;    // Process: reaped, ExitCode valid
    DWORD ExitCode; // Process
};

KernelObject* KernelObjectFromHandle(HANDLE handle, KernelObjectType type);

// Splits a command line the way the Windows C runtime builds argv: the program name runs to
// the next blank, or between quotes without escapes; the arguments follow the quote and
// backslash rules.
std::vector<std::string> SplitCommandLine(const char* commandLine);

// The folder of the running executable, without a trailing '/'; empty when unknown.
std::string ExecutableFolder();

// The program a command line names, found as CreateProcessA finds it: a name with a folder (or
// any name, when search is false) as it stands, a bare name beside the running executable, in
// the working folder, then along PATH; "cgc.exe" also finds "cgc" and "cgc" also finds
// "cgc.exe". Empty when there is none, with ENOENT in error, or EACCES when a file was found that
// cannot be run.
std::string FindProgram(const std::string& name, bool search, int* error = nullptr);
