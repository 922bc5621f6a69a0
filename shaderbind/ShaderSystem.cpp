// The binding root: compiler path proposal, search folders, contexts.
#include "shaderbind/ShaderSystem.h"

#include <cstring>
#include <new>

#include <windows.h>

#include "cg.h"

namespace {

// The platform's path separator.
constexpr char kSeparator = '/';

// The compiler in the parent folder of the working directory, in the platform's form.
constexpr const char* kProposedCompilerPath = "../cgc";

// Created on first use, destroyed with the other statics at process exit, after the entry
// point has returned.
std::vector<std::string>& SearchFolders() {
    static std::vector<std::string> folders = [] {
        std::vector<std::string> list;
        list.reserve(16);
        return list;
    }();
    return folders;
}

std::string& FailureCause() {
    static std::string cause;
    return cause;
}

} // namespace

ShaderSystem::ShaderSystem() {
    m_contexts.reserve(16);
    cgSetCompilerPath(kProposedCompilerPath);
    AddModuleFolders();
}

ShaderSystem::~ShaderSystem() {
    for (ShaderContext* context : m_contexts)
        delete context;
    m_contexts.clear();
    cgShutdown();
}

ShaderContext* ShaderSystem::CreateContext(IDirect3DDevice8* device, int* index) {
    // The runtime context is made only once the allocation has succeeded: a nothrow new does
    // not evaluate its initialiser after a failed allocation.
    ShaderContext* context = new (std::nothrow) ShaderContext(device, cgNewContext());
    m_contexts.push_back(context);
    if (index != nullptr) *index = (int)m_contexts.size() - 1;
    return context;
}

void ShaderSystem::AddSearchPath(const char* folder) {
    if (folder != nullptr) SearchFolders().emplace_back(folder);
}

void ShaderSystem::AddSearchPath(const std::string& folder) {
    SearchFolders().push_back(folder);
}

const std::vector<std::string>& ShaderSystem::GetSearchPaths() {
    return SearchFolders();
}

void ShaderSystem::AddModuleFolders() {
    // MAX_PATH is the platform's own limit here, so a long path is never cut.
    char path[MAX_PATH];
    memset(path, 0, sizeof path);
    GetModuleFileNameA(GetModuleHandleA(nullptr), path, sizeof path - 1);
    AddModuleFoldersOf(path);
}

void ShaderSystem::AddModuleFoldersOf(const char* modulePath) {
    const std::string path = modulePath != nullptr ? modulePath : "";
    const size_t last = path.rfind(kSeparator);
    if (last == std::string::npos) return;
    const std::string folder = path.substr(0, last);
    AddSearchPath(folder);
    // A module in the root folder has the empty folder; its parent is the same folder again.
    const size_t parent = folder.rfind(kSeparator);
    AddSearchPath(parent == std::string::npos ? folder : folder.substr(0, parent));
}

std::string ShaderSystem::ResolveProgramPath(const char* name) {
    if (name == nullptr) return std::string();
    if (FileExists(name)) return name;
    for (const std::string& folder : SearchFolders()) {
        std::string candidate = folder + kSeparator + name;
        if (FileExists(candidate.c_str())) return candidate;
    }
    return std::string();
}

bool ShaderSystem::FileExists(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) return false;
    CloseHandle(file);
    return true;
}

const std::string& ShaderSystem::GetFailureCause() {
    return FailureCause();
}

void ShaderSystem::SetFailureCause(const std::string& cause) {
    FailureCause() = cause;
}
