// Stands in for D3DX's shader assembler while the D3DX library is not built: every text is
// refused, so programs are created without shader, as after a failed assembly.
#include "d3dx8.h"

HRESULT WINAPI D3DXAssembleShader(LPCVOID, UINT, DWORD, LPD3DXBUFFER* constants, LPD3DXBUFFER* code,
                                  LPD3DXBUFFER* errors) {
    for (LPD3DXBUFFER* out : {constants, code, errors})
        if (out != nullptr) *out = nullptr;
    return E_FAIL;
}
