// Shader objects of the device: creation (declarations parsed here, function tokens by the
// engines), binding and constants.
#include "device.h"
#include "pipeline.h"

#include "vertex_declaration.h"
#include "vs_program.h"

#include <cstring>

namespace bwd3d {

// Token streams come without a length; this bounds how far a stream without its end token
// is read before it is rejected.
constexpr size_t kMaxShaderTokens = 1u << 16;

// Follows the Direct3D size protocol. With null data only the byte count is reported; with too
// small a buffer the needed count is reported and nothing is copied. Five tokens need 20 bytes, so
// a size of 16 comes back as 20 with D3DERR_MOREDATA.
static HRESULT CopyTokens(const DWORD* tokens, size_t count, void* data, DWORD* size) {
    if (!size) return D3DERR_INVALIDCALL;
    DWORD bytes = DWORD(count * sizeof(DWORD));
    if (!data) {
        *size = bytes;
        return D3D_OK;
    }
    if (*size < bytes) {
        *size = bytes;
        return D3DERR_MOREDATA;
    }
    std::memcpy(data, tokens, bytes);
    *size = bytes;
    return D3D_OK;
}

const VertexShaderObject* Device::VertexShaderFor(DWORD handle) const {
    // Even values are vertex format codes and have no object. Handle 7 leads to slot 3, and a slot
    // emptied by deletion yields null just like one past the end.
    if (!(handle & 1)) return nullptr;
    size_t slot = handle >> 1;
    return slot < m_vertexShaders.size() ? m_vertexShaders[slot].get() : nullptr;
}

const PixelShaderObject* Device::PixelShaderFor(DWORD handle) const {
    // Zero has to be caught before the subtraction below, which would wrap around.
    if (handle == 0 || handle > m_pixelShaders.size()) return nullptr;
    return m_pixelShaders[handle - 1].get();
}

HRESULT Device::CreateVertexShader(const DWORD* declaration, const DWORD* function, DWORD* handle,
                                   DWORD usage) {
    if (!handle || !declaration) return D3DERR_INVALIDCALL;
    auto shader = std::make_unique<VertexShaderObject>();
    // The new object stays in a local pointer until all checks have passed, so a failed creation
    // frees it and uses up no slot.
    if (!ParseDeclaration(declaration, kMaxShaderTokens, shader.get(), nullptr))
        return D3DERR_INVALIDCALL;
    if (function) {
        shader->program = CreateVertexProgram(function, kMaxShaderTokens, nullptr);
        if (!shader->program) return D3DERR_INVALIDCALL;
        // Every input register the program reads must be filled by the declaration.
        if (const auto* vsp = dynamic_cast<const vs::Program*>(shader->program.get())) {
            // One bit for each declared register. If the program reads registers 0 and 3 (binary
            // 1001) and the declaration fills 0 and 1 (0011), bit 3 is left over and the creation
            // fails.
            uint32_t declared = 0;
            for (const VertexElement& e : shader->elements)
                declared |= 1u << e.reg;
            if (vsp->inputsRead & ~declared) return D3DERR_INVALIDCALL;
        }
    }
    shader->usage = usage;
    size_t slot = 0;
    // Takes the first empty slot, so the handle of a deleted shader can come back for a new one.
    // The vector grows only when no slot is free.
    while (slot < m_vertexShaders.size() && m_vertexShaders[slot])
        ++slot;
    if (slot == m_vertexShaders.size()) m_vertexShaders.emplace_back();
    m_vertexShaders[slot] = std::move(shader);
    *handle = DWORD(slot << 1) | 1u;
    return D3D_OK;
}

HRESULT Device::SetVertexShader(DWORD handle) {
    // Recording checks the handle but stores nothing in the device, and the constants from the
    // shader's declaration are not loaded either.
    if (m_recording) {
        if ((handle & 1) && !VertexShaderFor(handle)) return D3DERR_INVALIDCALL;
        m_recording->vertexShader = true;
        m_recording->v.vertexShader = handle;
        return D3D_OK;
    }
    if (handle & 1) {
        const VertexShaderObject* shader = VertexShaderFor(handle);
        if (!shader) return D3DERR_INVALIDCALL;
        // Constants given in the declaration are loaded on each binding and overwrite what those
        // registers held. A program that wants other values there must set them after binding the
        // shader.
        for (const auto& [reg, v] : shader->constants)
            std::memcpy(m_state.vsConst[reg], v.data(), sizeof m_state.vsConst[reg]);
    }
    m_state.vertexShader = handle;
    return D3D_OK;
}

HRESULT Device::GetVertexShader(DWORD* handle) {
    if (!handle) return D3DERR_INVALIDCALL;
    *handle = m_state.vertexShader;
    return D3D_OK;
}

HRESULT Device::DeleteVertexShader(DWORD handle) {
    if (!VertexShaderFor(handle)) return D3DERR_INVALIDCALL;
    m_vertexShaders[handle >> 1].reset();
    // A binding left on the deleted handle would silently pick up whichever shader next takes the
    // slot.
    if (m_state.vertexShader == handle) m_state.vertexShader = 0;
    return D3D_OK;
}

HRESULT Device::SetVertexShaderConstant(DWORD reg, const void* data, DWORD count) {
    // Testing reg first keeps the subtraction from wrapping, and comparing against the remainder
    // avoids the sum reg + count, which could overflow. At the last register a count of 1 passes
    // and 2 fails.
    if (!data || reg >= kMaxVsConst || count > kMaxVsConst - reg) return D3DERR_INVALIDCALL;
    if (m_recording) {
        // The bits mark which registers the block holds; the values go to the same register
        // numbers in its own state. One without the other would leave the block incomplete.
        for (DWORD i = 0; i < count; ++i)
            m_recording->vsConst.set(reg + i);
        std::memcpy(m_recording->v.vsConst[reg], data, size_t(count) * 4 * sizeof(float));
        return D3D_OK;
    }
    std::memcpy(m_state.vsConst[reg], data, size_t(count) * 4 * sizeof(float));
    return D3D_OK;
}

HRESULT Device::GetVertexShaderConstant(DWORD reg, void* data, DWORD count) {
    if (!data || reg >= kMaxVsConst || count > kMaxVsConst - reg) return D3DERR_INVALIDCALL;
    std::memcpy(data, m_state.vsConst[reg], size_t(count) * 4 * sizeof(float));
    return D3D_OK;
}

HRESULT Device::GetVertexShaderDeclaration(DWORD handle, void* data, DWORD* size) {
    const VertexShaderObject* shader = VertexShaderFor(handle);
    if (!shader) return D3DERR_INVALIDCALL;
    return CopyTokens(shader->declaration.data(), shader->declaration.size(), data, size);
}

HRESULT Device::GetVertexShaderFunction(DWORD handle, void* data, DWORD* size) {
    const VertexShaderObject* shader = VertexShaderFor(handle);
    if (!shader) return D3DERR_INVALIDCALL;
    // A shader created without a function has only a declaration. That is a success with size 0,
    // and the data buffer is not touched.
    if (!shader->program) {
        if (!size) return D3DERR_INVALIDCALL;
        *size = 0;
        return D3D_OK;
    }
    size_t count = 0;
    const DWORD* tokens = shader->program->Tokens(&count);
    return CopyTokens(tokens, count, data, size);
}

HRESULT Device::CreatePixelShader(const DWORD* function, DWORD* handle) {
    // Unlike a vertex shader, a pixel shader must have a function, so each stored object has a
    // program. GetPixelShaderFunction relies on that and does not test for null.
    if (!handle || !function) return D3DERR_INVALIDCALL;
    auto shader = std::make_unique<PixelShaderObject>();
    shader->program = CreatePixelProgram(function, kMaxShaderTokens, nullptr);
    if (!shader->program) return D3DERR_INVALIDCALL;
    size_t slot = 0;
    while (slot < m_pixelShaders.size() && m_pixelShaders[slot])
        ++slot;
    if (slot == m_pixelShaders.size()) m_pixelShaders.emplace_back();
    m_pixelShaders[slot] = std::move(shader);
    *handle = DWORD(slot + 1);
    return D3D_OK;
}

HRESULT Device::SetPixelShader(DWORD handle) {
    // Zero is accepted and unbinds the shader. The check comes before the recording branch, so a
    // block cannot record a handle that is unknown at that moment.
    if (handle != 0 && !PixelShaderFor(handle)) return D3DERR_INVALIDCALL;
    if (m_recording) {
        m_recording->pixelShader = true;
        m_recording->v.pixelShader = handle;
        return D3D_OK;
    }
    m_state.pixelShader = handle;
    return D3D_OK;
}

HRESULT Device::GetPixelShader(DWORD* handle) {
    if (!handle) return D3DERR_INVALIDCALL;
    *handle = m_state.pixelShader;
    return D3D_OK;
}

HRESULT Device::DeletePixelShader(DWORD handle) {
    if (!PixelShaderFor(handle)) return D3DERR_INVALIDCALL;
    FlushDraws(*this); // a waiting draw may still run it
    // Empties the slot without erasing it, so the handles of the other pixel shaders stay valid.
    m_pixelShaders[handle - 1].reset();
    if (m_state.pixelShader == handle) m_state.pixelShader = 0;
    return D3D_OK;
}

HRESULT Device::SetPixelShaderConstant(DWORD reg, const void* data, DWORD count) {
    // Same order of tests as for the vertex constants, here against the pixel shader limit. A
    // count of 0 with a valid register passes and copies nothing.
    if (!data || reg >= kMaxPsConst || count > kMaxPsConst - reg) return D3DERR_INVALIDCALL;
    if (m_recording) {
        for (DWORD i = 0; i < count; ++i)
            m_recording->psConst.set(reg + i);
        std::memcpy(m_recording->v.psConst[reg], data, size_t(count) * 4 * sizeof(float));
        return D3D_OK;
    }
    std::memcpy(m_state.psConst[reg], data, size_t(count) * 4 * sizeof(float));
    return D3D_OK;
}

HRESULT Device::GetPixelShaderConstant(DWORD reg, void* data, DWORD count) {
    if (!data || reg >= kMaxPsConst || count > kMaxPsConst - reg) return D3DERR_INVALIDCALL;
    // Reads the device's own registers even during a recording. Each register is four floats, so a
    // count of 2 writes 32 bytes to the caller's buffer, whose size cannot be checked here.
    std::memcpy(data, m_state.psConst[reg], size_t(count) * 4 * sizeof(float));
    return D3D_OK;
}

HRESULT Device::GetPixelShaderFunction(DWORD handle, void* data, DWORD* size) {
    const PixelShaderObject* shader = PixelShaderFor(handle);
    if (!shader) return D3DERR_INVALIDCALL;
    size_t count = 0;
    const DWORD* tokens = shader->program->Tokens(&count);
    return CopyTokens(tokens, count, data, size);
}

} // namespace bwd3d
