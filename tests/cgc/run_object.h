// Test helper: runs a cgc object on the device's own shader engines. The
// object's binding comments say where each parameter goes; the helper loads
// uniforms, literal constants and vertex inputs the way the runtime does,
// assembles the code with the project's assembler and runs it once.
#pragma once
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"

#if defined(BW_HAVE_ASSEMBLER) && defined(BW_HAVE_ENGINES)
#define BW_CAN_RUN_OBJECTS 1
#include <d3dx8.h>

#include "shader_engine.h"
#endif

namespace cgctest {

struct Binding {
    std::string type;
    std::string name;
    std::string semantic;
    std::string resource;
};

// The `//var` and `//const` lines of an object.
struct ObjectInfo {
    std::vector<Binding> vars;
    std::vector<std::pair<int, std::array<float, 4>>> consts;
    const Binding* find(const std::string& name) const {
        for (const Binding& b : vars)
            if (b.name == name) return &b;
        return nullptr;
    }
};

inline std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

inline ObjectInfo readObject(const std::string& object) {
    ObjectInfo info;
    std::istringstream in(object);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("//var ", 0) == 0) {
            std::vector<std::string> f;
            size_t p = 6;
            for (;;) {
                size_t q = line.find(" : ", p);
                f.push_back(trim(line.substr(p, q == std::string::npos ? q : q - p)));
                if (q == std::string::npos) break;
                p = q + 3;
            }
            if (f.size() < 3) continue;
            Binding b;
            size_t sp = f[0].find(' ');
            b.type = f[0].substr(0, sp);
            b.name = sp == std::string::npos ? "" : f[0].substr(sp + 1);
            b.semantic = f[1];
            b.resource = f[2];
            info.vars.push_back(b);
        } else if (line.rfind("//const c[", 0) == 0) {
            int reg = 0;
            std::array<float, 4> v{};
            if (std::sscanf(line.c_str(), "//const c[%d] = %f %f %f %f", &reg, &v[0], &v[1], &v[2],
                            &v[3]) == 5)
                info.consts.push_back({reg, v});
        }
    }
    return info;
}

// First constant register of a `c[N]` or `c[N], R` resource, or -1.
inline int constRegister(const std::string& res) {
    int r = -1;
    if (std::sscanf(res.c_str(), "c[%d]", &r) != 1) return -1;
    return r;
}

// Values for one run: uniforms by binding name (row-major for matrices) and
// varying inputs by binding name.
struct RunInputs {
    std::map<std::string, std::vector<float>> uniforms;
    std::map<std::string, std::array<float, 4>> inputs;
};

struct RunResult {
    std::string error;                                   // empty on success
    std::map<std::string, std::array<float, 4>> outputs; // by resource: HPOS, COL0, TEX0 ...
};

#ifdef BW_CAN_RUN_OBJECTS

inline std::vector<DWORD> assembleObject(const std::string& object, std::string& error) {
    LPD3DXBUFFER code = nullptr, errors = nullptr;
    HRESULT hr = D3DXAssembleShader(object.data(), static_cast<UINT>(object.size()), 0, nullptr,
                                    &code, &errors);
    std::vector<DWORD> tokens;
    if (FAILED(hr) || !code) {
        error = "assembly failed";
        if (errors)
            error += ": " + std::string(static_cast<const char*>(errors->GetBufferPointer()),
                                        errors->GetBufferSize());
    } else {
        const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
        tokens.assign(p, p + code->GetBufferSize() / sizeof(DWORD));
    }
    if (code) code->Release();
    if (errors) errors->Release();
    return tokens;
}

// Loads the uniforms into `c` the way the binding layer does: one register
// per matrix row, a vector from lane x, a scalar in lane x (vertex) or in
// lane w with zeros elsewhere (pixel).
inline bool loadUniforms(const ObjectInfo& info, const RunInputs& in, bool pixel, float (*c)[4],
                         int count, std::string& error) {
    for (const auto& [name, values] : in.uniforms) {
        const Binding* b = info.find(name);
        if (!b) continue; // not read by the program
        int reg = constRegister(b->resource);
        if (reg < 0) continue;
        int rows = 1, cols = 1;
        const std::string& t = b->type;
        size_t x = t.find('x');
        if (x != std::string::npos) {
            rows = t[x - 1] - '0';
            cols = t[x + 1] - '0';
        } else if (t.size() > 5 && t.back() >= '1' && t.back() <= '4') {
            cols = t.back() - '0';
        }
        for (int r = 0; r < rows; ++r) {
            if (reg + r >= count) {
                error = "uniform " + name + " outside the constant registers";
                return false;
            }
            float* dst = c[reg + r];
            dst[0] = dst[1] = dst[2] = dst[3] = 0;
            for (int k = 0; k < cols; ++k) {
                size_t i = static_cast<size_t>(r * cols + k);
                float v = i < values.size() ? values[i] : 0.f;
                if (pixel && rows == 1 && cols == 1)
                    dst[3] = v;
                else
                    dst[k] = v;
            }
        }
    }
    for (const auto& [reg, v] : info.consts)
        if (reg >= 0 && reg < count) std::memcpy(c[reg], v.data(), sizeof(float) * 4);
    return true;
}

inline RunResult runVertex(const std::string& object, const RunInputs& in) {
    RunResult r;
    std::vector<DWORD> tokens = assembleObject(object, r.error);
    if (!r.error.empty()) return r;
    std::unique_ptr<bwd3d::VertexProgram> prog =
        bwd3d::CreateVertexProgram(tokens.data(), tokens.size(), &r.error);
    if (!prog) return r;
    ObjectInfo info = readObject(object);
    float c[96][4] = {};
    if (!loadUniforms(info, in, false, c, 96, r.error)) return r;
    bwd3d::VertexInput vin{};
    for (auto& reg : vin.v) {
        reg[0] = reg[1] = reg[2] = 0;
        reg[3] = 1;
    }
    for (const auto& [name, v] : in.inputs) {
        const Binding* b = info.find(name);
        int reg = -1;
        if (b && std::sscanf(b->resource.c_str(), "ATTR%d", &reg) == 1 && reg >= 0 && reg < 16)
            std::memcpy(vin.v[reg], v.data(), sizeof(float) * 4);
    }
    bwd3d::VertexOutput out{};
    prog->Run(c, &vin, &out, 1);
    auto put = [&](const std::string& res, const float* v) {
        r.outputs[res] = {v[0], v[1], v[2], v[3]};
    };
    put("HPOS", out.pos);
    put("COL0", out.diffuse);
    put("COL1", out.specular);
    for (int t = 0; t < 8; ++t)
        put("TEX" + std::to_string(t), out.tex[t]);
    return r;
}

// A texture that is a known function of the coordinates, so a test can say
// what a lookup returns: unit n at (u, v) gives (u', v', (n + 1) / 8, 1 - u')
// with u' and v' the coordinates wrapped into [0, 1).
inline std::array<float, 4> testTexel(int stage, float u, float v) {
    auto wrap = [](float f) {
        return f - static_cast<float>(static_cast<long>(f)) + (f < 0 ? 1 : 0);
    };
    float a = wrap(u), b = wrap(v);
    return {a, b, (stage + 1) / 8.f, 1 - a};
}

class TestSampler : public bwd3d::TextureSampler {
  public:
    void Sample(int stage, const float* u, const float* v, uint32_t live,
                float (*out)[bwd3d::kLanes]) const override {
        for (int i = 0; i < bwd3d::kLanes; ++i) {
            if (!(live >> i & 1)) continue;
            std::array<float, 4> t = testTexel(stage, u[i], v[i]);
            for (int k = 0; k < 4; ++k)
                out[k][i] = t[k];
        }
    }
    void BumpEnv(int, float mat[4], float* lscale, float* loffset) const override {
        mat[0] = mat[3] = 1;
        mat[1] = mat[2] = 0;
        *lscale = 1;
        *loffset = 0;
    }
};

// Runs a pixel program for one pixel: inputs by name (texture coordinates,
// colours); result "COL0", or "killed" set when texkill took the pixel.
inline RunResult runPixel(const std::string& object, const RunInputs& in, bool* killed = nullptr) {
    RunResult r;
    std::vector<DWORD> tokens = assembleObject(object, r.error);
    if (!r.error.empty()) return r;
    std::unique_ptr<bwd3d::PixelProgram> prog =
        bwd3d::CreatePixelProgram(tokens.data(), tokens.size(), &r.error);
    if (!prog) return r;
    ObjectInfo info = readObject(object);
    float c[8][4] = {};
    if (!loadUniforms(info, in, true, c, 8, r.error)) return r;
    bwd3d::PixelBlock block{};
    block.live = 1;
    for (const auto& [name, v] : in.inputs) {
        const Binding* b = info.find(name);
        if (!b) continue;
        int n = -1;
        for (int k = 0; k < 4; ++k) {
            if (std::sscanf(b->resource.c_str(), "TEX%d", &n) == 1 && n >= 0 && n < 8)
                block.tex[n][k][0] = v[k];
            else if (std::sscanf(b->resource.c_str(), "COL%d", &n) == 1 && n >= 0 && n < 2)
                block.color[n][k][0] = v[k];
        }
    }
    TestSampler sampler;
    prog->Run(c, block, sampler);
    if (killed) *killed = !(block.live & 1);
    r.outputs["COL0"] = {block.out[0][0], block.out[1][0], block.out[2][0], block.out[3][0]};
    return r;
}

#endif

} // namespace cgctest
