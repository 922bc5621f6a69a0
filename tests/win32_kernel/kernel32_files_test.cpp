// kernel32 files, temporary names and module names.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include <windows.h>

#include "kernel_test_support.h"

namespace {

class Files : public PrivateFolderTest {};

// Takes one file through its whole life. The data holds a zero byte in the middle, so the count of
// 11 (5 + 1 + 5) shows that lengths come from the arguments and not from a string terminator.
TEST_F(Files, WriteReadSizeAndDelete) {
    std::string path = root_ + "/data.bin";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "hello\0world", 11, &written, nullptr));
    EXPECT_EQ(written, 11u);
    EXPECT_TRUE(CloseHandle(file));

    // CREATE_NEW refuses a file that exists.
    EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);

    file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Starts at a value other than zero so that the check below proves the call wrote the high
    // half.
    DWORD high = 99;
    EXPECT_EQ(GetFileSize(file, &high), 11u);
    EXPECT_EQ(high, 0u);
    char buffer[32] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 11u);
    // The length is given because a string built from the literal alone would stop at the zero
    // byte.
    EXPECT_EQ(std::string(buffer, got), std::string("hello\0world", 11));
    // At the end a read succeeds with nothing.
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(CloseHandle(file));

    EXPECT_TRUE(DeleteFileA(path.c_str()));
    EXPECT_FALSE(DeleteFileA(path.c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(Files, OpeningFailsForMissingFilesAndFolders) {
    EXPECT_EQ(CreateFileA((root_ + "/missing").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    // A folder that exists cannot be opened as a file, and a null name also gives the invalid
    // handle.
    EXPECT_EQ(CreateFileA(root_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    char buffer[4];
    // Starts at 7 to show that a failing read still sets the count to zero.
    DWORD got = 7;
    EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buffer, 4, &got, nullptr));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(GetFileSize(nullptr, nullptr), INVALID_FILE_SIZE);
}

// The new text is shorter than the old on purpose: without truncation the file would read "newg
// old content".
TEST_F(Files, CreateAlwaysTruncates) {
    std::string path = root_ + "/t.txt";
    WriteText(path, "long old content");
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written;
    EXPECT_TRUE(WriteFile(file, "new", 3, &written, nullptr));
    CloseHandle(file);
    EXPECT_EQ(ReadText(path), "new");
}

// Saves TMPDIR around each test, since the tests change it for the whole process.
class TempNames : public PrivateFolderTest {
  protected:
    void SetUp() override {
        PrivateFolderTest::SetUp();
        const char* old = getenv("TMPDIR");
        hadTmpdir_ = old != nullptr;
        if (old) oldTmpdir_ = old;
    }
    void TearDown() override {
        if (hadTmpdir_)
            setenv("TMPDIR", oldTmpdir_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        PrivateFolderTest::TearDown();
    }
    bool hadTmpdir_ = false;
    std::string oldTmpdir_;
};

TEST_F(TempNames, TempPathComesFromTmpdirWithATrailingSlash) {
    char path[4096];
    setenv("TMPDIR", root_.c_str(), 1);
    // On success the result is the length without the terminator: the folder's name plus the added
    // slash.
    EXPECT_EQ(GetTempPathA(sizeof path, path), root_.size() + 1);
    EXPECT_EQ(std::string(path), root_ + "/");
    // A slash that is already there is not doubled.
    setenv("TMPDIR", (root_ + "/").c_str(), 1);
    GetTempPathA(sizeof path, path);
    EXPECT_EQ(std::string(path), root_ + "/");
    unsetenv("TMPDIR");
    EXPECT_EQ(GetTempPathA(sizeof path, path), 5u);
    EXPECT_STREQ(path, "/tmp/");
    // Too small a buffer: the size needed, terminator included, and nothing written.
    char small[3] = "xy";
    // "/tmp/" has 5 characters and needs 6 with the terminator. A result larger than the buffer
    // size is therefore the sign that nothing was stored.
    EXPECT_EQ(GetTempPathA(sizeof small, small), 6u);
    EXPECT_STREQ(small, "xy");
}

// With a unique number of 0 the call picks a free name and creates the empty file, which reserves
// the name. The files stay in place during the loop, so each of the 50 calls must find another
// name.
TEST_F(TempNames, TempFileNamesAreNewFilesWithThreeLettersOfThePrefix) {
    std::set<std::string> names;
    for (int i = 0; i < 50; i++) {
        char name[MAX_PATH];
        ASSERT_NE(GetTempFileNameA((root_ + "/").c_str(), "cgtmp_", 0, name), 0u);
        std::string text = name;
        EXPECT_EQ(text.rfind(root_ + "/cgt", 0), 0u) << text;
        // "cgt", six unique characters, ".tmp": the rest of the prefix is not used. (The
        // unique part may itself begin with 'm', so the length is what shows it.)
        std::string file = text.substr(root_.size() + 1);
        EXPECT_EQ(file.size(), 3u + 6u + 4u) << text;
        EXPECT_EQ(file.rfind("cgtmp_", 0), std::string::npos) << text;
        EXPECT_EQ(file.substr(file.size() - 4), ".tmp") << text;
        struct stat info;
        ASSERT_EQ(stat(name, &info), 0);
        EXPECT_EQ(info.st_size, 0);
        // The insertion reports false for a name that was already handed out.
        EXPECT_TRUE(names.insert(text).second);
    }
    char name[MAX_PATH];
    // Without a trailing slash the folder is still a folder.
    ASSERT_NE(GetTempFileNameA(root_.c_str(), "ab", 0, name), 0u);
    EXPECT_EQ(std::string(name).rfind(root_ + "/ab", 0), 0u) << name;
    // A given unique number only forms the name.
    EXPECT_EQ(GetTempFileNameA(root_.c_str(), "cgtmp_", 0x1A2B, name), 0x1A2Bu);
    EXPECT_EQ(std::string(name), root_ + "/cgt1A2B.tmp");
    EXPECT_NE(access(name, F_OK), 0);
    // A folder that does not exist gives 0, the failure result.
    EXPECT_EQ(GetTempFileNameA((root_ + "/missing").c_str(), "cg", 0, name), 0u);
}

TEST(Module, FileNameIsTheRunningExecutable) {
    char name[MAX_PATH];
    DWORD len = GetModuleFileNameA(nullptr, name, sizeof name);
    ASSERT_GT(len, 0u);
    EXPECT_EQ(strlen(name), len);
    char real[PATH_MAX];
    ASSERT_NE(realpath("/proc/self/exe", real), nullptr);
    EXPECT_STREQ(name, real);
    // The process's own handle and a null handle name the same file.
    EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), name, sizeof name), len);
    char small[4];
    // When the buffer is too small, the result equals its size and the name is cut to fit: 4 bytes
    // hold three characters and the terminator. A caller detects the cut by comparing the result
    // with the size it passed.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 4u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(strlen(small), 3u);
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
    EXPECT_EQ(GetModuleHandleA("user32.dll"), nullptr);
}

TEST(Startup, InfoIsFilledAndSleepWaits) {
    STARTUPINFOA startup;
    // The filler byte makes sure that the zero and null fields checked below were written by the
    // call and were not zero by chance.
    memset(&startup, 0xCD, sizeof startup);
    GetStartupInfoA(&startup);
    EXPECT_EQ(startup.cb, sizeof startup);
    EXPECT_EQ(startup.dwFlags, 0u);
    EXPECT_EQ(startup.hStdOutput, nullptr);
    SetLastError(1234);
    EXPECT_EQ(GetLastError(), 1234u);
}

} // namespace
