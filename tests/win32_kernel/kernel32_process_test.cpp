// CreateProcessA: Windows command-line splitting, the program search, no shell, waiting and
// exit codes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "kernel32_internal.h"
#include "kernel_test_support.h"

namespace {

using Args = std::vector<std::string>;

// Splits Windows command lines and starts real child processes, then compares the words, the
// child's files and the exit codes with what is expected. The process tests steer the child
// through KERNEL_CHILD_ variables, which have to be set in this process before the start because
// the child reads them from its environment. Run starts the child, waits for its end and returns
// its exit code; after that the record file can be read with ReadText and cut up by Lines. Tests
// that need a running child, a last error or a failed start call CreateProcessA themselves.
TEST(SplitCommandLine, FollowsTheWindowsQuoteAndBackslashRules) {
    struct Case {
        const char* line;
        Args args;
    };
    // Backslashes count only in front of a quote: a\\b stays as it is, while in a\\\"b the first
    // two give one backslash and the third makes the quote literal, so the word is a\"b. With just
    // two, as in a\\"b c", the quote opens a quoted part and the word is a\b c. A doubled quote
    // inside quotes gives one literal quote.
    const Case cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog   a\t b  ", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\cgc.exe\" x", {"C:\\Program Files\\cgc.exe", "x"}},
        // The program name takes backslashes and quotes plainly.
        {"\"a\\\\\" b", {"a\\\\", "b"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\\\\b", {"p", "a\\\\b"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},
        {"p \\\"", {"p", "\""}},
        {"p \"\"", {"p", ""}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        {"p x\"y z\"w", {"p", "xy zw"}},
        {"p \"unterminated arg", {"p", "unterminated arg"}},
        {"p -o /tmp/cgtAB.tmp -q ", {"p", "-o", "/tmp/cgtAB.tmp", "-q"}},
        {"p a;b $(x) `y` | > <", {"p", "a;b", "$(x)", "`y`", "|", ">", "<"}},
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << "line: " << c.line;
}

class CreateProcess : public PrivateFolderTest {
  protected:
    // The base class has to run first: it creates the folder in root_, from which the record path
    // is built.
    void SetUp() override {
        PrivateFolderTest::SetUp();
        record_ = root_ + "/record.txt";
        setenv("KERNEL_CHILD_RECORD", record_.c_str(), 1);
        // Tests set these in the test process itself and may leave them set. A leftover exit code
        // or sleep would change what the next test's child does.
        for (const char* name : {"KERNEL_CHILD_EXIT", "KERNEL_CHILD_SLEEP_MS", "KERNEL_CHILD_ABORT",
                                 "KERNEL_CHILD_CWD", "KERNEL_CHILD_STDOUT"})
            unsetenv(name);
    }
    void TearDown() override {
        unsetenv("KERNEL_CHILD_RECORD");
        PrivateFolderTest::TearDown();
    }

    // Runs a command line to its end; returns the exit code, or -1 when it cannot start.
    long Run(const std::string& line, LPCSTR folder = nullptr, LPVOID environment = nullptr,
             STARTUPINFOA* startup = nullptr) {
        // CreateProcessA takes a writable, null-terminated command line, so the string is copied
        // and the terminator added by hand.
        std::vector<char> buffer(line.begin(), line.end());
        buffer.push_back('\0');
        STARTUPINFOA own;
        GetStartupInfoA(&own);
        PROCESS_INFORMATION process;
        // With no application name the program is taken from the first word of the line, which is
        // what the search tests rely on. Handle inheritance is on so that a redirected output
        // reaches the child.
        if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                            environment, folder, startup ? startup : &own, &process))
            return -1;
        EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
        // An unlikely start value, so that a call which reports success without storing a code
        // shows up in the caller's comparison.
        DWORD code = 12345;
        EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
        EXPECT_TRUE(CloseHandle(process.hThread));
        EXPECT_TRUE(CloseHandle(process.hProcess));
        return (long)code;
    }

    // The child opens this file anew at each start, so it holds the arguments of the latest run
    // alone.
    std::string record_;
};

TEST_F(CreateProcess, ArgumentsArriveIntactAndNoShellSeesThem) {
    std::string marker = root_ + "/touched";
    // A shell would run touch in either form, the quoted $(...) or the part after the semicolon.
    // Split by the Windows rules, the first is one argument and the second becomes the two words
    // ;touch and the marker path.
    std::string line = "\"" KERNEL_CHILD_PATH "\" \"with blank\" \"$(touch " + marker +
                       ")\" ;touch " + marker + " a\\\\\\\"q";
    EXPECT_EQ(Run(line), 0);
    EXPECT_EQ(Lines(ReadText(record_)),
              (Args{KERNEL_CHILD_PATH, "with blank", "$(touch " + marker + ")", ";touch", marker,
                    "a\\\"q"}));
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST_F(CreateProcess, ExitCodesPassThrough) {
    setenv("KERNEL_CHILD_EXIT", "2", 1);
    EXPECT_EQ(Run("\"" KERNEL_CHILD_PATH "\""), 2);
    setenv("KERNEL_CHILD_EXIT", "255", 1);
    EXPECT_EQ(Run("\"" KERNEL_CHILD_PATH "\""), 255);
    unsetenv("KERNEL_CHILD_EXIT");
    setenv("KERNEL_CHILD_ABORT", "1", 1);
    // The child kills itself with SIGKILL, which is signal 9, so the expected code is 128 + 9 =
    // 137.
    EXPECT_EQ(Run("\"" KERNEL_CHILD_PATH "\""), 128 + SIGKILL);
}

TEST_F(CreateProcess, ABareNameIsSearchedBesideTheExecutableWithOrWithoutExe) {
    EXPECT_EQ(Run("kernel_child one"), 0);
    EXPECT_EQ(Lines(ReadText(record_)), (Args{"kernel_child", "one"}));
    // The first argument arrives as it was typed, .exe included, and not as the path the search
    // found.
    EXPECT_EQ(Run("\"kernel_child.exe\" two"), 0);
    EXPECT_EQ(Lines(ReadText(record_)), (Args{"kernel_child.exe", "two"}));
}

TEST_F(CreateProcess, ABareNameIsSearchedInPathAfterTheOwnFolders) {
    // "true" lives on PATH only.
    EXPECT_EQ(Run("true"), 0);
    // The differing codes, 0 and 1, show that the named program itself ran.
    EXPECT_EQ(Run("false"), 1);
}

TEST_F(CreateProcess, AMissingProgramFailsWithFileNotFound) {
    char line[] = "\"/no/such/folder/prog\" x";
    STARTUPINFOA startup;
    GetStartupInfoA(&startup);
    PROCESS_INFORMATION process;
    EXPECT_FALSE(CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &startup, &process));
    // The last error is read directly after the failed call, before another call can replace it.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    char bare[] = "no-such-program-on-path-either";
    EXPECT_FALSE(CreateProcessA(nullptr, bare, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &startup, &process));
    // A folder or a file that may not be run is no program either.
    std::string plain = root_ + "/plain.txt";
    WriteText(plain, "text");
    EXPECT_EQ(Run("\"" + plain + "\""), -1);
    EXPECT_EQ(Run("\"" + root_ + "\""), -1);
}

TEST_F(CreateProcess, FolderEnvironmentAndStandardHandlesAreHonoured) {
    std::string cwdRecord = root_ + "/cwd.txt";
    setenv("KERNEL_CHILD_CWD", cwdRecord.c_str(), 1);
    EXPECT_EQ(Run("\"" KERNEL_CHILD_PATH "\"", root_.c_str()), 0);
    char real[4096];
    // getcwd in the child reports a path without symbolic links, so root_ is resolved the same way
    // before comparing.
    ASSERT_NE(realpath(root_.c_str(), real), nullptr);
    EXPECT_EQ(ReadText(cwdRecord), real);
    // A program named relative to the parent's folder is still found from there.
    EXPECT_EQ(Run("kernel_child", root_.c_str()), 0);
    EXPECT_EQ(Run("./kernel_child", root_.c_str()), 0);
    unsetenv("KERNEL_CHILD_CWD");

    // Each entry of an environment block ends with a null and one more null ends the block. The
    // nulls are appended as characters because appending a literal stops at its first null. The
    // exit code 9 and the second record file exist in this block alone, so they prove that the
    // child received it.
    std::string block = "KERNEL_CHILD_EXIT=9";
    block += '\0';
    block += "KERNEL_CHILD_RECORD=" + root_ + "/env-record.txt";
    block += '\0';
    block += '\0';
    EXPECT_EQ(Run("\"" KERNEL_CHILD_PATH "\" e", nullptr, block.data()), 9);
    EXPECT_EQ(Lines(ReadText(root_ + "/env-record.txt")), (Args{KERNEL_CHILD_PATH, "e"}));

    std::string out = root_ + "/stdout.txt";
    HANDLE file = CreateFileA(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    STARTUPINFOA startup;
    GetStartupInfoA(&startup);
    // hStdOutput counts only with this flag set; the other startup values stay as GetStartupInfoA
    // gave them.
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdOutput = file;
    setenv("KERNEL_CHILD_STDOUT", "1", 1);
    EXPECT_EQ(Run("\"" KERNEL_CHILD_PATH "\"", nullptr, nullptr, &startup), 0);
    CloseHandle(file);
    EXPECT_EQ(ReadText(out), "to stdout\n");
}

TEST_F(CreateProcess, AWaitWithATimeoutReportsARunningChild) {
    setenv("KERNEL_CHILD_SLEEP_MS", "300", 1);
    char line[] = "\"" KERNEL_CHILD_PATH "\"";
    STARTUPINFOA startup;
    GetStartupInfoA(&startup);
    PROCESS_INFORMATION process;
    ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                               &process));
    // The child sleeps for 300 ms, so a wait of zero milliseconds finds it still running and has
    // to return at once.
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), (DWORD)WAIT_TIMEOUT);
    DWORD code = 0;
    // Asking a running child for its code succeeds and gives STILL_ACTIVE; the real code is there
    // after the wait below.
    EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
    EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
    EXPECT_EQ(code, 0u);
    // Waiting again on an ended child returns at once.
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), WAIT_OBJECT_0);
    CloseHandle(process.hProcess);
}

TEST(KernelHandles, InvalidHandlesAreRefused) {
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    DWORD code;
    EXPECT_FALSE(GetExitCodeProcess(INVALID_HANDLE_VALUE, &code));
    EXPECT_FALSE(CloseHandle(nullptr));
}

} // namespace
