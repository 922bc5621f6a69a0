// One Direct3D device bound to one runtime context, with the programs loaded for it.
#pragma once

#include <vector>

#include "cg.h"
#include "d3d8.h"
#include "shaderbind/ShaderProgram.h"

class ShaderContext {
  public:
    ShaderContext(IDirect3DDevice8* device, cgContextHandle* context);
    ~ShaderContext();
    ShaderContext(const ShaderContext&) = delete;
    ShaderContext& operator=(const ShaderContext&) = delete;

    // Compile a Cg source file found through the search folders, or Cg text held in memory,
    // and create its Direct3D shader. Null when the program cannot be compiled (or, from a
    // file, when its vertex inputs are not all declared).
    ShaderProgram* LoadProgram(const char* fileName, const char* description, int profile,
                               const StreamElement* declaration, int* index, const char* entry);
    ShaderProgram* LoadProgramFromText(const char* text, const char* description, int profile,
                                       const StreamElement* declaration, int* index,
                                       const char* entry);

    // The listing of the latest compile that reached the compiler; the runtime's text.
    const char* GetLastListing();
    ShaderProgram* GetProgram(int index) const;
    DWORD GetShaderHandle(int index) const;
    int GetProgramCount() const { return (int)m_programs.size(); }
    IDirect3DDevice8* GetDevice() const { return m_device; }
    void Release();

  private:
    ShaderProgram* WrapNewestProgram(int* index);

    std::vector<ShaderProgram*> m_programs;
    IDirect3DDevice8* m_device;
    cgContextHandle* m_context;
};
