// The text viewer: choosing how to show the report, the code page conversion, the editor run.
#include <gtest/gtest.h>

#include <climits>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ReportView.h"
#include "TestSupport.h"

namespace {

using bw::viewer::ViewMode;

// The rows fix the precedence: an editor wins on a terminal, then comes the desktop if there is a
// display, and the plain stream is what remains. Off a terminal the editor variables have no
// effect.
TEST(ReportView, ModeFollowsTerminalEditorAndDisplay) {
    struct Case {
        bool terminal;
        const char* visual;
        const char* editor;
        bool display;
        ViewMode mode;
    } cases[] = {
        {true, "vi", nullptr, true, ViewMode::Editor},
        {true, nullptr, "nano", false, ViewMode::Editor},
        {true, "  ", nullptr, true, ViewMode::Desktop},
        {true, nullptr, nullptr, false, ViewMode::Stream},
        {false, "vi", "nano", true, ViewMode::Desktop},
        {false, "vi", "nano", false, ViewMode::Stream},
    };
    // The command is built by EditorCommand rather than given directly, so the blank "  " row also
    // checks that a visual of spaces counts as no editor: the mode falls to Desktop.
    for (const Case& c : cases)
        EXPECT_EQ(bw::viewer::ChooseMode(c.terminal, bw::viewer::EditorCommand(c.visual, c.editor),
                                         c.display),
                  c.mode)
            << c.terminal << " " << (c.visual ? c.visual : "-") << " "
            << (c.editor ? c.editor : "-") << " " << c.display;
    // An empty first choice falls through to the second, while a filled one wins with its options
    // intact.
    EXPECT_EQ(bw::viewer::EditorCommand("", "nano"), "nano");
    EXPECT_EQ(bw::viewer::EditorCommand("code --wait", "nano"), "code --wait");
}

TEST(ReportView, EditorCommandIsSplitAtBlanksOnly) {
    EXPECT_EQ(bw::viewer::SplitCommand(" code  --wait\t-n "),
              (std::vector<std::string>{"code", "--wait", "-n"}));
    // No shell reads it: a ';' or '$(...)' is just part of a word.
    EXPECT_EQ(bw::viewer::SplitCommand("vi;rm $(x)"), (std::vector<std::string>{"vi;rm", "$(x)"}));
    // Blanks alone give an empty list, not a list with one empty word.
    EXPECT_TRUE(bw::viewer::SplitCommand("   ").empty());
}

TEST(ReportView, Cp932BecomesUtf8AndBadBytesBecomeQuestionMarks) {
    EXPECT_EQ(bw::viewer::Cp932ToUtf8("plain\r\ntext"), "plain\r\ntext");
    // Eight bytes, read as four double-byte characters.
    EXPECT_EQ(bw::viewer::Cp932ToUtf8("\x83\x73\x83\x4e\x83\x5a\x83\x8b"), "ピクセル");
    EXPECT_EQ(bw::viewer::Cp932ToUtf8("a\x83"), "a?") << "a cut-off double-byte character";
    // 0xA0 starts no character here, so it alone is replaced and the x after it survives.
    EXPECT_EQ(bw::viewer::Cp932ToUtf8("\xa0x"), "?x");
}

TEST(ReportView, EditorGetsTheFileAsItsLastArgumentAndIsWaitedFor) {
    TempDir dir;
    const std::string editor = dir.File("editor");
    const std::string seen = dir.File("seen");
    // The pause makes the wait visible: if RunEditor returned early, the seen file would not be
    // there yet. The script then writes its arguments, a bar after each, and appends the file
    // named by its second argument.
    WriteTextFile(editor, "#!/bin/sh\nsleep 0.2\nprintf '%s|' \"$@\" > \"" + seen +
                              "\"\ncat \"$2\" >> \"" + seen + "\"\n");
    // Without the execute permission the script could not be started as a program.
    chmod(editor.c_str(), 0700);
    const std::string file = dir.File("report with spaces.txt");
    WriteTextFile(file, "text\n");
    EXPECT_TRUE(bw::viewer::RunEditor({editor, "-R"}, file));
    // One bar after the path shows that the spaces in it did not split the argument.
    EXPECT_EQ(ReadTextFile(seen), "-R|" + file + "|text\n");
    // A command that cannot be started must come back as false, not as a finished edit.
    EXPECT_FALSE(bw::viewer::RunEditor({dir.File("no-such-editor")}, file));
}

TEST(ReportView, TemporaryCopyHoldsTheText) {
    TempDir dir;
    // Sends the temporary copy into this test's own folder, which the prefix check below relies
    // on.
    ScopedEnv tmp("TMPDIR", dir.Path().c_str());
    const std::string copy = bw::viewer::WriteTemporaryCopy("ピクセル\n");
    ASSERT_FALSE(copy.empty());
    // Searching backwards from position 0 can match at the very start only, so this is a prefix
    // test.
    EXPECT_EQ(copy.rfind(dir.Path(), 0), 0u);
    EXPECT_EQ(copy.substr(copy.size() - 4), ".txt");
    EXPECT_EQ(ReadTextFile(copy), "ピクセル\n");
}

TEST(ReportView, UnreadableFileIsReportedWithExitCode1) {
    // Descriptor 2 is captured before the call, because the message is written during it.
    CapturedStream err(2);
    EXPECT_EQ(bw::viewer::ViewReport("/nonexistent/report.tmp"), 1);
    EXPECT_NE(err.Text().find("cannot read \"/nonexistent/report.tmp\""), std::string::npos);
}

// The viewer as the program starts it, but on a terminal: the editor gets a UTF-8 copy of the
// report, which is gone once the viewer returns.
TEST(ReportView, OnATerminalTheEditorShowsAUtf8CopyThatIsRemovedAfterwards) {
    char exe[PATH_MAX] = {};
    // readlink adds no terminating zero. Leaving the last byte of the zeroed buffer unused keeps
    // the path terminated.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string viewer = exe;
    // The viewer program is expected in the same folder as this test's executable.
    viewer = viewer.substr(0, viewer.rfind('/')) + "/viewer";

    TempDir dir;
    const std::string editor = dir.File("editor");
    const std::string seen = dir.File("seen");
    WriteTextFile(editor, "#!/bin/sh\ncat \"$1\" > \"" + seen + "\"\n");
    chmod(editor.c_str(), 0700);
    const std::string report = dir.File("report.tmp");
    WriteTextFile(report, "\x83\x73\x83\x4e\x83\x5a\x83\x8b\nlisting\n");

    int master = -1, terminal = -1;
    // A pseudo-terminal stands for the user's: the child gets its terminal end as input and
    // output, so it takes the editor path. Its error stream stays that of the test.
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, terminal, 0);
    posix_spawn_file_actions_adddup2(&actions, terminal, 1);
    // The child has no use for the master end. If it kept a copy, the terminal would not close
    // when the test closes its own.
    posix_spawn_file_actions_addclose(&actions, master);
    const std::string editorVar = "EDITOR=" + editor;
    const std::string tmpVar = "TMPDIR=" + dir.Path();
    // The environment is given whole, so a VISUAL or a display from the tester's session cannot
    // change the mode chosen.
    char* env[] = {const_cast<char*>(editorVar.c_str()), const_cast<char*>(tmpVar.c_str()),
                   const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    char* argv[] = {viewer.data(), const_cast<char*>(report.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, viewer.c_str(), &actions, nullptr, argv, env), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(terminal);
    int status = -1;
    // The master end stays open until the child has exited, since closing it earlier would break
    // the child's terminal. Nothing reads from it, so the viewer's output has to fit the
    // terminal's buffer.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(master);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The report was written as code page 932 bytes; what the editor saw is the same text in
    // UTF-8.
    EXPECT_EQ(ReadTextFile(seen), "ピクセル\nlisting\n");
    EXPECT_EQ(dir.EntryCount(), 3) << "editor, seen, report: the copy is gone";
}

} // namespace
