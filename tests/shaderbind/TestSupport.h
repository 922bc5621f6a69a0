// Helpers of the binding layer's tests: temporary folders and files, captured standard streams,
// and the canned compiler outputs the stand-in compiler of these tests hands back.
#pragma once

#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // Names of the entries in the folder.
    int EntryCount() const;

  private:
    std::string m_path;
};

void WriteTextFile(const std::string& path, const std::string& text);
std::string ReadTextFile(const std::string& path);

// Redirects a standard descriptor (and what child processes inherit) into a file until Text().
class CapturedStream {
  public:
    explicit CapturedStream(int fd);
    ~CapturedStream();
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;
    // Ends the capture and returns what was written.
    std::string Text();

  private:
    int m_fd;
    int m_saved;
    std::string m_file;
    bool m_done = false;
};

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string m_name;
    std::string m_old;
    bool m_had;
};

// Object outputs in the compiler's format: Direct3D 8 assembly with its binding comments. The
// stand-in compiler of the unit tests copies its source to the object output, so these texts
// serve as the "Cg source" of LoadProgramFromText.
extern const char kVertexObject[];
extern const char kVertexObjectWithNormal[];
extern const char kPixelObject[];
// A source the stand-in compiler rejects, with this line in its listing.
extern const char kBrokenSource[];
extern const char kBrokenListingLine[];
