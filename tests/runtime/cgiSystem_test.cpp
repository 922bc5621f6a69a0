// Where the compiler path comes from, the registry reader, running a command, temp names.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "cg_internal.h"
#include "cgiSystem.h"
#include "fake_compiler.h"

namespace {

// Tests how the runtime deals with its host: choosing the compiler path, reading registry text
// from a file, running a command and reserving temporary files. The fixtures extend
// FakeCompilerTest and keep their files under its folders. Environment variables steer both the
// runtime and the fake compiler, so each must be set before the call that reads it. The path is
// settled when the runtime first starts up and again on the first use after a shutdown, which is
// why a test that changes the environment does so before that point.
class CompilerPath : public FakeCompilerTest {
  protected:
    // The base class goes first because root_ is needed for the registry file name. Clearing
    // CG_COMPILER_EXE keeps the setting of the machine running the tests out of the result, and
    // the restart comes last so that the next use sees these values.
    void SetUp() override {
        FakeCompilerTest::SetUp();
        unsetenv("CG_COMPILER_EXE");
        // This names a file without creating it, so a test that does not write it runs with no
        // registry entry.
        registry_ = root_ + "/registry.reg";
        setenv("BRANDWAKE_REGISTRY", registry_.c_str(), 1);
        RestartRuntime();
    }

    // Writes the path as the default value, "@", of its key. The text goes in as given, so a path
    // with a backslash or a quote would have to arrive already escaped.
    void WriteRegistry(const std::string& compiler) {
        WriteWholeFile(registry_, "Windows Registry Editor Version 5.00\r\n\r\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Shader Toolkit\\Global\\cg\\"
                                  "CG_COMPILER_EXE]\r\n@=\"" +
                                      compiler + "\"\r\n");
    }

    std::string registry_;
};

TEST_F(CompilerPath, TheEnvironmentWinsOverTheRegistryAndLocksThePath) {
    WriteRegistry("/from/registry/cgc");
    setenv("CG_COMPILER_EXE", "/from/environment/cgc", 1);
    // The result is 1 although the proposal is not used, so it does not tell the caller that its
    // own path was taken. The test creates no file at the environment's path, which is accepted
    // all the same.
    EXPECT_EQ(cgSetCompilerPath(FAKE_CGC_PATH), 1);
    EXPECT_STREQ(cgiCompilerPath, "/from/environment/cgc");
    EXPECT_TRUE(cgiCompilerPathLocked);
    EXPECT_FALSE(cgiCompilerPathIsDefault);
}

TEST_F(CompilerPath, TheRegistryAloneSetsAndLocksThePath) {
    WriteRegistry("/from/registry/cgc");
    EXPECT_EQ(cgSetCompilerPath(FAKE_CGC_PATH), 1);
    EXPECT_STREQ(cgiCompilerPath, "/from/registry/cgc");
    EXPECT_TRUE(cgiCompilerPathLocked);
}

TEST_F(CompilerPath, AMissingProposalLeavesTheDefaultUnchecked) {
    EXPECT_EQ(cgSetCompilerPath("../cgc"), 0);
    EXPECT_STREQ(cgiCompilerPath, "cgc");
    EXPECT_TRUE(cgiCompilerPathIsDefault);
    // The path stays unlocked, so a later proposal can still replace the default.
    EXPECT_FALSE(cgiCompilerPathLocked);
}

TEST_F(CompilerPath, AProposalFoundWithExeIsStoredWithoutTheSuffix) {
    std::string base = root_ + "/tools/cgc";
    ASSERT_EQ(mkdir((root_ + "/tools").c_str(), 0700), 0);
    WriteWholeFile(base + ".exe", "");
    // No file has the bare name, so the proposal is accepted because of its ".exe" neighbour, yet
    // the bare name is what gets stored.
    EXPECT_EQ(cgSetCompilerPath(base.c_str()), 1);
    EXPECT_EQ(std::string(cgiCompilerPath), base);
    EXPECT_FALSE(cgiCompilerPathIsDefault);
    // A later accepted proposal replaces the earlier one; a folder is no compiler.
    EXPECT_EQ(cgSetCompilerPath((root_ + "/tools").c_str()), 0);
    EXPECT_EQ(cgSetCompilerPath(FAKE_CGC_PATH), 1);
    EXPECT_STREQ(cgiCompilerPath, FAKE_CGC_PATH);
}

TEST_F(CompilerPath, ALongPathIsCutTo1023Characters) {
    std::string longPath = "/" + std::string(1500, 'p');
    setenv("CG_COMPILER_EXE", longPath.c_str(), 1);
    RestartRuntime();
    cgiInit();
    // The input has 1501 characters; the slash and the first 1022 letters remain.
    EXPECT_EQ(std::string(cgiCompilerPath), longPath.substr(0, 1023));
}

TEST_F(CompilerPath, ShutdownKeepsThePathAndTheNextUseReadsTheEnvironmentAgain) {
    setenv("CG_COMPILER_EXE", "/first/cgc", 1);
    cgiInit();
    EXPECT_STREQ(cgiCompilerPath, "/first/cgc");
    cgShutdown();
    // A second shutdown in a row must be harmless.
    cgShutdown();
    // Shutdown drops the resource table but leaves the old path readable.
    EXPECT_STREQ(cgiCompilerPath, "/first/cgc");
    EXPECT_EQ(BindLocationHash, nullptr);
    setenv("CG_COMPILER_EXE", "/second/cgc", 1);
    // No explicit cgiInit comes before this call: resolving a resource starts the runtime again by
    // itself, which rebuilds the table and picks up the second path.
    EXPECT_EQ(cgiResolveResource("c", 0, 5), 24);
    EXPECT_NE(BindLocationHash, nullptr);
    EXPECT_STREQ(cgiCompilerPath, "/second/cgc");
}

TEST_F(CompilerPath, RegistryRootWordsAreExactAndCaseSensitive) {
    WriteWholeFile(registry_, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Brandwake]\n"
                              "@=\"user value\"\n\n[HKEY_LOCAL_MACHINE\\Software\\Brandwake]\n"
                              "@=\"machine \\\"quoted\\\" value\"\n");
    struct Case {
        const char* path;
        const char* value; // null: not found
    };
    // The first word must match a known root exactly, so "hkcu" fails, while the key names after
    // it match in any case. No, one or two leading backslashes make no difference. A root with no
    // key after it finds nothing.
    const Case cases[] = {
        {"\\HKCU\\Software\\Brandwake", "user value"},
        {"HKEY_CURRENT_USER\\Software\\Brandwake", "user value"},
        {"\\\\user\\software\\BRANDWAKE", "user value"},
        {"\\hkcu\\Software\\Brandwake", nullptr},
        {"\\HKLM\\Software\\Brandwake", "machine \"quoted\" value"},
        {"\\machine\\Software\\Brandwake", "machine \"quoted\" value"},
        {"\\HKU\\Software\\Brandwake", nullptr},
        {"\\HKLM\\Software\\Other", nullptr},
        {"\\HKLM\\", nullptr},
        {"\\HKLM", nullptr},
        {"", nullptr},
        {"\\\\\\", nullptr},
    };
    for (const Case& c : cases) {
        const char* value = cgiRegistryGetString(c.path);
        if (c.value == nullptr)
            EXPECT_EQ(value, nullptr) << c.path;
        else
            EXPECT_STREQ(value, c.value) << c.path;
    }
}

TEST(CompilerPathDeathTest, NullArgumentsAreFatal) {
    EXPECT_DEATH(cgiRegistryGetString(nullptr),
                 "assertion \"variable\" failed : file \"runtime/common/cgiSystem\"");
    EXPECT_DEATH(cgiRunCommand(nullptr), "\"cmd != NULL\"");
    EXPECT_DEATH(cgiTempFileName(nullptr), "\"ret != NULL\"");
}

class RunCommand : public FakeCompilerTest {};

TEST_F(RunCommand, ReturnsTheChildsExitCodeOrMinusOne) {
    // The child inherits the environment, which is how this value reaches the fake compiler.
    setenv("FAKE_CGC_EXIT", "2", 1);
    EXPECT_EQ(cgiRunCommand("\"" FAKE_CGC_PATH "\" a b"), 2);
    EXPECT_EQ(RecordedArguments(), (std::vector<std::string>{FAKE_CGC_PATH, "a", "b"}));
    setenv("FAKE_CGC_EXIT", "0", 1);
    EXPECT_EQ(cgiRunCommand("\"" FAKE_CGC_PATH "\""), 0);
    EXPECT_EQ(cgiRunCommand("\"/no/such/program\" x"), -1);
    EXPECT_EQ(cgiRunCommand(""), -1);
}

// The exit code cannot tell a crash from an exit with that code, nor a program that could not
// be started from one that failed; the record of the run can.
TEST_F(RunCommand, RecordsHowTheChildEnded) {
    // The file exists but cannot be executed, so its run must report EACCES where a missing
    // program reports ENOENT.
    const std::string notExecutable = root_ + "/plain-file";
    WriteWholeFile(notExecutable, "#!/bin/sh\n");
    struct Case {
        const char* name;
        const char* exitCode;
        const char* signal;
        std::string command;
        int result;
        cgiRunEnd end;
        // What this holds depends on the end: an exit code, a signal number or an errno value.
        int value;
    };
    // The rows "exit 139" and "segfault" return the same result, since 128 + 11 is 139; the
    // recorded end is what tells them apart.
    const Case cases[] = {
        {"success", "0", nullptr, "\"" FAKE_CGC_PATH "\"", 0, cgiRunExited, 0},
        {"exit 3", "3", nullptr, "\"" FAKE_CGC_PATH "\"", 3, cgiRunExited, 3},
        {"exit 139", "139", nullptr, "\"" FAKE_CGC_PATH "\"", 139, cgiRunExited, 139},
        {"segfault", nullptr, "11", "\"" FAKE_CGC_PATH "\"", 128 + SIGSEGV, cgiRunSignalled,
         SIGSEGV},
        {"abort", nullptr, "6", "\"" FAKE_CGC_PATH "\"", 128 + SIGABRT, cgiRunSignalled, SIGABRT},
        {"missing", nullptr, nullptr, "\"/no/such/program\" x", -1, cgiRunNotStarted, ENOENT},
        {"not executable", nullptr, nullptr, "\"" + notExecutable + "\"", -1, cgiRunNotStarted,
         EACCES},
        {"empty", nullptr, nullptr, "", -1, cgiRunNotStarted, ENOENT},
    };
    for (const Case& c : cases) {
        // Both variables are cleared first, or a row would inherit the exit code or signal of the
        // row before it.
        unsetenv("FAKE_CGC_EXIT");
        unsetenv("FAKE_CGC_SIGNAL");
        if (c.exitCode) setenv("FAKE_CGC_EXIT", c.exitCode, 1);
        if (c.signal) setenv("FAKE_CGC_SIGNAL", c.signal, 1);
        // Seeds the record with values that no row expects, so a run that fails to write it cannot
        // pass on old contents.
        cgiLastRun = {cgiRunNotMade, -7};
        EXPECT_EQ(cgiRunCommand(c.command.c_str()), c.result) << c.name;
        EXPECT_EQ(cgiLastRun.End, c.end) << c.name;
        EXPECT_EQ(cgiLastRun.Value, c.value) << c.name;
    }
}

bool ProcessIsGone(pid_t pid) {
    // Signal 0 delivers nothing and just asks whether the process exists. An error other than
    // ESRCH means it is there but out of reach, which does not count as gone.
    if (kill(pid, 0) != 0) return errno == ESRCH;
    // A child of a reaper that is slow to reap still shows, as a zombie.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The state letter stands two places after the parenthesis that closes the program name, as in
    // "42 (fake_cgc) Z 1". The search runs from the end because the name may itself contain a
    // parenthesis. If the file vanished after the kill call, the text is empty, the result is
    // false, and the caller's next poll settles it.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// A program killed mid-compile takes its compiler with it: nothing is left that writes its
// output later into files nobody reads.
TEST_F(RunCommand, TheCompilerEndsWhenTheProgramIsKilled) {
    const std::string pidFile = root_ + "/compiler.pid";
    const std::string object = root_ + "/late-object.txt";
    setenv("FAKE_CGC_PID", pidFile.c_str(), 1);
    // The sleep keeps the compiler alive long enough to be found and to have its parent killed
    // before it writes the object.
    setenv("FAKE_CGC_SLEEP_MS", "1500", 1);
    setenv("FAKE_CGC_OBJECT", "written after the program was gone\n", 1);
    const std::string command = "\"" FAKE_CGC_PATH "\" source -o \"" + object + "\"";
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    // The forked copy plays the program that calls the compiler. It leaves through _exit so that
    // it does not run the test framework's exit handlers a second time.
    if (program == 0) _exit(cgiRunCommand(command.c_str()) == 0 ? 0 : 1);

    pid_t compiler = 0;
    for (int i = 0; i < 1000 && compiler == 0; i++) {
        usleep(10000);
        std::ifstream in(pidFile);
        int pid = 0;
        // The file may exist before the number is in it; the read then fails and the loop tries
        // again, for about ten seconds at most.
        if (in >> pid) compiler = pid;
    }
    ASSERT_GT(compiler, 0) << "the compiler did not start";
    ASSERT_EQ(kill(program, SIGKILL), 0);
    // Reaps the killed program. The compiler is its child, not ours, so its end has to be polled
    // for instead.
    ASSERT_EQ(waitpid(program, nullptr, 0), program);

    bool gone = false;
    for (int i = 0; i < 500 && !gone; i++) {
        gone = ProcessIsGone(compiler);
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone) << "the compiler outlived the program";
    if (!gone) kill(compiler, SIGKILL);
    // Past the moment the compiler would have written its object.
    usleep(2000000);
    EXPECT_EQ(access(object.c_str(), F_OK), -1) << "the compiler wrote its object afterwards";
}

TEST_F(RunCommand, ABareNameIsFoundBesideTheRunningExecutable) {
    setenv("FAKE_CGC_EXIT", "3", 1);
    // Exit code 3 proves that the fake compiler ran, since a program that cannot be started gives
    // -1. The name with ".exe" must reach the same program.
    EXPECT_EQ(cgiRunCommand("\"fake_cgc\" -q"), 3);
    EXPECT_EQ(cgiRunCommand("\"fake_cgc.exe\" -q"), 3);
}

class TempFiles : public FakeCompilerTest {};

TEST_F(TempFiles, EachNameIsNewAndItsFileAlreadyExistsEmpty) {
    std::set<std::string> names;
    for (int i = 0; i < 20; i++) {
        char name[1024];
        ASSERT_EQ(cgiTempFileName(name), 0);
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test.
        ASSERT_EQ(std::string(name).rfind(temp_ + "/cgt", 0), 0u) << name;
        struct stat info;
        ASSERT_EQ(stat(name, &info), 0) << name;
        EXPECT_EQ(info.st_size, 0);
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    // The files are left to the caller to delete. They stay until the loop is over, so all twenty
    // names exist side by side.
    for (const std::string& name : names)
        unlink(name.c_str());
}

TEST_F(TempFiles, AnUnusableFolderGivesAnEmptyName) {
    setenv("TMPDIR", (root_ + "/does/not/exist").c_str(), 1);
    char name[1024] = "previous";
    // The return value is 0 here as well, so the empty name is the sign of failure that a caller
    // must check. The buffer starts out filled to show that it is really cleared.
    EXPECT_EQ(cgiTempFileName(name), 0);
    EXPECT_STREQ(name, "");
}

} // namespace
