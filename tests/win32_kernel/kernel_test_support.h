// Small helpers shared by the kernel32 and advapi32 tests: a private folder and file text.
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

// Gives the tests a folder of their own under /tmp and moves whole texts in and out of files
// there. SetUp creates the folder and TearDown removes it with all its contents, so a derived
// fixture that overrides either must call the base version too. A file that cannot be opened reads
// as an empty text.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A final newline adds no empty entry: "a\nb\n" gives a and b.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline void RemoveTree(const std::string& path) {
    struct stat info;
    // lstat does not follow links, so a link is itself unlinked and its target stays.
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            // The names are collected first, so the folder does not change while it is being read.
            std::vector<std::string> names;
            while (dirent* entry = readdir(dir))
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                    names.push_back(entry->d_name);
            closedir(dir);
            for (const std::string& name : names)
                RemoveTree(path + "/" + name);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

class PrivateFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the real name over the X characters, so this must be a writable array.
        char pattern[] = "/tmp/bw_kernel_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { RemoveTree(root_); }
    std::string root_;
};
