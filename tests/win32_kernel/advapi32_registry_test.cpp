// RegQueryValueA over .reg files.
#include <gtest/gtest.h>

#include <string>

#include <windows.h>

#include "kernel_test_support.h"

namespace {

// Points the registry lookup at a file in the test's private folder and puts the environment back
// afterwards. SetUp only names the file and does not create it, so each test decides whether a
// registry exists.
class Registry : public PrivateFolderTest {
  protected:
    void SetUp() override {
        PrivateFolderTest::SetUp();
        for (const char* name : {"BRANDWAKE_REGISTRY", "XDG_CONFIG_HOME", "HOME"}) {
            const char* value = getenv(name);
            // The text is copied because later setenv calls may invalidate the pointer. The flag
            // keeps an unset variable from coming back as an empty one.
            saved_.push_back({name, value ? value : "", value != nullptr});
        }
        file_ = root_ + "/registry.reg";
        setenv("BRANDWAKE_REGISTRY", file_.c_str(), 1);
    }
    void TearDown() override {
        for (const Saved& s : saved_)
            s.present ? setenv(s.name, s.value.c_str(), 1) : unsetenv(s.name);
        PrivateFolderTest::TearDown();
    }

    LONG Query(HKEY root, const char* key, std::string& value) {
        char buffer[256];
        LONG size = sizeof buffer;
        LONG result = RegQueryValueA(root, key, buffer, &size);
        // The reported size includes the terminator, so one is taken off: "12345" reports 6 and
        // gives five characters. On failure the caller's string keeps its previous value.
        if (result == ERROR_SUCCESS) value.assign(buffer, (size_t)size - 1);
        return result;
    }

    struct Saved {
        const char* name;
        std::string value;
        bool present;
    };
    std::vector<Saved> saved_;
    std::string file_;
};

// One file mixes the accepted forms: a byte order mark, both line endings, blanks around the sign,
// escaped quotes and backslashes, and named values beside the default. When a section holds two
// defaults, the later one wins.
TEST_F(Registry, ReadsDefaultValuesOfSections) {
    WriteText(file_,
              "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Shader Toolkit\\Global\\cg\\CG_COMPILER_EXE]\r\n"
              "@=\"C:\\\\Cg\\\\bin\\\\cgc.exe\"\r\n"
              "\"Other\"=\"ignored\"\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quoted]\n"
              "  @ = \"say \\\"hi\\\"\"\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\NoDefault]\n"
              "\"Name\"=\"x\"\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Twice]\n@=\"first\"\n@=\"second\"\n");
    std::string value;
    EXPECT_EQ(
        Query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shader Toolkit\\Global\\cg\\CG_COMPILER_EXE", value),
        ERROR_SUCCESS);
    EXPECT_EQ(value, "C:\\Cg\\bin\\cgc.exe");
    // Key names compare without regard to case, as Windows does.
    EXPECT_EQ(
        Query(HKEY_LOCAL_MACHINE, "software\\shader toolkit\\GLOBAL\\cg\\cg_compiler_exe", value),
        ERROR_SUCCESS);
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quoted", value), ERROR_SUCCESS);
    EXPECT_EQ(value, "say \"hi\"");
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Twice", value), ERROR_SUCCESS);
    EXPECT_EQ(value, "second");
    // A section that has only named values answers like a section that does not exist.
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "SOFTWARE\\NoDefault", value), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Absent", value), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Query(HKEY_CURRENT_USER, "SOFTWARE\\Quoted", value), ERROR_FILE_NOT_FOUND);
    // An unknown root handle gets its own error, unlike a known root that lacks the key.
    EXPECT_EQ(Query(reinterpret_cast<HKEY>(0x1234), "SOFTWARE\\Quoted", value),
              ERROR_INVALID_HANDLE);
}

TEST_F(Registry, BufferSizesFollowTheWindowsContract) {
    WriteText(file_, "[HKEY_USERS\\K]\n@=\"12345\"\n");
    LONG size = 0;
    // A null buffer asks for the size alone: five characters and the terminator make 6.
    EXPECT_EQ(RegQueryValueA(HKEY_USERS, "K", nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6);
    char small[4] = "abc";
    // The size is both input and output, so it is set again before each call. The failed call
    // below replaces the 4 with the needed 6.
    size = sizeof small;
    EXPECT_EQ(RegQueryValueA(HKEY_USERS, "K", small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6);
    char exact[6];
    size = sizeof exact;
    EXPECT_EQ(RegQueryValueA(HKEY_USERS, "K", exact, &size), ERROR_SUCCESS);
    EXPECT_STREQ(exact, "12345");
}

TEST_F(Registry, TheUserHiveLivesInTheConfigFolder) {
    // SetUp's variable has to go first so that the lookup falls through to the config folder.
    unsetenv("BRANDWAKE_REGISTRY");
    std::string config = root_ + "/config";
    ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((config + "/brandwake").c_str(), 0700), 0);
    WriteText(config + "/brandwake/registry.reg", "[HKEY_CURRENT_USER\\Software\\A]\n@=\"mine\"\n");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::string value;
    EXPECT_EQ(Query(HKEY_CURRENT_USER, "Software\\A", value), ERROR_SUCCESS);
    EXPECT_EQ(value, "mine");
    // Without this variable the folder is .config under HOME. The two files hold different texts,
    // so the value shows which one answered, and that the location is worked out again for each
    // query.
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", root_.c_str(), 1);
    ASSERT_EQ(mkdir((root_ + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root_ + "/.config/brandwake").c_str(), 0700), 0);
    WriteText(root_ + "/.config/brandwake/registry.reg",
              "[HKEY_CURRENT_USER\\Software\\A]\n@=\"home\"\n");
    EXPECT_EQ(Query(HKEY_CURRENT_USER, "Software\\A", value), ERROR_SUCCESS);
    EXPECT_EQ(value, "home");
}

// No test file was written, and the lookup treats that as a key not found, not as an error of its
// own.
TEST_F(Registry, AMissingFileFindsNothing) {
    std::string value;
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "SOFTWARE", value), ERROR_FILE_NOT_FOUND);
}

} // namespace
