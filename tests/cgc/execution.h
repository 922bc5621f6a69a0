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
#include <memory>
#include <random>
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
        res_ = cgc::compileSource(source, o);
        if (!res_.ok) {
            error_ = "compile failed: " + res_.listing;
            return;
        }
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

    bool ok() const { return ps_ || vs_; }
    const std::string& error() const { return error_; }
    const cgc::CompileResult& result() const { return res_; }
    const std::string& object() const { return res_.object; }
    int arithmeticSlots() const { return res_.code.arithmetic; }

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

    void runPixels(const PixelIn in[kPixels], Vec4 out[kPixels]) const {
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
        Texels tex(in);
        ps_->Run(consts_, b, tex);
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
    return std::fabs(got - want) <= tol * std::max(1.0f, std::fabs(want));
}

} // namespace cgcexec
