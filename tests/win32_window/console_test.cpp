// Console output: the standard handles and WriteConsoleA, which shows text of the ANSI code
// page (932) in the terminal's UTF-8, as a Windows console shows it in its own code page.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "windows.h"

namespace {

// What a write through the handle for standard error puts on the stream.
std::string WrittenToStderr(const std::string& text, BOOL* ok, DWORD* written) {
    char name[] = "/tmp/bw_console_XXXXXX";
    const int file = mkstemp(name);
    EXPECT_GE(file, 0);
    fflush(stderr);
    const int saved = dup(2);
    dup2(file, 2);
    *ok = WriteConsoleA(GetStdHandle(STD_ERROR_HANDLE), text.data(), DWORD(text.size()), written,
                        nullptr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    lseek(file, 0, SEEK_SET);
    char buffer[256];
    for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;)
        out.append(buffer, size_t(n));
    close(file);
    unlink(name);
    return out;
}

TEST(Console, TextOfTheAnsiCodePageReachesTheTerminalAsUtf8) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"vs.cg(3) : error C0501: syntax error\n", "vs.cg(3) : error C0501: syntax error\n"},
        // "頂点シェーダー" in code page 932.
        {"\x92\xb8\x93\x5f\x83\x56\x83\x46\x81\x5b\x83\x5f\x81\x5b\n", "頂点シェーダー\n"},
        // A lead byte with nothing after it: one '?' and the rest as it was.
        {"ok\x83", "ok?"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        BOOL ok = FALSE;
        DWORD written = 12345;
        EXPECT_EQ(WrittenToStderr(c.text, &ok, &written), c.shown);
        EXPECT_TRUE(ok);
        // Counted in the caller's characters (bytes of code page 932), not in UTF-8.
        EXPECT_EQ(written, DWORD(c.text.size()));
    }
}

TEST(Console, OnlyTheThreeStandardHandlesExist) {
    EXPECT_NE(GetStdHandle(STD_INPUT_HANDLE), INVALID_HANDLE_VALUE);
    EXPECT_NE(GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
    EXPECT_EQ(GetStdHandle(DWORD(-13)), INVALID_HANDLE_VALUE);
    DWORD written = 7;
    EXPECT_FALSE(WriteConsoleA(INVALID_HANDLE_VALUE, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(WriteConsoleA(GetStdHandle(STD_ERROR_HANDLE), nullptr, 1, &written, nullptr));
    // Closing a standard handle leaves it usable, as the process's own streams.
    EXPECT_TRUE(CloseHandle(GetStdHandle(STD_ERROR_HANDLE)));
    BOOL ok = FALSE;
    EXPECT_EQ(WrittenToStderr("still here\n", &ok, &written), "still here\n");
    EXPECT_TRUE(ok);
}

} // namespace
