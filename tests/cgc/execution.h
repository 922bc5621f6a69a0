// Test helper: compiles Cg with the compiler library, assembles the object with
// D3DXAssembleShader and runs it on the device's own vs.1.1 / ps.1.1 engines,
// so a test can hold the result against the same math written in C++.
//
//   ExecProgram p(source, "dx8ps");
//   ASSERT_TRUE(p.ok()) << p.error();
//   p.setUniform("k", {0.5f, 0, 0, 0});
//   PixelIn in[kPixels] = ...;  Vec4 out[kPixels];
//   p.runPixels(in, out);
//
// Scalar pixel uniforms go where the binding layer puts them, (0, 0, 0, v);
// vertex ones in the first lane. Inputs are matched by semantic.
#pragma once
#include <d3dx8.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"
#include "shader_engine.h"

namespace cgcexec {

using Vec4 = std::array<float, 4>;
constexpr int kPixels = bwd3d::kLanes;

struct PixelIn {
    Vec4 texel[4] = {}; // what stage n samples
    Vec4 coord[4] = {}; // texture coordinate set n (texcoord tN reads it clamped to [0, 1])
    Vec4 color[2] = {}; // v0, v1, in [0, 1]
};

// Vertex inputs and outputs by register: v0..v15, and the runtime's output set.
struct VertexIn {
    Vec4 v[16] = {};
};
struct VertexOut {
    Vec4 pos = {}, d0 = {}, d1 = {};
    Vec4 tex[8] = {};
    float pts = 0;
    float fog = 0;
};

// One `//var` line of an object: what the binding layer reads.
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

inline std::string trimSpaces(const std::string& s) {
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
                f.push_back(trimSpaces(line.substr(p, q == std::string::npos ? q : q - p)));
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

// A texture that is a known function of the coordinates, so a test can say
// what a lookup returns: unit n at (u, v) gives (u', v', (n + 1) / 8, 1 - u')
// with u' and v' the coordinates wrapped into [0, 1).
inline Vec4 testTexel(int stage, float u, float v) {
    auto wrap = [](float f) {
        return f - static_cast<float>(static_cast<long>(f)) + (f < 0 ? 1 : 0);
    };
    float a = wrap(u), b = wrap(v);
    return {a, b, (stage + 1) / 8.f, 1 - a};
}

// Samples testTexel at the coordinates the program passes.
class CoordTexels : public bwd3d::TextureSampler {
  public:
    void Sample(int stage, const float* u, const float* v, uint32_t live,
                float (*out)[bwd3d::kLanes]) const override {
        for (int i = 0; i < bwd3d::kLanes; ++i) {
            if (!(live >> i & 1)) continue;
            Vec4 t = testTexel(stage, u[i], v[i]);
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

inline float clampUnit(float f) {
    return std::min(1.0f, std::max(-1.0f, f));
}

class ExecProgram {
  public:
    ExecProgram(const std::string& source, const std::string& profile,
                const std::string& entry = "main") {
        cgc::CompileOptions o;
        o.profile = profile;
        o.entry = entry;
        load(cgc::compileSource(source, o));
    }

    // A program compiled elsewhere (own options, own file name).
    explicit ExecProgram(const cgc::CompileResult& compiled) { load(compiled); }

    bool ok() const { return ps_ || vs_; }
    const std::string& error() const { return error_; }
    const cgc::CompileResult& result() const { return res_; }
    const std::string& object() const { return res_.object; }
    int arithmeticSlots() const { return res_.code.arithmetic; }
    // The object's binding lines, as the binding layer reads them.
    const ObjectInfo& bindings() const { return info_; }

  private:
    void load(const cgc::CompileResult& compiled) {
        res_ = compiled;
        info_ = readObject(res_.object);
        if (!res_.ok) {
            error_ = "compile failed: " + res_.listing;
            return;
        }
        std::string profile = res_.ir.pixel ? "dx8ps" : "dx8vs";
        LPD3DXBUFFER code = nullptr, errors = nullptr;
        HRESULT hr = D3DXAssembleShader(res_.object.data(), static_cast<UINT>(res_.object.size()),
                                        0, nullptr, &code, &errors);
        if (FAILED(hr) || !code) {
            error_ = "assembly failed: ";
            if (errors)
                error_ += std::string(static_cast<const char*>(errors->GetBufferPointer()),
                                      errors->GetBufferSize());
            error_ += "\n" + res_.object;
        } else {
            const DWORD* t = static_cast<const DWORD*>(code->GetBufferPointer());
            std::vector<DWORD> tokens(t, t + code->GetBufferSize() / sizeof(DWORD));
            std::string why;
            if (profile == "dx8ps")
                ps_ = bwd3d::CreatePixelProgram(tokens.data(), tokens.size(), &why);
            else
                vs_ = bwd3d::CreateVertexProgram(tokens.data(), tokens.size(), &why);
            if (!ps_ && !vs_) error_ = "the engine refused the code: " + why + "\n" + res_.object;
        }
        if (code) code->Release();
        if (errors) errors->Release();
        for (const auto& c : res_.code.consts)
            if (c.first >= 0 && c.first < 96)
                std::copy(c.second.begin(), c.second.end(), consts_[c.first]);
    }

  public:
    // A uniform the program reads: `rows` rows of four numbers (a matrix row
    // by row). A uniform the optimiser removed is ignored.
    void setUniform(const std::string& name, const std::vector<Vec4>& rows) {
        for (const cgc::UniformInfo& u : res_.ir.uniforms) {
            if (u.name != name || u.reg < 0 || u.type.base == cgc::Base::Sampler) continue;
            for (size_t r = 0; r < rows.size() && u.reg + r < 96; ++r) {
                Vec4 v = rows[r];
                if (res_.ir.pixel && !u.type.isMatrix && u.type.cols == 1) v = {0, 0, 0, v[0]};
                std::copy(v.begin(), v.end(), consts_[u.reg + r]);
            }
        }
    }
    void setUniform(const std::string& name, Vec4 v) { setUniform(name, std::vector<Vec4>{v}); }

    // A uniform by its binding name, loaded the way the binding layer does:
    // `values` row-major, one register per matrix row, a vector from lane x, a
    // scalar in lane x (vertex) or in lane w with zeros elsewhere (pixel).
    // A name the program does not read is ignored; false when it would
    // reach past the profile's constant registers.
    bool setBound(const std::string& name, const std::vector<float>& values, std::string* why) {
        const Binding* b = info_.find(name);
        if (!b) return true;
        int reg = constRegister(b->resource);
        if (reg < 0) return true;
        const int count = res_.ir.pixel ? 8 : 96;
        int rows = 1, cols = 1;
        const std::string& t = b->type;
        size_t x = t.find('x');
        if (x != std::string::npos && x > 0 && x + 1 < t.size()) {
            rows = t[x - 1] - '0';
            cols = t[x + 1] - '0';
        } else if (t.size() > 5 && t.back() >= '1' && t.back() <= '4') {
            cols = t.back() - '0';
        }
        for (int r = 0; r < rows; ++r) {
            if (reg + r >= count) {
                if (why) *why = "uniform " + name + " outside the constant registers";
                return false;
            }
            float* dst = consts_[reg + r];
            std::fill(dst, dst + 4, 0.0f);
            for (int k = 0; k < cols; ++k) {
                size_t i = static_cast<size_t>(r * cols + k);
                float v = i < values.size() ? values[i] : 0.f;
                if (res_.ir.pixel && rows == 1 && cols == 1)
                    dst[3] = v;
                else
                    dst[k] = v;
            }
        }
        return true;
    }

    // Runs one vertex with inputs by binding name (others are (0, 0, 0, 1));
    // outputs by resource: HPOS, COL0, COL1, TEX0..TEX7, FOGCOORD.
    std::map<std::string, Vec4> runVertexNamed(const std::map<std::string, Vec4>& inputs) const {
        VertexIn in;
        for (Vec4& r : in.v)
            r = {0, 0, 0, 1};
        for (const auto& [name, v] : inputs) {
            const Binding* b = info_.find(name);
            int reg = -1;
            if (b && std::sscanf(b->resource.c_str(), "ATTR%d", &reg) == 1 && reg >= 0 && reg < 16)
                in.v[reg] = v;
        }
        VertexOut o;
        runVertices(&in, &o, 1);
        std::map<std::string, Vec4> out = {
            {"HPOS", o.pos}, {"COL0", o.d0}, {"COL1", o.d1}, {"FOGCOORD", {o.fog, 0, 0, 0}}};
        for (int t = 0; t < 8; ++t)
            out["TEX" + std::to_string(t)] = o.tex[t];
        return out;
    }

    // Runs one pixel with inputs by binding name (texture coordinates, colours)
    // over the testTexel texture; `killed` says whether texkill took it.
    Vec4 runPixelNamed(const std::map<std::string, Vec4>& inputs, bool* killed = nullptr) const {
        PixelIn in[kPixels] = {};
        for (const auto& [name, v] : inputs) {
            const Binding* b = info_.find(name);
            if (!b) continue;
            int n = -1;
            if (std::sscanf(b->resource.c_str(), "TEX%d", &n) == 1 && n >= 0 && n < 4)
                in[0].coord[n] = v;
            else if (std::sscanf(b->resource.c_str(), "COL%d", &n) == 1 && n >= 0 && n < 2)
                in[0].color[n] = v;
        }
        Vec4 out[kPixels];
        uint32_t live = 0;
        runPixels(in, out, CoordTexels(), &live);
        if (killed) *killed = !(live & 1);
        return out[0];
    }

    void runPixels(const PixelIn in[kPixels], Vec4 out[kPixels]) const {
        runPixels(in, out, Texels(in));
    }

    // With the texture a test chooses; `live` gets the pixels texkill left.
    void runPixels(const PixelIn in[kPixels], Vec4 out[kPixels], const bwd3d::TextureSampler& tex,
                   uint32_t* live = nullptr) const {
        bwd3d::PixelBlock b = {};
        for (int l = 0; l < kPixels; ++l) {
            for (int s = 0; s < 4; ++s)
                for (int c = 0; c < 4; ++c)
                    b.tex[s][c][l] = in[l].coord[s][c];
            for (int n = 0; n < 2; ++n)
                for (int c = 0; c < 4; ++c)
                    b.color[n][c][l] = in[l].color[n][c];
        }
        b.live = 0xFFFF;
        ps_->Run(consts_, b, tex);
        if (live) *live = b.live;
        for (int l = 0; l < kPixels; ++l)
            for (int c = 0; c < 4; ++c)
                out[l][c] = b.out[c][l];
    }

    void runVertices(const VertexIn* in, VertexOut* out, int count) const {
        std::vector<bwd3d::VertexInput> vi(count);
        std::vector<bwd3d::VertexOutput> vo(count);
        for (int i = 0; i < count; ++i) {
            for (int r = 0; r < 16; ++r)
                std::copy(in[i].v[r].begin(), in[i].v[r].end(), vi[i].v[r]);
            vo[i] = {};
        }
        vs_->Run(consts_, vi.data(), vo.data(), count);
        for (int i = 0; i < count; ++i) {
            std::copy(vo[i].pos, vo[i].pos + 4, out[i].pos.begin());
            std::copy(vo[i].diffuse, vo[i].diffuse + 4, out[i].d0.begin());
            std::copy(vo[i].specular, vo[i].specular + 4, out[i].d1.begin());
            for (int t = 0; t < 8; ++t)
                std::copy(vo[i].tex[t], vo[i].tex[t] + 4, out[i].tex[t].begin());
            out[i].pts = vo[i].pointSize;
            out[i].fog = vo[i].fog;
        }
    }

    // The output a varying of the program lands in, or null; `lanes` gets its width.
    static const Vec4* outputOf(const VertexOut& o, const std::string& semantic) {
        std::string s = semantic;
        for (char& ch : s)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (s == "POSITION" || s == "HPOS") return &o.pos;
        if (s == "COLOR" || s == "COLOR0") return &o.d0;
        if (s == "COLOR1") return &o.d1;
        if (s.rfind("TEXCOORD", 0) == 0) {
            int n = s.size() > 8 ? s[8] - '0' : 0;
            if (n >= 0 && n < 8) return &o.tex[n];
        }
        return nullptr;
    }

  private:
    class Texels : public bwd3d::TextureSampler {
      public:
        explicit Texels(const PixelIn* in) : in_(in) {}
        void Sample(int stage, const float*, const float*, uint32_t,
                    float (*out)[bwd3d::kLanes]) const override {
            for (int l = 0; l < kPixels; ++l)
                for (int c = 0; c < 4; ++c)
                    out[c][l] = stage < 4 ? in_[l].texel[stage][c] : 0.0f;
        }
        void BumpEnv(int, float mat[4], float* lscale, float* loffset) const override {
            std::fill(mat, mat + 4, 0.0f);
            *lscale = 1;
            *loffset = 0;
        }

      private:
        const PixelIn* in_;
    };

    cgc::CompileResult res_;
    ObjectInfo info_;
    std::string error_;
    std::unique_ptr<bwd3d::PixelProgram> ps_;
    std::unique_ptr<bwd3d::VertexProgram> vs_;
    float consts_[96][4] = {};
};

// Random inputs for pixel programs: texels, coordinates and colours in [0, 1].
inline void randomPixels(std::mt19937& rng, PixelIn in[kPixels]) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int l = 0; l < kPixels; ++l) {
        for (int s = 0; s < 4; ++s)
            for (int c = 0; c < 4; ++c) {
                in[l].texel[s][c] = u(rng);
                in[l].coord[s][c] = u(rng);
            }
        for (int n = 0; n < 2; ++n)
            for (int c = 0; c < 4; ++c)
                in[l].color[n][c] = u(rng);
    }
}

inline Vec4 randomVec(std::mt19937& rng, float lo, float hi) {
    std::uniform_real_distribution<float> u(lo, hi);
    return {u(rng), u(rng), u(rng), u(rng)};
}

// Agreement of two results, relative for large numbers.
inline bool near(float got, float want, float tol) {
    if (std::isnan(want)) return std::isnan(got);
    if (std::isinf(want)) return got == want;
    return std::fabs(got - want) <= tol * std::max(1.0f, std::fabs(want));
}

} // namespace cgcexec
