// The program container: creating the Direct3D shader from the compiled object code.
#include "shaderbind/ShaderProgram.h"

#include <cstring>
#include <memory>
#include <new>

#include <windows.h>

#include "cg_internal.h"
#include "d3dx8.h"

namespace {

// The last token of every Direct3D 8 shader function.
constexpr DWORD kEndToken = 0x0000FFFF;

// Takes the pointer by reference and clears it, so that a second call, as from a catch block after
// a normal release, does nothing.
void ReleaseBuffer(ID3DXBuffer*& buffer) {
    if (buffer != nullptr) {
        buffer->Release();
        buffer = nullptr;
    }
}

} // namespace

// Takes over the program handle, which Release frees, and adds its own reference to the device, so
// the device outlives the shader created on it.
ShaderProgram::ShaderProgram(IDirect3DDevice8* device, cgProgramHandle* program, int profile)
    : m_profile(profile), m_program(program), m_device(device) {
    if (m_device != nullptr) m_device->AddRef();
}

ShaderProgram::~ShaderProgram() {
    Release();
}

// Can be called more than once: each step clears what it has released, and the destructor calls it
// again. Afterwards lookups return null and uploads return -1.
int ShaderProgram::Release() {
    // The binds refer to the program, so they are freed while its handle still exists.
    for (ShaderParam param : m_handedOut)
        cgFreeBind(param);
    m_handedOut.clear();
    // The shader can only be deleted through the device, so this has to precede the release of the
    // device reference. Handle 0 stands for no shader.
    if (m_device != nullptr && m_shader != 0) {
        if (m_profile == ShaderVertexProfile)
            m_device->DeleteVertexShader(m_shader);
        else if (m_profile == ShaderPixelProfile)
            m_device->DeletePixelShader(m_shader);
        m_shader = 0;
    }
    if (m_device != nullptr) {
        m_device->Release();
        m_device = nullptr;
    }
    for (std::vector<StreamRecord>& records : m_streams)
        records.clear();
    if (m_program != nullptr) {
        cgFreeProgramHandle(m_program);
        m_program = nullptr;
    }
    return 0;
}

const char* ShaderProgram::GetObjectCode() const {
    if (m_program == nullptr) return nullptr;
    // The text belongs to the runtime's program record; the caller must not free it or use it
    // after Release.
    return m_program->Program->ObjectCode;
}

// The outcome of the creation shows only in the shader handle.
int ShaderProgram::CreateShader() {
    if (m_program == nullptr) return -1;
    if (m_profile == ShaderVertexProfile) {
        // The tokens come from the records left by BindStreams, so that call has to come first;
        // without records the declaration is just its end token. The vector is a named local so
        // that its data stay alive during the creation.
        const std::vector<DWORD> declaration = BuildStreamDeclaration();
        CreateShaderFromAssembly(GetObjectCode(), declaration.data(), 0);
        return 0;
    }
    if (m_profile == ShaderPixelProfile) {
        CreateShaderFromAssembly(GetObjectCode(), nullptr, 0);
        return 0;
    }
    return -1;
}

HRESULT ShaderProgram::CreateShaderFromAssembly(const char* text, const DWORD* declaration,
                                                DWORD usage) {
    if (m_device == nullptr) return -1;
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    try {
        if (text == nullptr) return E_FAIL;
        // Assembly can fail with either buffer set or null, which is why both go through
        // ReleaseBuffer on every way out.
        HRESULT hr = D3DXAssembleShader(text, (UINT)strlen(text), 0, nullptr, &code, &errors);
        if (FAILED(hr)) {
            ReleaseBuffer(code);
            ReleaseBuffer(errors);
            return hr;
        }
        DWORD handle = 0;
        const DWORD* function = static_cast<const DWORD*>(code->GetBufferPointer());
        if (m_profile == ShaderVertexProfile)
            hr = m_device->CreateVertexShader(declaration, function, &handle, usage);
        else if (m_profile == ShaderPixelProfile)
            hr = m_device->CreatePixelShader(function, &handle);
        else
            hr = -1;
        // The function pointer points into the code buffer, so the buffer may be released only
        // after the device has read it.
        ReleaseBuffer(code);
        ReleaseBuffer(errors);
        if (hr < 0) return E_FAIL;
        // The handle is stored only after success; a failed creation leaves m_shader as it was.
        m_shader = handle;
        return 0;
    } catch (...) {
        ReleaseBuffer(code);
        ReleaseBuffer(errors);
        return E_FAIL;
    }
}

// The file holds an assembled token stream, version token first and end token last. One that
// is empty, not made of whole tokens or not closed by the end token is refused, since the
// device reads a function up to its end token and would otherwise read past the buffer.
HRESULT ShaderProgram::CreateShaderFromTokenFile(const char* path, const DWORD* declaration,
                                                 DWORD usage) {
    if (m_device == nullptr) return -1;
    HANDLE file = INVALID_HANDLE_VALUE;
    try {
        file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE || file == nullptr) return E_FAIL;
        const DWORD size = GetFileSize(file, nullptr);
        // Zero has to be refused here, since the index of the last token below would wrap around.
        if (size == INVALID_FILE_SIZE || size == 0 || size % sizeof(DWORD) != 0) {
            CloseHandle(file);
            return E_FAIL;
        }
        // The nothrow form reports lack of memory as null, so that the file can be closed at this
        // point.
        std::unique_ptr<DWORD[]> tokens(new (std::nothrow) DWORD[size / sizeof(DWORD)]());
        if (!tokens) {
            CloseHandle(file);
            return E_FAIL;
        }
        DWORD read = 0;
        const BOOL ok = ReadFile(file, tokens.get(), size, &read, nullptr);
        CloseHandle(file);
        // Marks the file as closed, so the catch block does not close it a second time.
        file = INVALID_HANDLE_VALUE;
        // A short read is refused as well. For a file of 20 bytes there are 5 tokens, and the one
        // at index 4 must be the end token.
        if (!ok || read != size || tokens[size / sizeof(DWORD) - 1] != kEndToken) return E_FAIL;
        if (m_profile == ShaderVertexProfile)
            return m_device->CreateVertexShader(declaration, tokens.get(), &m_shader, usage);
        if (m_profile == ShaderPixelProfile)
            return m_device->CreatePixelShader(tokens.get(), &m_shader);
        return -1;
    } catch (...) {
        if (file != INVALID_HANDLE_VALUE && file != nullptr) CloseHandle(file);
        return E_FAIL;
    }
}
