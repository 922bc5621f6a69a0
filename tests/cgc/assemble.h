// Test helper: runs the project's D3DX assembler over compiler output.
#pragma once
#include <string>

#ifdef BW_HAVE_ASSEMBLER
#include <d3dx8.h>
#endif

// Empty when the text assembles; otherwise the assembler's messages.
inline std::string assembleErrors(const std::string& text) {
#ifdef BW_HAVE_ASSEMBLER
    LPD3DXBUFFER code = nullptr, errors = nullptr;
    HRESULT hr =
        D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), 0, nullptr, &code, &errors);
    std::string msg;
    if (FAILED(hr)) {
        msg = "assembly failed";
        if (errors)
            msg += ": " + std::string(static_cast<const char*>(errors->GetBufferPointer()),
                                      errors->GetBufferSize());
    }
    if (code) code->Release();
    if (errors) errors->Release();
    return msg;
#else
    (void)text;
    return "";
#endif
}
