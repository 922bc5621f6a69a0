// The context container: programs of one device, compiled into one runtime context.
#include "shaderbind/ShaderContext.h"

#include <string>

#include <windows.h>

#include "shaderbind/ShaderSystem.h"

ShaderContext::ShaderContext(IDirect3DDevice8* device, cgContextHandle* context)
    : m_device(device), m_context(context) {
    m_programs.reserve(16);
    if (m_device != nullptr) m_device->AddRef();
}

ShaderContext::~ShaderContext() {
    Release();
    if (m_context != nullptr) {
        cgFreeContext(m_context);
        m_context = nullptr;
    }
}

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
    if ((unsigned)index >= m_programs.size()) return nullptr;
    return m_programs[index];
}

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
        cgFreeProgramHandle(handle);
        throw;
    }
    m_programs.push_back(program);
    if (index != nullptr) *index = (int)m_programs.size() - 1;
    return program;
}

ShaderProgram* ShaderContext::LoadProgram(const char* fileName, const char* /*description*/,
                                          int profile, const StreamElement* declaration, int* index,
                                          const char* entry) {
    ShaderProgram* result = nullptr;
    try {
        const std::string path = ShaderSystem::ResolveProgramPath(fileName);
        if (cgCompileFile(m_context, path.c_str(), profile, entry) != 0) return nullptr;
        result = WrapNewestProgram(index);
        if (profile == ShaderVertexProfile && result->BindStreams(declaration) != 0) return nullptr;
        result->CreateShader();
        return result;
    } catch (...) {
        MessageBoxA(nullptr, "cg Exception", "Info", MB_OK);
        return result;
    }
}

ShaderProgram* ShaderContext::LoadProgramFromText(const char* text, const char* /*description*/,
                                                  int profile, const StreamElement* declaration,
                                                  int* index, const char* entry) {
    if (text == nullptr) return nullptr;
    if (cgCompileText(m_context, text, profile, entry) != 0) return nullptr;
    ShaderProgram* program = WrapNewestProgram(index);
    if (profile == ShaderVertexProfile) program->BindStreams(declaration);
    program->CreateShader();
    return program;
}
