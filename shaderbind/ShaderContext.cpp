// The context container: programs of one device, compiled into one runtime context.
#include "shaderbind/ShaderContext.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <windows.h>

#include "cgiSystem.h"
#include "shaderbind/ShaderSystem.h"

namespace {

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Looks at the path again after the read has failed and names the first obstacle found. The file
// type tests depend on stat having filled the record, and the last reason is for a path that shows
// no obstacle.
std::string UnreadableSourceCause(const std::string& path) {
    std::string reason;
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        reason = strerror(errno);
    else if (S_ISDIR(info.st_mode))
        reason = "it is a folder";
    else if (!S_ISREG(info.st_mode))
        reason = "it is not a file";
    else if (access(path.c_str(), R_OK) != 0)
        reason = strerror(errno);
    else
        reason = "it cannot be opened";
    return "The program file " + Quoted(path) + " could not be read: " + reason + ".";
}

// The name as the application gave it, and everywhere it was looked for.
std::string MissingSourceCause(const char* name) {
    const std::string given = name != nullptr ? name : "";
    struct stat info;
    // An empty name, an absolute path or a file that is present has no list of folders to report,
    // so the path itself is examined.
    if (given.empty() || given[0] == '/' || stat(given.c_str(), &info) == 0)
        return UnreadableSourceCause(given);
    std::vector<std::string> places{"the working folder"};
    for (const std::string& folder : ShaderSystem::GetSearchPaths()) {
        const std::string place = Quoted(folder);
        // A folder listed twice in the search paths is named once.
        if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
    }
    std::string cause =
        "The program file " + Quoted(given) + " could not be read: it is not in " + places[0];
    // Joins with commas and a final "or": three places read as: the working folder, "a" or "b".
    for (size_t i = 1; i < places.size(); ++i)
        cause += (i + 1 < places.size() ? ", " : " or ") + places[i];
    return cause + ".";
}

// What happened to the compiler, when the listing does not show it.
std::string CompilerCause(const char* listing) {
    // Describes the run held in cgiLastRun, so it must be called before another compile replaces
    // that record. The meaning of Value depends on End: an error number, a signal number or an
    // exit code.
    const std::string compiler = "The compiler " + Quoted(cgiCompilerPath);
    switch (cgiLastRun.End) {
    case cgiRunNotMade:
        if (!cgiCompilerPathIsDefault && !cgiCompilerExists(cgiCompilerPath))
            return compiler + " does not exist.";
        return compiler + " was not run; the messages on standard error say why.";
    case cgiRunNotStarted:
        return compiler + " could not be started: " + strerror(cgiLastRun.Value) + ".";
    case cgiRunSignalled:
        return compiler + " crashed: it was ended by signal " + std::to_string(cgiLastRun.Value) +
               " (" + strsignal(cgiLastRun.Value) + ").";
    case cgiRunExited:
        if (cgiLastRun.Value == 0)
            return compiler + " reported success, but its output could not be used; the "
                              "messages on standard error say why.";
        if (listing == nullptr)
            return compiler + " exited with code " + std::to_string(cgiLastRun.Value) +
                   " and wrote no listing.";
        // The compiler failed but left a listing, which explains the failure itself, so no cause
        // is added.
        return std::string();
    case cgiRunLost:
        return compiler + " could not be waited for.";
    }
    return std::string();
}

} // namespace

// Adds its own reference to the device and takes over the context, which the destructor frees.
ShaderContext::ShaderContext(IDirect3DDevice8* device, cgContextHandle* context)
    : m_device(device), m_context(context) {
    m_programs.reserve(16);
    if (m_device != nullptr) m_device->AddRef();
}

ShaderContext::~ShaderContext() {
    // Programs are released before the context that their handles came from is freed.
    Release();
    if (m_context != nullptr) {
        cgFreeContext(m_context);
        m_context = nullptr;
    }
}

// Deletes each wrapper, so pointers obtained from LoadProgram or GetProgram are invalid
// afterwards. A second call finds an empty list and a null device and does nothing, which lets the
// destructor follow an explicit Release.
void ShaderContext::Release() {
    for (ShaderProgram* program : m_programs) {
        if (program == nullptr) continue;
        program->Release();
        delete program;
    }
    m_programs.clear();
    if (m_device != nullptr) {
        // Back to no pixel shader and the fixed-function pipeline with a position-only format.
        m_device->SetPixelShader(0);
        m_device->SetVertexShader(D3DFVF_XYZ);
        m_device->Release();
        m_device = nullptr;
    }
    m_programs.clear();
}

const char* ShaderContext::GetLastListing() {
    return cgContextListing(m_context);
}

ShaderProgram* ShaderContext::GetProgram(int index) const {
    // The cast turns a negative index into a huge one, so -1 becomes 4294967295 and fails the same
    // range test.
    if ((unsigned)index >= m_programs.size()) return nullptr;
    return m_programs[index];
}

// An index without a program gives 0, which SetPixelShader takes as no pixel shader.
DWORD ShaderContext::GetShaderHandle(int index) const {
    ShaderProgram* program = GetProgram(index);
    return program != nullptr ? program->GetShaderHandle() : 0;
}

// The runtime keeps its programs newest first, so after a successful compile the context's
// first program is the one just made.
ShaderProgram* ShaderContext::WrapNewestProgram(int* index) {
    cgProgramHandle* handle = cgNextProgram(m_context, nullptr);
    const int profile = cgProgramProfile(handle);
    ShaderProgram* program = nullptr;
    try {
        program = new ShaderProgram(m_device, handle, profile);
    } catch (...) {
        // No wrapper exists yet to own the handle, so it is freed here before the exception goes
        // on.
        cgFreeProgramHandle(handle);
        throw;
    }
    m_programs.push_back(program);
    // The index is the position in the list and stays valid until Release, because entries are
    // only appended.
    if (index != nullptr) *index = (int)m_programs.size() - 1;
    return program;
}

// Resolves the path, compiles, wraps the result, binds the streams for a vertex program and then
// creates the shader. Failures of the first four steps that are reported by return value leave a
// message through SetFailureCause and return null.
ShaderProgram* ShaderContext::LoadProgram(const char* fileName, const char* /*description*/,
                                          int profile, const StreamElement* declaration, int* index,
                                          const char* entry) {
    ShaderProgram* result = nullptr;
    try {
        // Clears the message of an earlier load, so a cause found afterwards belongs to this one.
        ShaderSystem::SetFailureCause(std::string());
        const std::string path = ShaderSystem::ResolveProgramPath(fileName);
        const int compiled = cgCompileFile(m_context, path.c_str(), profile, entry);
        if (compiled == cgErrRead) {
            // An empty path means the search found nothing, so the message lists the places tried;
            // otherwise the file was found but could not be read.
            ShaderSystem::SetFailureCause(path.empty() ? MissingSourceCause(fileName)
                                                       : UnreadableSourceCause(path));
            return nullptr;
        }
        if (compiled != 0) {
            ShaderSystem::SetFailureCause(CompilerCause(GetLastListing()));
            return nullptr;
        }
        result = WrapNewestProgram(index);
        if (profile == ShaderVertexProfile && result->BindStreams(declaration) != 0) {
            ShaderSystem::SetFailureCause("The vertex program reads inputs that its stream "
                                          "declaration does not name.");
            // The program is already in the list and its index handed out, so it stays there until
            // Release deletes it.
            return nullptr;
        }
        // This comes after BindStreams because Direct3D 8 creates a vertex shader together with
        // its stream declaration.
        result->CreateShader();
        return result;
    } catch (...) {
        MessageBoxA(nullptr, "cg Exception", "Info", MB_OK);
        // Null if the exception came before the program was wrapped, otherwise the wrapped
        // program, even if its later steps did not finish.
        return result;
    }
}

// Works like LoadProgram without the file search, but catches nothing, so exceptions reach the
// caller. Null text returns null with an empty cause.
ShaderProgram* ShaderContext::LoadProgramFromText(const char* text, const char* /*description*/,
                                                  int profile, const StreamElement* declaration,
                                                  int* index, const char* entry) {
    ShaderSystem::SetFailureCause(std::string());
    if (text == nullptr) return nullptr;
    if (cgCompileText(m_context, text, profile, entry) != 0) {
        ShaderSystem::SetFailureCause(CompilerCause(GetLastListing()));
        return nullptr;
    }
    ShaderProgram* program = WrapNewestProgram(index);
    if (profile == ShaderVertexProfile) program->BindStreams(declaration);
    program->CreateShader();
    return program;
}
