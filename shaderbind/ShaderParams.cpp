// Parameter handles: lookups by name, constant upload, texture stages, literal constants, bind.
#include <cstring>
#include <vector>

#include "cg_internal.h"
#include "shaderbind/ShaderProgram.h"

namespace {

// Texture stage of a sampler parameter, or -1.
int StageOf(const cgParam* param) {
    // Only a texture unit parameter can have a stage. The -1 returned for the others is what the
    // texture calls further down test before they touch the device.
    if (param->Kind != cgTexUnitParam) return -1;
    // This range is rebased to start at 0: a resource three above cgTex0Resource gives stage 3.
    if (param->Resource >= cgTex0Resource && param->Resource <= cgTex7Resource)
        return param->Resource - cgTex0Resource;
    if (param->Resource >= cgTexUnit0Resource && param->Resource <= cgTexUnit7Resource)
        return param->Resource;
    return -1;
}

bool HasStage(const cgParam* param) {
    return StageOf(param) != -1;
}

} // namespace

void ShaderTrace(const char* /*message*/) {}

// The search behind the four public lookups. It walks the binds in the runtime's order and returns
// the first whose kind suits the lookup and whose name matches exactly, case included. The result
// is null for a null name, for no match, and once Release has dropped the program. A handle found
// stays in m_handedOut until ReleaseParameter or Release frees it.
ShaderParam ShaderProgram::FindParameter(const char* name, Lookup lookup) {
    if (m_program == nullptr || name == nullptr) return nullptr;
    for (cgBindHandle* bind = cgNextBind(m_program, nullptr); bind != nullptr;
         bind = cgNextBind(m_program, bind)) {
        const cgParam* param = bind->Node->Param;
        bool candidate = false;
        switch (lookup) {
        case Lookup::Uniform:
            // Samplers pass as uniforms here, so GetParameter finds them too. GetParameterInfo
            // still reports register -1 for them, which makes SetParameter refuse such a handle.
            candidate = param->Kind == cgUniformParam || param->Kind == cgTexUnitParam;
            break;
        case Lookup::Texture:
            candidate = HasStage(param);
            break;
        case Lookup::Varying:
            candidate = param->Kind == cgVaryingParam && param->Resource >= cgAttr0Resource &&
                        param->Resource <= cgAttr15Resource;
            break;
        case Lookup::Named:
            candidate = true;
            break;
        }
        if (!candidate || param->Name == nullptr) continue;
        const bool byName = strcmp(param->Name, name) == 0;
        // A Named lookup accepts the full name alone; the other lookups also accept the short
        // name.
        const bool byMember = lookup != Lookup::Named && param->ShortName != nullptr &&
                              strcmp(param->ShortName, name) == 0;
        if (byName || byMember) {
            // The handle now designates this parameter and is not advanced again.
            m_handedOut.push_back(bind);
            return bind;
        }
    }
    return nullptr;
}

ShaderParam ShaderProgram::GetParameter(const char* name) {
    return FindParameter(name, Lookup::Uniform);
}

ShaderParam ShaderProgram::GetTextureParameter(const char* name) {
    return FindParameter(name, Lookup::Texture);
}

ShaderParam ShaderProgram::GetVaryingParameter(const char* name) {
    return FindParameter(name, Lookup::Varying);
}

ShaderParam ShaderProgram::GetNamedParameter(const char* name) {
    return FindParameter(name, Lookup::Named);
}

void ShaderProgram::ReleaseParameter(ShaderParam param) {
    if (param == nullptr) return;
    // The handle leaves the list before it is freed, because Release frees whatever is still
    // listed and would free this one a second time.
    std::erase(m_handedOut, param);
    cgFreeBind(param);
}

void ShaderProgram::GetParameterInfo(ShaderParam param, int* reg, int* columns, int* rows,
                                     int* arraySize) {
    // Only literals and uniforms have a constant register. For anything else, and for a null
    // handle, reg is -1, which the uploads test; *columns then keeps the value the caller gave it.
    const cgParam* record = param != nullptr ? param->Node->Param : nullptr;
    if (record == nullptr || (record->Kind != cgLiteralParam && record->Kind != cgUniformParam)) {
        *reg = -1;
        *rows = 0;
        *arraySize = 0;
        return;
    }
    *reg = record->ResourceIndex;
    *arraySize = record->ArraySize;
    ShaderValueTypeShape(record->ValueType, columns, rows);
}

void ShaderProgram::GetParameterInfoByName(const char* name, int* reg, int* columns, int* rows,
                                           int* arraySize) {
    ShaderParam param = GetParameter(name);
    if (param == nullptr) {
        *reg = 0;
        *rows = 0;
        return;
    }
    GetParameterInfo(param, reg, columns, rows, arraySize);
}

// Data are packed floats, and first counts array elements, not registers. The -1 returned for a
// refusal is negative as an HRESULT, so FAILED recognises it just like an error from the device.
HRESULT ShaderProgram::SetParameter(ShaderParam param, const float* data, int count, int first) {
    if (param == nullptr || data == nullptr || m_device == nullptr) return -1;
    int reg = -1, columns = 0, rows = 0, arraySize = 0;
    GetParameterInfo(param, &reg, &columns, &rows, &arraySize);
    if (reg == -1) return -1;
    const int n = count != 0 ? count : arraySize;
    // This must come before the casts to DWORD below, which would turn a negative count or offset
    // into a huge register number.
    if (n < 0 || first < 0) return -1;

    if (m_profile == ShaderVertexProfile) {
        // Each row fills one register. For a parameter of 4 rows at register 4, first 2 and count
        // 1 give start 4 + 4 * 2 = 12 and 4 registers, so registers 12 to 15 are written.
        const DWORD start = (DWORD)(reg + rows * first);
        const DWORD registers = (DWORD)(rows * n);
        if (columns == 4) return m_device->SetVertexShaderConstant(start, data, registers);
        // The data are packed, columns floats per row; every row is widened to a register.
        std::vector<float> widened((size_t)rows * n * 4, 0.0f);
        // For two float3 elements, widened has 8 floats: data 0 to 2 go to places 0 to 2, place 3
        // stays 0, data 3 to 5 go to places 4 to 6, and place 7 stays 0. The source pointer moves
        // only when a value is taken.
        const float* next = data;
        for (size_t i = 0; i < widened.size(); ++i)
            if ((int)(i % 4) < columns) widened[i] = *next++;
        return m_device->SetVertexShaderConstant(start, widened.data(), registers);
    }
    if (m_profile == ShaderPixelProfile) {
        if (columns == 1) {
            // A scalar pixel constant always travels in the fourth component.
            const float value[4] = {0.0f, 0.0f, 0.0f, data[0]};
            return m_device->SetPixelShaderConstant((DWORD)reg, value, 1);
        }
        // Four columns already have the shape of a register, so the data go up as they are, one
        // register per row. The upload starts at reg; count and first have no part in it.
        if (columns == 4) return m_device->SetPixelShaderConstant((DWORD)reg, data, (DWORD)rows);
        ShaderTrace("cgError: SetPixelShaderConstant, only size 4 and 1 supported\n");
        return -1;
    }
    return -1;
}

// Unlike SetParameter, this takes every array element as a full block of 16 floats, whatever the
// parameter's own row count, and never widens the data.
HRESULT ShaderProgram::SetParameterMatrices(ShaderParam param, const float* data, int count,
                                            int first) {
    if (param == nullptr || data == nullptr || m_device == nullptr) return -1;
    int reg = -1, columns = 0, rows = 0, arraySize = 0;
    GetParameterInfo(param, &reg, &columns, &rows, &arraySize);
    if (reg == -1) return -1;
    const int n = count != 0 ? count : arraySize;
    if (n < 0 || first < 0) return -1;

    if (m_profile == ShaderVertexProfile) {
        int start = reg + rows * first;
        HRESULT hr = S_OK;
        // With 3 rows at register 10 and first 2, the first element goes to register 16 and the
        // next to 19. Each upload reads 12 floats, while data still advances by 16. The loop stops
        // at the first failure, with the earlier elements already uploaded; with no elements the
        // result is S_OK.
        for (int element = 0; element < n; ++element) {
            hr = m_device->SetVertexShaderConstant((DWORD)start, data, (DWORD)rows);
            if (FAILED(hr)) return hr;
            data += 16;
            start += rows;
        }
        return hr;
    }
    if (m_profile == ShaderPixelProfile)
        return m_device->SetPixelShaderConstant((DWORD)reg, data, (DWORD)rows);
    return -1;
}

int ShaderProgram::GetTextureStage(ShaderParam param) {
    if (param == nullptr) return -1;
    return StageOf(param->Node->Param);
}

int ShaderProgram::GetTextureStageByName(const char* name) {
    // A failed lookup gives null, which GetTextureStage turns into -1, so no separate test is
    // needed. A handle that is found stays with the program until Release.
    return GetTextureStage(GetTextureParameter(name));
}

HRESULT ShaderProgram::SetTexture(ShaderParam param, IDirect3DBaseTexture8* texture) {
    const int stage = GetTextureStage(param);
    // Stage -1 must not reach the device, since the cast would make it 0xFFFFFFFF.
    if (stage == -1 || m_device == nullptr) return -1;
    return m_device->SetTexture((DWORD)stage, texture);
}

HRESULT ShaderProgram::SetTextureByName(const char* name, IDirect3DBaseTexture8* texture) {
    return SetTexture(GetTextureParameter(name), texture);
}

HRESULT ShaderProgram::SetTextureStageState(ShaderParam param, D3DTEXTURESTAGESTATETYPE type,
                                            DWORD value) {
    const int stage = GetTextureStage(param);
    if (stage == -1 || m_device == nullptr) return -1;
    return m_device->SetTextureStageState((DWORD)stage, type, value);
}

HRESULT ShaderProgram::SetTextureWrap(ShaderParam param, DWORD value) {
    const int stage = GetTextureStage(param);
    if (stage == -1 || m_device == nullptr) return -1;
    // Direct3D numbers D3DRS_WRAP0 to D3DRS_WRAP7 consecutively, so adding a stage of 0 to 7
    // selects the matching render state.
    return m_device->SetRenderState((D3DRENDERSTATETYPE)(D3DRS_WRAP0 + stage), value);
}

// Every vertex program shares the device's vertex constants and every pixel program its pixel
// constants, so a program's literal constants are uploaded again whenever it is bound.
int ShaderProgram::UploadLiterals() {
    if (m_program == nullptr) return 0;
    for (cgBindHandle* bind = cgNextBind(m_program, nullptr); bind != nullptr;
         bind = cgNextBind(m_program, bind)) {
        const cgParam* param = bind->Node->Param;
        if (param->Kind != cgLiteralParam) continue;
        // This is the number of floats SetParameter will read for the whole array, so the buffer
        // must hold that many. Types without a shape give 0 and are skipped.
        const int n = ShaderValueTypeComponents(param->ValueType, param->ArraySize);
        if (n <= 0) continue;
        // A literal holds four values; any components beyond them are uploaded as 0. Every
        // Bind of every frame comes here, so a literal up to a matrix wide stays off the heap.
        float local[16] = {};
        std::vector<float> wide;
        float* values = local;
        if (n > 16) {
            wide.assign((size_t)n, 0.0f);
            values = wide.data();
        }
        for (int i = 0; i < n && i < 4; ++i)
            values[i] = (float)param->Values[i];
        // Count 0 uploads all ArraySize elements. The bind is the loop's own and not in
        // m_handedOut, so it must not go to ReleaseParameter.
        SetParameter(bind, values, 0, 0);
    }
    return 0;
}

HRESULT ShaderProgram::Bind() {
    if (m_program == nullptr || m_device == nullptr) return -1;
    // The constants belong to the device and not to the shader, so they can be set before the
    // shader is selected. Constants the application sets itself are not restored here.
    UploadLiterals();
    if (m_profile == ShaderVertexProfile) return m_device->SetVertexShader(m_shader);
    if (m_profile == ShaderPixelProfile) return m_device->SetPixelShader(m_shader);
    return -1;
}
