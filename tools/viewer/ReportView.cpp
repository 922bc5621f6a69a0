/*
 * Shows a report file to the user by the best means at hand and falls back when one fails. The
 * file is read whole and converted to UTF-8, then the environment and the terminal decide between
 * editor, window and standard error. The editor works on a temporary copy that lives only until it
 * exits. If it cannot be run, the choice is made again without it, and standard error is the last
 * resort, so only an unreadable file makes the viewer fail.
 */
#include "ReportView.h"

#include "ReportLayout.h"
#include "ReportWindow.h"

#include <SDL.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bw::viewer {

std::string Cp932ToUtf8(const std::string& text) {
    bool ascii = true;
    for (unsigned char c : text)
        if (c >= 0x80) ascii = false;
    // Plain ASCII reads the same in both encodings, so iconv is not needed for it.
    if (ascii) return text;

    iconv_t cd = iconv_open("UTF-8", "CP932");
    // Without a converter the ASCII part is still readable, and each byte from 0x80 up becomes
    // '?'.
    if (cd == (iconv_t)-1) {
        std::string out;
        for (unsigned char c : text)
            out += c < 0x80 ? (char)c : '?';
        return out;
    }
    // iconv takes a pointer to non-const input, hence the copy. It advances src and srcLeft
    // itself, so each turn resumes where the last one stopped.
    std::string in = text;
    std::string out;
    char buffer[512];
    char* src = in.data();
    size_t srcLeft = in.size();
    while (srcLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        const size_t result = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buffer, (size_t)(dst - buffer));
        // E2BIG only means that the 512 byte buffer is full: its content has been appended and the
        // next turn goes on. On other errors src stands at the offending sequence.
        if (result == (size_t)-1 && errno != E2BIG) {
            // An invalid or cut-off sequence: one '?' for its first byte, then carry on.
            out += '?';
            ++src;
            --srcLeft;
            // Puts the converter back into its initial state before it reads on.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

std::string EditorCommand(const char* visual, const char* editor) {
    // A variable holding only blanks counts as unset, so the next one gets its turn.
    for (const char* command : {visual, editor})
        if (command != nullptr && !SplitCommand(command).empty()) return command;
    return std::string();
}

ViewMode ChooseMode(bool terminal, const std::string& editorCommand, bool display) {
    if (terminal && !SplitCommand(editorCommand).empty()) return ViewMode::Editor;
    if (display) return ViewMode::Desktop;
    return ViewMode::Stream;
}

std::vector<std::string> SplitCommand(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    for (char c : command) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// True means that the program ran, not that it succeeded: any exit code but 127 counts, and so
// does death by a signal. The program is searched for in PATH and inherits the terminal.
bool RunEditor(const std::vector<std::string>& command, const std::string& file) {
    if (command.empty()) return false;
    std::vector<std::string> args = command;
    args.push_back(file);
    // argv points into the strings of args, so args must be complete before the pointers are taken
    // and must outlive the spawn. The list ends with a null pointer.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // A signal can interrupt the wait while the editor is still running, so EINTR means wait
    // again.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    // posix_spawnp may report a program it could not run only through this exit code.
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

std::string WriteTemporaryCopy(const std::string& text) {
    const char* folder = getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0') folder = "/tmp";
    std::string pattern = std::string(folder) + "/brandwake-report-XXXXXX.txt";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemps replaces the X's in place, so it needs a writable, terminated buffer. The 4 is the
    // length of ".txt", which follows them.
    const int fd = mkstemps(name.data(), 4);
    if (fd < 0) return std::string();
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so done tracks what has gone out. On failure the
        // partial file is removed, and no caller sees a truncated copy.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            unlink(name.data());
            return std::string();
        }
        done += (size_t)n;
    }
    // Some write errors only surface at close, so a failure here also discards the file.
    if (close(fd) != 0) {
        unlink(name.data());
        return std::string();
    }
    return name.data();
}

bool ShowDesktop(const std::string& title, const std::string& text) {
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title.c_str(), text.c_str(),
                                    nullptr) == 0;
}

namespace {

// Appends to text rather than replacing it. fread returns 0 at the end and on an error alike;
// ferror tells them apart.
bool ReadFile(const char* path, std::string* text) {
    FILE* file = fopen(path, "rb");
    if (file == nullptr) return false;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        text->append(buffer, n);
    const bool ok = ferror(file) == 0;
    fclose(file);
    return ok;
}

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

} // namespace

int ViewReport(const char* path) {
    std::string text;
    if (!ReadFile(path, &text)) {
        fprintf(stderr, "viewer: cannot read \"%s\": %s\n", path, strerror(errno));
        return 1;
    }
    const std::string utf8 = Cp932ToUtf8(text);
    const std::string editor = EditorCommand(getenv("VISUAL"), getenv("EDITOR"));
    // A headless run must never wait for a user: no editor, no window.
    const char* headless = getenv("BRANDWAKE_HEADLESS");
    // Any non-empty value means headless, even "0". The editor needs both standard input and
    // output on a terminal, so redirecting either one rules it out.
    ViewMode mode =
        headless != nullptr && *headless != '\0'
            ? ViewMode::Stream
            : ChooseMode(isatty(STDIN_FILENO) && isatty(STDOUT_FILENO), editor, HasDisplay());

    if (mode == ViewMode::Editor) {
        // The editor gets a UTF-8 copy; the report itself stays as it was written.
        const std::string copy = WriteTemporaryCopy(utf8);
        // If no copy could be written, the editor opens the original file instead, in its own
        // encoding. The copy can be removed next because RunEditor returns only after the editor
        // has ended.
        const bool shown = RunEditor(SplitCommand(editor), copy.empty() ? path : copy);
        if (!copy.empty()) unlink(copy.c_str());
        if (shown) return 0;
        mode = HasDisplay() ? ViewMode::Desktop : ViewMode::Stream;
    }
    // The report's own window first: it scrolls and fits the screen, whatever the listing's
    // length. A simple message box is what is left on a display without X11 or its fonts.
    if (mode == ViewMode::Desktop) {
        const std::string title = ReportTitle(utf8);
        // The message box is tried only if the report window fails. If both fail, control drops to
        // the standard error output below.
        if (ShowReportWindow(title, utf8) || ShowDesktop(title, utf8)) return 0;
    }
    fwrite(utf8.data(), 1, utf8.size(), stderr);
    fflush(stderr);
    return 0;
}

} // namespace bw::viewer
