// The compile failure report: the message and the compiler's listing, shown in the viewer.
#include <cstdio>
#include <cstring>
#include <string>

#include <windows.h>

#include "shaderbind/ShaderSystem.h"

namespace {

constexpr char kSeparator = '/';
// The text viewer built with the program, beside its executable.
constexpr const char* kViewerName = "viewer";

std::string ViewerPath() {
    char path[MAX_PATH];
    memset(path, 0, sizeof path);
    GetModuleFileNameA(GetModuleHandleA(nullptr), path, sizeof path - 1);
    std::string folder = path;
    const size_t last = folder.rfind(kSeparator);
    if (last == std::string::npos) return kViewerName;
    return folder.substr(0, last + 1) + kViewerName;
}

// Quotes one argument so that the Windows command-line rules give it back unchanged: quotes are
// escaped, and backslashes are doubled where a quote follows them.
std::string QuoteArgument(const std::string& argument) {
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

bool WriteReport(const char* fileName, const std::string& text) {
    // Text mode: on this platform every newline is written as the single line feed that its
    // text files use.
    FILE* file = fopen(fileName, "w");
    if (file == nullptr) return false;
    const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    return fclose(file) == 0 && written;
}

// Runs the viewer on the file, as its own process and never through a command interpreter,
// and waits until the user has closed it. False when it could not be started.
bool RunViewer(const char* fileName) {
    const std::string viewer = ViewerPath();
    // The program name is taken from the first argument, which Windows rules do not unquote
    // any further; a path holding a quote travels under the bare name instead.
    std::string commandLine =
        (viewer.find('"') == std::string::npos ? "\"" + viewer + "\"" : kViewerName) +
        std::string(" ") + QuoteArgument(fileName);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof process);
    if (!CreateProcessA(viewer.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        // What the command interpreter would have said about a missing program.
        fprintf(stderr, "'%s' could not be started.\n", viewer.c_str());
        return false;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return true;
}

// Without a viewer the report would be lost with the file: the console gets it instead.
void WriteToConsole(const std::string& text) {
    fflush(stderr);
    DWORD written = 0;
    WriteConsoleA(GetStdHandle(STD_ERROR_HANDLE), text.data(), DWORD(text.size()), &written,
                  nullptr);
}

} // namespace

void ShaderSystem::ShowFailure(const char* message, const char* listing) {
    std::string text = message != nullptr ? message : "";
    text += listing != nullptr ? listing : "*** NO LISTING ***\n";
    // The application's own text for a missing listing blames the compiler's location; the
    // cause says what did happen.
    const std::string& cause = GetFailureCause();
    if (!cause.empty()) {
        if (text.empty() || text.back() != '\n') text += '\n';
        text += cause + "\n";
    }

    // The name is chosen and the empty file created in one step, so nothing can take its place
    // between the two.
    char folder[MAX_PATH];
    char fileName[MAX_PATH];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length >= sizeof folder) return;
    if (GetTempFileNameA(folder, "cgr", 0, fileName) == 0) return;

    if (WriteReport(fileName, text) && !RunViewer(fileName)) WriteToConsole(text);
    remove(fileName);
}
