#include "output_merge.h"

#include "format.h"
#include "surface.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bwd3d {

MergeState BuildMergeState(const DeviceState& st, Surface* target, Surface* depth) {
    MergeState m;
    m.target = target;
    m.depth = depth;
    const DWORD* rs = st.rs;
    if (depth) {
        m.zTest = rs[D3DRS_ZENABLE] != D3DZB_FALSE;
        m.zWrite = m.zTest && rs[D3DRS_ZWRITEENABLE] != 0;
        m.zFunc = rs[D3DRS_ZFUNC];
        m.zMax = DepthMax(depth->Format());
        m.d16 = depth->Bpp() == 2;
        m.stencil = rs[D3DRS_STENCILENABLE] != 0 && HasStencil(depth->Format());
        m.sFunc = rs[D3DRS_STENCILFUNC];
        m.sFail = rs[D3DRS_STENCILFAIL];
        m.sZFail = rs[D3DRS_STENCILZFAIL];
        m.sPass = rs[D3DRS_STENCILPASS];
        m.sRef = rs[D3DRS_STENCILREF] & 0xff;
        m.sMask = rs[D3DRS_STENCILMASK] & 0xff;
        m.sWriteMask = rs[D3DRS_STENCILWRITEMASK] & 0xff;
    }
    m.alphaTest = rs[D3DRS_ALPHATESTENABLE] != 0;
    m.alphaFunc = rs[D3DRS_ALPHAFUNC];
    m.alphaRef = rs[D3DRS_ALPHAREF] & 0xff;
    m.blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
    m.srcBlend = rs[D3DRS_SRCBLEND];
    m.dstBlend = rs[D3DRS_DESTBLEND];
    m.blendOp = rs[D3DRS_BLENDOP];
    m.writeMask = rs[D3DRS_COLORWRITEENABLE] & 0xf;
    // A blend that reproduces the source is no blend at all.
    if (m.blend && m.srcBlend == D3DBLEND_ONE && m.dstBlend == D3DBLEND_ZERO &&
        m.blendOp == D3DBLENDOP_ADD)
        m.blend = false;
    return m;
}

static inline bool Compare(DWORD func, uint32_t a, uint32_t b) {
    switch (func) {
    case D3DCMP_NEVER:
        return false;
    case D3DCMP_LESS:
        return a < b;
    case D3DCMP_EQUAL:
        return a == b;
    case D3DCMP_LESSEQUAL:
        return a <= b;
    case D3DCMP_GREATER:
        return a > b;
    case D3DCMP_NOTEQUAL:
        return a != b;
    case D3DCMP_GREATEREQUAL:
        return a >= b;
    default:
        return true;
    }
}

void QuantiseDepth(const MergeState& m, const float* z, uint32_t* zi) {
    for (int i = 0; i < kLanes; ++i)
        zi[i] = QuantiseDepthValue(z[i], m.zMax);
}

// The stored depths of a block's lanes; lanes outside the mask read 0 (they are never used).
static void LoadDepths(const MergeState& m, int bx, int by, uint32_t mask, uint32_t* out) {
    for (int ly = 0; ly < 4; ++ly) {
        uint32_t* o = out + 4 * ly;
        if (!((mask >> (4 * ly)) & 0xf)) {
            o[0] = o[1] = o[2] = o[3] = 0;
            continue;
        }
        // Rows of a partly covered block may end beyond the surface: read only live lanes.
        const uint8_t* row = m.depth->Row(by + ly);
        if (((mask >> (4 * ly)) & 0xf) == 0xf && !m.d16) {
            const uint32_t* r = reinterpret_cast<const uint32_t*>(row) + bx;
            o[0] = r[0] >> 8;
            o[1] = r[1] >> 8;
            o[2] = r[2] >> 8;
            o[3] = r[3] >> 8;
            continue;
        }
        for (int lx = 0; lx < 4; ++lx) {
            if (!(mask & (1u << (4 * ly + lx)))) {
                o[lx] = 0;
                continue;
            }
            o[lx] = m.d16 ? reinterpret_cast<const uint16_t*>(row)[bx + lx]
                          : reinterpret_cast<const uint32_t*>(row)[bx + lx] >> 8;
        }
    }
}

template <DWORD F> static uint32_t PassMask(const uint32_t* z, const uint32_t* d) {
    uint32_t pass = 0;
    for (int i = 0; i < kLanes; ++i)
        pass |= uint32_t(Compare(F, z[i], d[i])) << i;
    return pass;
}

uint32_t EarlyDepthTest(const MergeState& m, int bx, int by, const uint32_t* zi, uint32_t mask) {
    if (!m.zTest || m.stencil) return mask;
    uint32_t d[kLanes];
    LoadDepths(m, bx, by, mask, d);
    switch (m.zFunc) {
    case D3DCMP_NEVER:
        return 0;
    case D3DCMP_LESS:
        return mask & PassMask<D3DCMP_LESS>(zi, d);
    case D3DCMP_EQUAL:
        return mask & PassMask<D3DCMP_EQUAL>(zi, d);
    case D3DCMP_LESSEQUAL:
        return mask & PassMask<D3DCMP_LESSEQUAL>(zi, d);
    case D3DCMP_GREATER:
        return mask & PassMask<D3DCMP_GREATER>(zi, d);
    case D3DCMP_NOTEQUAL:
        return mask & PassMask<D3DCMP_NOTEQUAL>(zi, d);
    case D3DCMP_GREATEREQUAL:
        return mask & PassMask<D3DCMP_GREATEREQUAL>(zi, d);
    default:
        return mask;
    }
}

uint32_t AlphaTest(const MergeState& m, const float (*out)[kLanes], uint32_t mask) {
    if (!m.alphaTest) return mask;
    uint32_t pass = 0;
    for (int i = 0; i < kLanes; ++i) {
        if (!(mask & (1u << i))) continue;
        float a = out[3][i] > 0.f ? (out[3][i] < 1.f ? out[3][i] : 1.f) : 0.f;
        uint32_t a8 = uint32_t(a * 255.f + 0.5f);
        if (Compare(m.alphaFunc, a8, m.alphaRef)) pass |= 1u << i;
    }
    return pass;
}

static uint32_t StencilOp(DWORD op, uint32_t s, uint32_t ref) {
    switch (op) {
    case D3DSTENCILOP_ZERO:
        return 0;
    case D3DSTENCILOP_REPLACE:
        return ref;
    case D3DSTENCILOP_INCRSAT:
        return s < 255 ? s + 1 : 255;
    case D3DSTENCILOP_DECRSAT:
        return s > 0 ? s - 1 : 0;
    case D3DSTENCILOP_INVERT:
        return ~s & 0xff;
    case D3DSTENCILOP_INCR:
        return (s + 1) & 0xff;
    case D3DSTENCILOP_DECR:
        return (s - 1) & 0xff;
    default:
        return s;
    }
}

uint32_t DepthStencil(const MergeState& m, int bx, int by, const uint32_t* zi, uint32_t mask) {
    if (!m.zTest && !m.stencil) return mask;
    if (!m.stencil) {
        // EarlyDepthTest already removed the failing lanes and nothing has written depth
        // since: only the write is left.
        if (!m.zWrite) return mask;
        for (int ly = 0; ly < 4; ++ly) {
            uint32_t rowMask = (mask >> (4 * ly)) & 0xf;
            if (!rowMask) continue;
            uint8_t* row = m.depth->Row(by + ly);
            for (int lx = 0; lx < 4; ++lx) {
                if (!(rowMask & (1u << lx))) continue;
                uint32_t z = zi[4 * ly + lx];
                if (m.d16) {
                    reinterpret_cast<uint16_t*>(row)[bx + lx] = uint16_t(z);
                } else {
                    uint32_t& d = reinterpret_cast<uint32_t*>(row)[bx + lx];
                    d = (z << 8) | (d & 0xff);
                }
            }
        }
        return mask;
    }
    uint32_t pass = 0;
    for (int i = 0; i < kLanes; ++i) {
        if (!(mask & (1u << i))) continue;
        int x = bx + (i & 3), y = by + (i >> 2);
        uint8_t* row = m.depth->Row(y);
        if (m.d16) {
            uint16_t& d = reinterpret_cast<uint16_t*>(row)[x];
            if (m.zTest && !Compare(m.zFunc, zi[i], d)) continue;
            if (m.zWrite) d = uint16_t(zi[i]);
            pass |= 1u << i;
            continue;
        }
        uint32_t& d = reinterpret_cast<uint32_t*>(row)[x];
        uint32_t stored = d >> 8, s = d & 0xff;
        uint32_t newS = s;
        bool ok = true;
        if (m.stencil && !Compare(m.sFunc, m.sRef & m.sMask, s & m.sMask)) {
            newS = StencilOp(m.sFail, s, m.sRef);
            ok = false;
        } else if (m.zTest && !Compare(m.zFunc, zi[i], stored)) {
            if (m.stencil) newS = StencilOp(m.sZFail, s, m.sRef);
            ok = false;
        } else if (m.stencil) {
            newS = StencilOp(m.sPass, s, m.sRef);
        }
        newS = (s & ~m.sWriteMask) | (newS & m.sWriteMask);
        uint32_t newZ = ok && m.zWrite ? zi[i] : stored;
        d = (newZ << 8) | (newS & 0xff);
        if (ok) pass |= 1u << i;
    }
    return pass;
}

static inline float Sat(float x) {
    return x > 0.f ? (x < 1.f ? x : 1.f) : 0.f;
}

// Blend factor for one channel (ch 3 = alpha).
static inline float Factor(DWORD f, int ch, const float s[4], const float d[4]) {
    switch (f) {
    case D3DBLEND_ZERO:
        return 0.f;
    case D3DBLEND_ONE:
        return 1.f;
    case D3DBLEND_SRCCOLOR:
        return s[ch];
    case D3DBLEND_INVSRCCOLOR:
        return 1.f - s[ch];
    case D3DBLEND_SRCALPHA:
        return s[3];
    case D3DBLEND_INVSRCALPHA:
        return 1.f - s[3];
    case D3DBLEND_DESTALPHA:
        return d[3];
    case D3DBLEND_INVDESTALPHA:
        return 1.f - d[3];
    case D3DBLEND_DESTCOLOR:
        return d[ch];
    case D3DBLEND_INVDESTCOLOR:
        return 1.f - d[ch];
    case D3DBLEND_SRCALPHASAT:
        return ch == 3 ? 1.f : std::min(s[3], 1.f - d[3]);
    default:
        return 1.f;
    }
}

static inline uint32_t ToByte(float v) {
    return uint32_t(Sat(v) * 255.f + 0.5f);
}

void WriteColor(const MergeState& m, int bx, int by, const float (*out)[kLanes], uint32_t mask) {
    if (m.writeMask == 0 || mask == 0) return;
    Surface* t = m.target;
    D3DFORMAT fmt = t->Format();
    bool is565 = fmt == D3DFMT_R5G6B5;
    // Channels kept from the destination: the write mask in ARGB bit positions.
    uint32_t keep = 0;
    if (!(m.writeMask & D3DCOLORWRITEENABLE_RED)) keep |= 0x00ff0000u;
    if (!(m.writeMask & D3DCOLORWRITEENABLE_GREEN)) keep |= 0x0000ff00u;
    if (!(m.writeMask & D3DCOLORWRITEENABLE_BLUE)) keep |= 0x000000ffu;
    if (!(m.writeMask & D3DCOLORWRITEENABLE_ALPHA)) keep |= 0xff000000u;
    DWORD srcF = m.srcBlend, dstF = m.dstBlend;
    if (srcF == D3DBLEND_BOTHSRCALPHA) {
        srcF = D3DBLEND_SRCALPHA;
        dstF = D3DBLEND_INVSRCALPHA;
    } else if (srcF == D3DBLEND_BOTHINVSRCALPHA) {
        srcF = D3DBLEND_INVSRCALPHA;
        dstF = D3DBLEND_SRCALPHA;
    }
    if (t->Bpp() == 4) {
        // 32-bit targets a block at a time: the same arithmetic as the per-pixel path below,
        // with every choice made once per block.
        float src[4][kLanes];
        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < kLanes; ++i)
                src[ch][i] = Sat(out[ch][i]);
        uint32_t old[kLanes] = {};
        uint32_t readOr = fmt == D3DFMT_X8R8G8B8 ? 0xff000000u : 0u;
        if ((m.blend || keep) && mask == 0xffffu) {
            // A whole block lies inside the target: its four rows load without lane checks.
            for (int ly = 0; ly < 4; ++ly) {
                const uint32_t* row = reinterpret_cast<const uint32_t*>(t->Row(by + ly)) + bx;
                for (int lx = 0; lx < 4; ++lx)
                    old[4 * ly + lx] = row[lx] | readOr;
            }
        } else if (m.blend || keep) {
            for (int ly = 0; ly < 4; ++ly) {
                if (!((mask >> (4 * ly)) & 0xf)) continue;
                const uint32_t* row = reinterpret_cast<const uint32_t*>(t->Row(by + ly)) + bx;
                for (int lx = 0; lx < 4; ++lx)
                    if (mask & (1u << (4 * ly + lx))) old[4 * ly + lx] = row[lx] | readOr;
            }
        }
        const float(*res)[kLanes] = src;
        float blended[4][kLanes];
        if (m.blend) {
            float dst[4][kLanes];
            static const int kShift[4] = {16, 8, 0, 24};
            for (int ch = 0; ch < 4; ++ch)
                for (int i = 0; i < kLanes; ++i)
                    dst[ch][i] = float((old[i] >> kShift[ch]) & 0xff) / 255.f;
            auto factor = [&](DWORD f, int ch, float* o) {
                switch (f) {
                case D3DBLEND_ZERO:
                    for (int i = 0; i < kLanes; ++i)
                        o[i] = 0.f;
                    break;
                case D3DBLEND_SRCCOLOR:
                    for (int i = 0; i < kLanes; ++i)
                        o[i] = src[ch][i];
                    break;
                case D3DBLEND_INVSRCCOLOR:
                    for (int i = 0; i < kLanes; ++i)
                        o[i] = 1.f - src[ch][i];
                    break;
                case D3DBLEND_SRCALPHA:
                    for (int i = 0; i < kLanes; ++i)
                        o[i] = src[3][i];
                    break;
                case D3DBLEND_INVSRCALPHA:
                    for (int i = 0; i < kLanes; ++i)
                        o[i] = 1.f - src[3][i];
                    break;
                case D3DBLEND_DESTALPHA:
                    for (int i = 0; i < kLanes; ++i)
                        o[i] = dst[3][i];
                    break;
                case D3DBLEND_INVDESTALPHA:
                    for (int i = 0; i < kLanes; ++i)
                        o[i] = 1.f - dst[3][i];
                    break;
                case D3DBLEND_DESTCOLOR:
                    for (int i = 0; i < kLanes; ++i)
                        o[i] = dst[ch][i];
                    break;
                case D3DBLEND_INVDESTCOLOR:
                    for (int i = 0; i < kLanes; ++i)
                        o[i] = 1.f - dst[ch][i];
                    break;
                case D3DBLEND_SRCALPHASAT:
                    for (int i = 0; i < kLanes; ++i)
                        o[i] = ch == 3 ? 1.f : std::min(src[3][i], 1.f - dst[3][i]);
                    break;
                default:
                    for (int i = 0; i < kLanes; ++i)
                        o[i] = 1.f;
                    break;
                }
            };
            bool addSrcColorOne =
                m.blendOp == D3DBLENDOP_ADD && srcF == D3DBLEND_SRCCOLOR && dstF == D3DBLEND_ONE;
            for (int ch = 0; addSrcColorOne && ch < 4; ++ch) {
                // The effect's additive blend: the general form's factor of one is exact, so
                // leaving it out changes no bit.
                float* r = blended[ch];
                const float* sc = src[ch];
                const float* dc = dst[ch];
                for (int i = 0; i < kLanes; ++i)
                    r[i] = sc[i] * sc[i] + dc[i];
            }
            for (int ch = 0; !addSrcColorOne && ch < 4; ++ch) {
                float fs[kLanes], fd[kLanes];
                factor(srcF, ch, fs);
                factor(dstF, ch, fd);
                float* r = blended[ch];
                const float* sc = src[ch];
                const float* dc = dst[ch];
                switch (m.blendOp) {
                case D3DBLENDOP_SUBTRACT:
                    for (int i = 0; i < kLanes; ++i)
                        r[i] = sc[i] * fs[i] - dc[i] * fd[i];
                    break;
                case D3DBLENDOP_REVSUBTRACT:
                    for (int i = 0; i < kLanes; ++i)
                        r[i] = dc[i] * fd[i] - sc[i] * fs[i];
                    break;
                case D3DBLENDOP_MIN:
                    for (int i = 0; i < kLanes; ++i)
                        r[i] = std::min(sc[i], dc[i]);
                    break;
                case D3DBLENDOP_MAX:
                    for (int i = 0; i < kLanes; ++i)
                        r[i] = std::max(sc[i], dc[i]);
                    break;
                default:
                    for (int i = 0; i < kLanes; ++i)
                        r[i] = sc[i] * fs[i] + dc[i] * fd[i];
                    break;
                }
            }
            res = blended;
        }
        uint32_t c[kLanes];
#if defined(__SSE2__)
        // ToByte four lanes at a time; max(v, 0) first so that NaN becomes 0.
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.f);
        const __m128 k255 = _mm_set1_ps(255.f), half = _mm_set1_ps(0.5f);
        auto bytes = [&](const float* v) {
            __m128 x = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(v), zero), one);
            return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(x, k255), half));
        };
        for (int i = 0; i < kLanes; i += 4) {
            __m128i px =
                _mm_or_si128(_mm_or_si128(_mm_slli_epi32(bytes(res[3] + i), 24),
                                          _mm_slli_epi32(bytes(res[0] + i), 16)),
                             _mm_or_si128(_mm_slli_epi32(bytes(res[1] + i), 8), bytes(res[2] + i)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), px);
        }
#else
        for (int i = 0; i < kLanes; ++i)
            c[i] = (ToByte(res[3][i]) << 24) | (ToByte(res[0][i]) << 16) |
                   (ToByte(res[1][i]) << 8) | ToByte(res[2][i]);
#endif
        if (mask == 0xffffu) {
            for (int ly = 0; ly < 4; ++ly) {
                uint32_t* row = reinterpret_cast<uint32_t*>(t->Row(by + ly)) + bx;
                for (int lx = 0; lx < 4; ++lx)
                    row[lx] = (c[4 * ly + lx] & ~keep) | (old[4 * ly + lx] & keep);
            }
            return;
        }
        for (int ly = 0; ly < 4; ++ly) {
            uint32_t rowMask = (mask >> (4 * ly)) & 0xf;
            if (!rowMask) continue;
            uint32_t* row = reinterpret_cast<uint32_t*>(t->Row(by + ly)) + bx;
            for (int lx = 0; lx < 4; ++lx)
                if (rowMask & (1u << lx))
                    row[lx] = (c[4 * ly + lx] & ~keep) | (old[4 * ly + lx] & keep);
        }
        return;
    }
    for (int i = 0; i < kLanes; ++i) {
        if (!(mask & (1u << i))) continue;
        int x = bx + (i & 3), y = by + (i >> 2);
        uint8_t* p = t->Row(y) + size_t(x) * size_t(t->Bpp());
        uint32_t old = is565 || keep || m.blend ? ReadArgb(fmt, p) : 0;
        float s[4] = {Sat(out[0][i]), Sat(out[1][i]), Sat(out[2][i]), Sat(out[3][i])};
        uint32_t c;
        if (m.blend) {
            float d[4] = {float((old >> 16) & 0xff) / 255.f, float((old >> 8) & 0xff) / 255.f,
                          float(old & 0xff) / 255.f, float(old >> 24) / 255.f};
            float r[4];
            for (int ch = 0; ch < 4; ++ch) {
                float a = s[ch] * Factor(srcF, ch, s, d);
                float b = d[ch] * Factor(dstF, ch, s, d);
                switch (m.blendOp) {
                case D3DBLENDOP_SUBTRACT:
                    r[ch] = a - b;
                    break;
                case D3DBLENDOP_REVSUBTRACT:
                    r[ch] = b - a;
                    break;
                case D3DBLENDOP_MIN:
                    r[ch] = std::min(s[ch], d[ch]);
                    break;
                case D3DBLENDOP_MAX:
                    r[ch] = std::max(s[ch], d[ch]);
                    break;
                default:
                    r[ch] = a + b;
                    break;
                }
            }
            c = (ToByte(r[3]) << 24) | (ToByte(r[0]) << 16) | (ToByte(r[1]) << 8) | ToByte(r[2]);
        } else {
            c = (ToByte(s[3]) << 24) | (ToByte(s[0]) << 16) | (ToByte(s[1]) << 8) | ToByte(s[2]);
        }
        c = (c & ~keep) | (old & keep);
        WriteArgb(fmt, p, c);
    }
}

} // namespace bwd3d
