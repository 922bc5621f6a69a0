// libFuzzer target: the shader assembler either gives code that ends with the end token or
// an error text, for any input.
#include <d3dx8.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LPD3DXBUFFER code = nullptr, errors = nullptr, constants = nullptr;
    HRESULT hr = D3DXAssembleShader(data, static_cast<UINT>(size), 0, &constants, &code, &errors);
    if (SUCCEEDED(hr)) {
        if (!code || code->GetBufferSize() < 8 || errors) __builtin_trap();
        const DWORD* tokens = static_cast<const DWORD*>(code->GetBufferPointer());
        if (tokens[code->GetBufferSize() / 4 - 1] != 0x0000FFFF) __builtin_trap();
    } else {
        if (code || !errors) __builtin_trap();
        const char* text = static_cast<const char*>(errors->GetBufferPointer());
        if (std::strncmp(text, "(", 1) != 0) __builtin_trap();
    }
    for (LPD3DXBUFFER b : {code, errors, constants})
        if (b) b->Release();
    return 0;
}
