/*
 * Gives the tests scoped helpers over POSIX calls: a temporary folder, a redirected descriptor and
 * an environment variable, each undone by its destructor. A capture keeps a duplicate of the
 * descriptor, points the original at a temporary file, and later restores it and reads that file
 * back through the plain text reader. Descriptors and environment variables belong to the whole
 * process, so overlapping scopes on the same one must end in reverse order. The constants at the
 * end are canned shader texts.
 */
#include "TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/shaderbind_test_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer. On
    // failure m_path stays empty and the destructor removes nothing.
    char* made = mkdtemp(pattern.data());
    if (made != nullptr) m_path = made;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

int TempDir::EntryCount() const {
    int count = 0;
    // Subfolders count as one entry each, since the iterator does not descend.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_path))
        ++count;
    return count;
}

void WriteTextFile(const std::string& path, const std::string& text) {
    // The unnamed stream is closed at the end of this statement, so the text can be read back as
    // soon as the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

CapturedStream::CapturedStream(int fd) : m_fd(fd) {
    char pattern[] = "/tmp/shaderbind_capture_XXXXXX";
    const int file = mkstemp(pattern);
    m_file = pattern;
    // Output buffered before the capture is flushed now, while the descriptor still leads to its
    // old target. Otherwise it would end up in the capture file.
    fflush(nullptr);
    m_saved = dup(fd);
    dup2(file, fd);
    close(file);
}

CapturedStream::~CapturedStream() {
    // Restores the descriptor even if a test returns early without asking for the text.
    Text();
}

std::string CapturedStream::Text() {
    if (!m_done) {
        // Text still held in stdio buffers must reach the file before the descriptor is switched
        // back.
        fflush(nullptr);
        dup2(m_saved, m_fd);
        close(m_saved);
        m_done = true;
    }
    std::string text = ReadTextFile(m_file);
    // The file is gone after the first call, so a later call returns an empty string.
    unlink(m_file.c_str());
    return text;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
    const char* old = getenv(name);
    m_had = old != nullptr;
    // The value is copied because the setenv below may invalidate the pointer from getenv.
    if (m_had) m_old = old;
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    // m_had tells a variable that was unset from one that was set to an empty value.
    if (m_had)
        setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

// Comments and instructions agree on registers: the matrix fills c[0] to c[3], which m4x4 reads
// from c0 on, the literal constant follows at c[4], and ATTR0 and ATTR8 are read as v0 and v8.
const char kVertexObject[] = "vs.1.1\n"
                             "//profile dx8vs\n"
                             "//program main\n"
                             "//var float4x4 worldviewproj_matrix :  : c[0], 4 : 1 : 1\n"
                             "//var float4 IN.position : $vin.POSITION : ATTR0 : 0 : 1\n"
                             "//var float2 IN.texcoord0 : $vin.TEXCOORD0 : ATTR8 : 0 : 1\n"
                             "//const c[4] = 1 0.5 0 2\n"
                             "m4x4 oPos, v0, c0\n"
                             "mov oT0, v8\n";

const char kVertexObjectWithNormal[] = "vs.1.1\n"
                                       "//profile dx8vs\n"
                                       "//program main\n"
                                       "//var float4 IN.position : $vin.POSITION : ATTR0 : 0 : 1\n"
                                       "//var float3 IN.normal : $vin.NORMAL : ATTR2 : 0 : 1\n"
                                       "mov oPos, v0\n"
                                       "mov oT0, v2\n";

const char kPixelObject[] = "ps.1.1\n"
                            "//profile dx8ps\n"
                            "//program main\n"
                            "//var sampler2D tex0 :  : texunit 0 : 0 : 1\n"
                            "//var sampler2D tex1 :  : texunit 1 : 1 : 1\n"
                            "tex t0\n"
                            "tex t1\n"
                            "mul r0, t0, t1\n";

const char kBrokenSource[] = "#error missing semicolon\n";
const char kBrokenListingLine[] = "(1) : error C0000: missing semicolon";
