// A Direct3D 8 device for the binding layer's tests: it counts its references and records the
// shader, constant, texture and state calls that the layer makes, in order.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "SilentDevice.h"

#include "d3d8.h"

// One recorded call: its name, its two integer arguments and, for constants, the floats sent.
struct DeviceCall {
    std::string name;
    // For the Create calls, b holds the first token of the shader function, or 0 when the function
    // pointer is null, so a test can tell which code arrived.
    DWORD a = 0;
    DWORD b = 0;
    std::vector<float> floats;
    // Filled for CreateVertexShader alone: the declaration's tokens, with the end token as the
    // last one.
    std::vector<DWORD> tokens;
};

class RecordingDevice : public SilentDevice {
  public:
    std::vector<DeviceCall> calls;
    // Result of both Create calls. With a failing value the call is still recorded, but the
    // caller's handle is left untouched and no number is used up.
    HRESULT createResult = D3D_OK;
    // Vertex and pixel shaders draw from this one counter, so a handle value is never shared
    // between the two kinds.
    DWORD nextShader = 100;
    // When set, AddRef throws once the count reaches this value.
    ULONG throwAtRefs = 0;

    // The check runs before the count changes: with refs at 2 and throwAtRefs at 3 the call throws
    // and refs stays 2, so a failed AddRef needs no matching Release.
    ULONG AddRef() override {
        if (throwAtRefs != 0 && refs + 1 >= throwAtRefs) throw std::runtime_error("AddRef");
        return ++refs;
    }

    // Returns copies in the order of recording, so the result stays valid after calls is cleared.
    std::vector<DeviceCall> Named(const std::string& name) const {
        std::vector<DeviceCall> found;
        for (const DeviceCall& call : calls)
            if (call.name == name) found.push_back(call);
        return found;
    }

    HRESULT SetVertexShaderConstant(DWORD reg, const void* data, DWORD count) override {
        // A constant register holds four floats, so a count of 2 means 8 floats are read from
        // data.
        Record("SetVertexShaderConstant", reg, count, data, count * 4);
        return D3D_OK;
    }
    HRESULT SetPixelShaderConstant(DWORD reg, const void* data, DWORD count) override {
        Record("SetPixelShaderConstant", reg, count, data, count * 4);
        return D3D_OK;
    }
    HRESULT SetVertexShader(DWORD handle) override {
        calls.push_back({"SetVertexShader", handle, 0, {}, {}});
        return D3D_OK;
    }
    HRESULT SetPixelShader(DWORD handle) override {
        calls.push_back({"SetPixelShader", handle, 0, {}, {}});
        return D3D_OK;
    }
    HRESULT CreateVertexShader(const DWORD* declaration, const DWORD* function, DWORD* handle,
                               DWORD usage) override {
        DeviceCall call{"CreateVertexShader", usage, function != nullptr ? function[0] : 0, {}, {}};
        // A null declaration skips the loop. Any other must finish with D3DVSD_END(), because
        // nothing else stops the reading.
        for (const DWORD* token = declaration; token != nullptr; ++token) {
            call.tokens.push_back(*token);
            if (*token == D3DVSD_END()) break;
        }
        calls.push_back(call);
        if (FAILED(createResult)) return createResult;
        *handle = nextShader++;
        return D3D_OK;
    }
    HRESULT CreatePixelShader(const DWORD* function, DWORD* handle) override {
        calls.push_back({"CreatePixelShader", 0, function != nullptr ? function[0] : 0, {}, {}});
        if (FAILED(createResult)) return createResult;
        *handle = nextShader++;
        return D3D_OK;
    }
    HRESULT DeleteVertexShader(DWORD handle) override {
        calls.push_back({"DeleteVertexShader", handle, 0, {}, {}});
        return D3D_OK;
    }
    HRESULT DeletePixelShader(DWORD handle) override {
        calls.push_back({"DeletePixelShader", handle, 0, {}, {}});
        return D3D_OK;
    }
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8*) override {
        // The stage is kept but not the texture, so a test can't tell from the record which
        // texture was set or whether it was null.
        calls.push_back({"SetTexture", stage, 0, {}, {}});
        return D3D_OK;
    }
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
        calls.push_back({"SetRenderState", (DWORD)state, value, {}, {}});
        return D3D_OK;
    }
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD) override {
        // The value is not recorded, unlike in SetRenderState; b holds the state's type.
        calls.push_back({"SetTextureStageState", stage, (DWORD)type, {}, {}});
        return D3D_OK;
    }

  private:
    // Copies the floats, so the caller may reuse its buffer at once. The zero check keeps memcpy
    // away from a data pointer that may be null when nothing is sent.
    void Record(const char* name, DWORD reg, DWORD count, const void* data, size_t floats) {
        DeviceCall call{name, reg, count, {}, {}};
        call.floats.resize(floats);
        if (floats != 0) memcpy(call.floats.data(), data, floats * sizeof(float));
        calls.push_back(call);
    }
};
