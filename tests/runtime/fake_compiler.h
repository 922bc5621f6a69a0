// A fixture that points the runtime at the fake compiler and at a private temporary folder,
// and puts the runtime's process-wide state back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cg.h"
#include "cgiSystem.h"

// Prepares a private world for each runtime test and takes it down again. SetUp makes a folder
// under /tmp, routes TMPDIR, the compiler path and the fake compiler's record into it through
// environment variables, and restarts the runtime last so that nothing cached from earlier
// survives. A test then reads the record or the temp folder back through the file helpers.
// TearDown restarts the runtime, restores the environment and deletes the folder.
inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Names come without their folder and in the order readdir gives them, which is unspecified. A
// folder that can't be opened gives an empty list, the same as an empty one.
inline std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

inline void RemoveTree(const std::string& path) {
    struct stat info;
    // lstat doesn't follow symbolic links, so a link to a folder is itself unlinked and its target
    // stays untouched.
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        // Children go first, because rmdir removes only an empty folder.
        for (const std::string& name : FolderEntries(path))
            RemoveTree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Starts the runtime afresh so that its next use reads the environment again.
inline void RestartRuntime() {
    cgShutdown();
    cgiResetCompilerPath();
}

class FakeCompilerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/bw_runtime_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        temp_ = root_ + "/temp";
        ASSERT_EQ(mkdir(temp_.c_str(), 0700), 0);
        record_ = root_ + "/record.txt";
        saveTmpdir_ = getenv("TMPDIR") ? std::string(getenv("TMPDIR")) : std::string();
        // An unset TMPDIR and an empty one both save as an empty string; this flag lets TearDown
        // tell them apart.
        hadTmpdir_ = getenv("TMPDIR") != nullptr;
        setenv("TMPDIR", temp_.c_str(), 1);
        setenv("FAKE_CGC_RECORD", record_.c_str(), 1);
        setenv("CG_COMPILER_EXE", FAKE_CGC_PATH, 1);
        // No registry file of the machine may interfere.
        setenv("BRANDWAKE_REGISTRY", (root_ + "/no-registry.reg").c_str(), 1);
        unsetenv("FAKE_CGC_LISTING");
        unsetenv("FAKE_CGC_OBJECT");
        unsetenv("FAKE_CGC_EXIT");
        unsetenv("FAKE_CGC_SOURCE");
        unsetenv("FAKE_CGC_PID");
        unsetenv("FAKE_CGC_SLEEP_MS");
        unsetenv("FAKE_CGC_SIGNAL");
        RestartRuntime();
    }

    void TearDown() override {
        RestartRuntime();
        for (const char* name :
             {"FAKE_CGC_RECORD", "FAKE_CGC_LISTING", "FAKE_CGC_OBJECT", "FAKE_CGC_EXIT",
              "FAKE_CGC_SOURCE", "FAKE_CGC_PID", "FAKE_CGC_SLEEP_MS", "FAKE_CGC_SIGNAL",
              "CG_COMPILER_EXE", "BRANDWAKE_REGISTRY"})
            unsetenv(name);
        if (hadTmpdir_)
            setenv("TMPDIR", saveTmpdir_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        RemoveTree(root_);
    }

    // The arguments the fake compiler received, one per line of its record.
    std::vector<std::string> RecordedArguments() const {
        // Entry 0 is the compiler's own path, as the record starts at argv[0]. An argument that
        // contains a line feed would come back as several entries.
        std::vector<std::string> args;
        std::istringstream lines(ReadWholeFile(record_));
        for (std::string line; std::getline(lines, line);)
            args.push_back(line);
        return args;
    }

    std::vector<std::string> LeftoverTempFiles() const { return FolderEntries(temp_); }

    std::string root_;
    std::string temp_;
    std::string record_;
    std::string saveTmpdir_;
    bool hadTmpdir_ = false;
};
