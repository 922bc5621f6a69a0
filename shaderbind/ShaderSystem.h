// The root of the shader binding layer: the compiler path proposal, the folders searched for
// Cg sources, one ShaderContext per device, and the compile failure report.
#pragma once

#include <string>
#include <vector>

#include "d3d8.h"
#include "shaderbind/ShaderContext.h"
#include "shaderbind/ShaderProgram.h"

class ShaderSystem {
  public:
    ShaderSystem();
    ~ShaderSystem();
    ShaderSystem(const ShaderSystem&) = delete;
    ShaderSystem& operator=(const ShaderSystem&) = delete;

    ShaderContext* CreateContext(IDirect3DDevice8* device, int* index = nullptr);

    // The search folders are one list for the whole process, whichever ShaderSystem is used.
    static void AddSearchPath(const char* folder);
    static void AddSearchPath(const std::string& folder);
    static const std::vector<std::string>& GetSearchPaths();
    // The executable's folder and its parent.
    static void AddModuleFolders();
    static void AddModuleFoldersOf(const char* modulePath);
    // The name itself when it can be opened, else the first folder + separator + name that
    // can, else the empty string.
    static std::string ResolveProgramPath(const char* name);
    static bool FileExists(const char* path);

    // Shows the message followed by the listing (or a note that there is none), and on the
    // next line the failure cause when there is one, and returns when the user has closed
    // the viewer.
    void ShowFailure(const char* message, const char* listing);

    // Why the latest failed load failed, where its listing cannot say: a source that could
    // not be read, a compiler that did not start, crashed or ended without a listing. Empty
    // after a load that succeeded or whose listing says it all. One for the whole process,
    // as the loads run one at a time.
    static const std::string& GetFailureCause();
    static void SetFailureCause(const std::string& cause);

  private:
    std::vector<ShaderContext*> m_contexts;
};
