// One loaded Cg program for one device: its Direct3D shader, its vertex stream lists and the
// parameter handles it has handed out.
#pragma once

#include <cstdint>
#include <vector>

#include "cg.h"
#include "d3d8.h"

// A handle to one parameter of one program: the runtime's bind for it. Handles belong to the
// program that handed them out and die with it.
typedef cgBindHandle* ShaderParam;

struct cgParam;

// One component of the application's vertex layout. A list of them ends with type -1.
struct StreamElement {
    int32_t type;     // D3DVSDT_FLOAT1 .. D3DVSDT_SHORT4, or -1 for the end of the list
    const char* name; // the program input that receives it: full or member name
    int32_t stream;   // 0 to 15
};

// What a vertex program keeps of one declared component.
struct StreamRecord {
    char name[64]; // cut to 63 characters
    int32_t type;  // D3DVSDT_*
    int32_t reg;   // resource number of the input register (8 = ATTR0 .. 23), -1 if none
    // The program input it feeds, or null. The runtime's record outlives the program, so a
    // record stays valid whatever becomes of the handles.
    const cgParam* input;
};

enum {
    ShaderVertexProfile = 5, // dx8vs
    ShaderPixelProfile = 6,  // dx8ps
    ShaderStreamCount = 16,
};

// Columns and rows of a runtime value type: floatN is N by 1, floatRxC is C by R; the half
// types, the samplers and anything unknown are 0 by 0.
void ShaderValueTypeShape(int valueType, int* columns, int* rows);
// Components of n elements of a value type.
int ShaderValueTypeComponents(int valueType, int n);
// The layer's diagnostic hook; it shows nothing.
void ShaderTrace(const char* message);

class ShaderProgram {
  public:
    ShaderProgram(IDirect3DDevice8* device, cgProgramHandle* program, int profile);
    ~ShaderProgram();
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    // Creating the Direct3D shader from the object code.
    int CreateShader();
    HRESULT CreateShaderFromAssembly(const char* text, const DWORD* declaration, DWORD usage);
    HRESULT CreateShaderFromTokenFile(const char* path, const DWORD* declaration, DWORD usage);
    const char* GetObjectCode() const;
    int Release();

    DWORD GetShaderHandle() const { return m_shader; }
    int GetProfile() const { return m_profile; }
    cgProgramHandle* GetRuntimeProgram() const { return m_program; }

    // Vertex streams.
    int BindStreams(const StreamElement* declaration);
    // The declaration token stream for vertex shader creation; gives spare registers to
    // declared components the program does not read.
    std::vector<DWORD> BuildStreamDeclaration();
    const char* GetStreamStructText();
    // The records of one stream; none for a number outside 0 to 15.
    const std::vector<StreamRecord>& GetStreamRecords(int stream) const;

    // Parameter lookups; every handle found is the program's.
    ShaderParam GetParameter(const char* name);
    ShaderParam GetTextureParameter(const char* name);
    ShaderParam GetVaryingParameter(const char* name);
    ShaderParam GetNamedParameter(const char* name);
    void ReleaseParameter(ShaderParam param);
    void GetParameterInfo(ShaderParam param, int* reg, int* columns, int* rows, int* arraySize);
    void GetParameterInfoByName(const char* name, int* reg, int* columns, int* rows,
                                int* arraySize);

    // Uploads. Data are 32-bit floats; count 0 means the parameter's array size.
    HRESULT SetParameter(ShaderParam param, const float* data, int count, int first);
    HRESULT SetParameterMatrices(ShaderParam param, const float* data, int count, int first);
    HRESULT SetTexture(ShaderParam param, IDirect3DBaseTexture8* texture);
    HRESULT SetTextureByName(const char* name, IDirect3DBaseTexture8* texture);
    HRESULT SetTextureStageState(ShaderParam param, D3DTEXTURESTAGESTATETYPE type, DWORD value);
    HRESULT SetTextureWrap(ShaderParam param, DWORD value);
    int GetTextureStage(ShaderParam param);
    int GetTextureStageByName(const char* name);
    int UploadLiterals();
    HRESULT Bind();

  private:
    enum class Lookup { Uniform, Texture, Varying, Named };
    ShaderParam FindParameter(const char* name, Lookup lookup);
    bool IsBoundInput(const cgParam* param) const;

    std::vector<ShaderParam> m_handedOut;
    DWORD m_shader = 0;
    int m_profile;
    std::vector<StreamRecord> m_streams[ShaderStreamCount];
    cgProgramHandle* m_program;
    IDirect3DDevice8* m_device;
};
