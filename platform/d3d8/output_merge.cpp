#include "output_merge.h"
#include "cpu_features.h"

#include "format.h"
#include "surface.h"

#include <algorithm>
#include <cmath>

#include <emmintrin.h>
#include <immintrin.h>

namespace bwd3d {

static void PrepareWrite(MergeState& m);
static decltype(MergeState::planeTest) ChoosePlaneTest(const MergeState& m);
static decltype(MergeState::planeTestWrite) ChoosePlaneTestWrite(const MergeState& m);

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
    PrepareWrite(m);
    m.planeTest = ChoosePlaneTest(m);
    m.planeTestWrite = ChoosePlaneTestWrite(m);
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

static inline float Sat(float x) {
    return x > 0.f ? (x < 1.f ? x : 1.f) : 0.f;
}

static inline uint32_t ToByte(float v) {
    return uint32_t(Sat(v) * 255.f + 0.5f);
}

// Blocks go through SSE2 a row of four lanes at a time. A block's column bx is a multiple of
// four and surface rows are padded to 16 bytes, so a row's four lanes always lie inside the
// row even where the surface ends earlier; lanes outside the mask are read, and written back
// with what they held, but never changed. Rows are only touched when they have a live lane,
// and those rows belong to the band being drawn, so no other thread writes them meanwhile.
//
// Every value compared here (depths of at most 24 bits, bytes) is below 2^31, so the signed
// compares of SSE2 give the unsigned order.

// Clamp to [0, 1] with NaN as 0: maxps returns its second operand when either is NaN.
static inline __m128 SatV(__m128 v) {
    return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.f));
}

// All ones in the 32-bit lanes whose bit of the 4-bit row mask is set.
static inline __m128i LaneMask(uint32_t rowMask) {
    const __m128i bits = _mm_setr_epi32(1, 2, 4, 8);
    return _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int(rowMask)), bits), bits);
}

// a where sel is set, else b.
static inline __m128i Select(__m128i sel, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(sel, a), _mm_andnot_si128(sel, b));
}

// The four lanes of Compare(F, a, b) as bits 0..3.
template <DWORD F> static inline uint32_t PassBits(__m128i a, __m128i b) {
    __m128i r;
    bool invert = false;
    switch (F) {
    case D3DCMP_LESS:
        r = _mm_cmpgt_epi32(b, a);
        break;
    case D3DCMP_EQUAL:
        r = _mm_cmpeq_epi32(a, b);
        break;
    case D3DCMP_LESSEQUAL:
        r = _mm_cmpgt_epi32(a, b);
        invert = true;
        break;
    case D3DCMP_GREATER:
        r = _mm_cmpgt_epi32(a, b);
        break;
    case D3DCMP_NOTEQUAL:
        r = _mm_cmpeq_epi32(a, b);
        invert = true;
        break;
    default: // GREATEREQUAL
        r = _mm_cmpgt_epi32(b, a);
        invert = true;
        break;
    }
    uint32_t bits = uint32_t(_mm_movemask_ps(_mm_castsi128_ps(r)));
    return invert ? bits ^ 0xfu : bits;
}

// The stored depths of four lanes of row y from column bx.
template <bool D16> static inline __m128i LoadDepthRow(const MergeState& m, int bx, int y) {
    const uint8_t* row = m.depth->Row(y);
    if (D16)
        return _mm_unpacklo_epi16(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 2 * size_t(bx))),
            _mm_setzero_si128());
    return _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * size_t(bx))),
                          8);
}

template <DWORD F, bool D16>
static uint32_t DepthPass(const MergeState& m, int bx, int by, const uint32_t* zi, uint32_t mask) {
    uint32_t pass = 0;
    for (int ly = 0; ly < 4; ++ly) {
        if (!((mask >> (4 * ly)) & 0xf)) continue;
        __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zi + 4 * ly));
        pass |= PassBits<F>(z, LoadDepthRow<D16>(m, bx, by + ly)) << (4 * ly);
    }
    return mask & pass;
}

template <DWORD F>
static uint32_t DepthPassOf(const MergeState& m, int bx, int by, const uint32_t* zi,
                            uint32_t mask) {
    return m.d16 ? DepthPass<F, true>(m, bx, by, zi, mask)
                 : DepthPass<F, false>(m, bx, by, zi, mask);
}

// For each 4-bit row mask, what a row's write keeps of what the buffer held: in d24, the
// stencil byte of a lane that is written and the whole of a lane that is not; in d16 (16-bit
// lanes), the whole of a lane that is not written.
struct RowKeepTables {
    alignas(16) uint32_t d24[16][4];
    alignas(16) uint16_t d16[16][4];
    constexpr RowKeepTables() : d24{}, d16{} {
        for (int rowMask = 0; rowMask < 16; ++rowMask)
            for (int lane = 0; lane < 4; ++lane) {
                const bool written = (rowMask >> lane) & 1;
                d24[rowMask][lane] = written ? 0xffu : 0xffffffffu;
                d16[rowMask][lane] = written ? 0 : 0xffff;
            }
    }
};
static constexpr RowKeepTables kRowKeep;

// Writes the depths of the lanes of `mask`, keeping D24S8's stencil bits. The surface's
// address and pitch are taken once: the stores may alias anything, so the compiler would
// otherwise load them again for every row.
template <bool D16>
static void WriteDepths(const MergeState& m, int bx, int by, const uint32_t* zi, uint32_t mask) {
    const size_t pitch = size_t(m.depth->Pitch());
    uint8_t* const block = m.depth->Bits() + size_t(by) * pitch + (D16 ? 2 : 4) * size_t(bx);
    if (D16) {
        // D16 depths fit 16 bits: moved into the signed range they pack without saturating,
        // and the 16-bit add moves them back. Two rows pack into one register.
        const __m128i bias = _mm_set1_epi32(0x8000);
        for (int ly = 0; ly < 4; ly += 2) {
            const __m128i z0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zi + 4 * ly));
            const __m128i z1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zi + 4 * ly + 4));
            const __m128i pair =
                _mm_add_epi16(_mm_packs_epi32(_mm_sub_epi32(z0, bias), _mm_sub_epi32(z1, bias)),
                              _mm_set1_epi16(-0x8000));
            for (int k = 0; k < 2; ++k) {
                const uint32_t rowMask = (mask >> (4 * (ly + k))) & 0xf;
                if (!rowMask) continue;
                __m128i* p = reinterpret_cast<__m128i*>(block + size_t(ly + k) * pitch);
                const __m128i v = k ? _mm_unpackhi_epi64(pair, pair) : pair;
                const __m128i keep =
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kRowKeep.d16[rowMask]));
                _mm_storel_epi64(p, _mm_or_si128(_mm_and_si128(_mm_loadl_epi64(p), keep),
                                                 _mm_andnot_si128(keep, v)));
            }
        }
        return;
    }
    for (int ly = 0; ly < 4; ++ly) {
        const uint32_t rowMask = (mask >> (4 * ly)) & 0xf;
        if (!rowMask) continue;
        __m128i* p = reinterpret_cast<__m128i*>(block + size_t(ly) * pitch);
        const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zi + 4 * ly));
        const __m128i keep =
            _mm_load_si128(reinterpret_cast<const __m128i*>(kRowKeep.d24[rowMask]));
        _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(p), keep),
                                         _mm_andnot_si128(keep, _mm_slli_epi32(z, 8))));
    }
}

// Byte of each lane of a value already in [0, 1].
static inline __m128i BytesOfSat(__m128 v) {
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(255.f)), _mm_set1_ps(0.5f)));
}

// Blend factor for channel ch (3 = alpha) of four lanes.
static inline __m128 FactorV(DWORD f, int ch, const __m128* s, const __m128* d) {
    const __m128 one = _mm_set1_ps(1.f);
    switch (f) {
    case D3DBLEND_ZERO:
        return _mm_setzero_ps();
    case D3DBLEND_SRCCOLOR:
        return s[ch];
    case D3DBLEND_INVSRCCOLOR:
        return _mm_sub_ps(one, s[ch]);
    case D3DBLEND_SRCALPHA:
        return s[3];
    case D3DBLEND_INVSRCALPHA:
        return _mm_sub_ps(one, s[3]);
    case D3DBLEND_DESTALPHA:
        return d[3];
    case D3DBLEND_INVDESTALPHA:
        return _mm_sub_ps(one, d[3]);
    case D3DBLEND_DESTCOLOR:
        return d[ch];
    case D3DBLEND_INVDESTCOLOR:
        return _mm_sub_ps(one, d[ch]);
    case D3DBLEND_SRCALPHASAT:
        // Operands are finite, so minps picks what std::min does.
        return ch == 3 ? one : _mm_min_ps(s[3], _mm_sub_ps(one, d[3]));
    default: // ONE
        return one;
    }
}

// x times factor f. A factor of one is exact, so leaving it out changes no bit.
static inline __m128 Term(DWORD f, int ch, __m128 x, const __m128* s, const __m128* d) {
    if (f == D3DBLEND_ONE) return x;
    return _mm_mul_ps(x, FactorV(f, ch, s, d));
}

struct BlendFunc {
    DWORD src, dst, op;
};

// The blend of source s and destination d into r. Nonzero template arguments fix the
// factors and the operation at compile time; zero takes them from `b`.
template <DWORD S, DWORD D, DWORD Op>
static inline void BlendRow(const BlendFunc& b, const __m128* s, const __m128* d, __m128* r) {
    const DWORD src = S ? S : b.src, dst = D ? D : b.dst, op = Op ? Op : b.op;
    for (int ch = 0; ch < 4; ++ch) {
        switch (op) {
        case D3DBLENDOP_MIN:
            r[ch] = _mm_min_ps(s[ch], d[ch]); // finite operands: the same as std::min
            break;
        case D3DBLENDOP_MAX:
            r[ch] = _mm_max_ps(s[ch], d[ch]);
            break;
        case D3DBLENDOP_SUBTRACT:
            r[ch] = _mm_sub_ps(Term(src, ch, s[ch], s, d), Term(dst, ch, d[ch], s, d));
            break;
        case D3DBLENDOP_REVSUBTRACT:
            r[ch] = _mm_sub_ps(Term(dst, ch, d[ch], s, d), Term(src, ch, s[ch], s, d));
            break;
        default:
            r[ch] = _mm_add_ps(Term(src, ch, s[ch], s, d), Term(dst, ch, d[ch], s, d));
            break;
        }
    }
}

// WriteColor on a 32-bit target, blending with BlendRow<S, D, Op> when Blend is set.
// ToByte of four lanes, but for the clamp to [0, 255] that packing does: min(1, v) passes
// NaN on, which converts to INT_MIN like every value far below 0, and all of those pack to 0
// as Sat's 0 does; every other value takes the very product and sum of ToByte.
static inline __m128i UnclampedBytes(__m128 v) {
    return _mm_cvttps_epi32(_mm_add_ps(
        _mm_mul_ps(_mm_min_ps(_mm_set1_ps(1.f), v), _mm_set1_ps(255.f)), _mm_set1_ps(0.5f)));
}

// Two rows of four lanes from UnclampedBytes (channels r g b a) to 0xAARRGGBB pixels,
// clamping each byte to [0, 255] on the way.
static inline void PackRows(const __m128i* c0, const __m128i* c1, __m128i* px0, __m128i* px1) {
    __m128i br = _mm_packus_epi16(_mm_packs_epi32(c0[2], c1[2]), _mm_packs_epi32(c0[0], c1[0]));
    __m128i ga = _mm_packus_epi16(_mm_packs_epi32(c0[1], c1[1]), _mm_packs_epi32(c0[3], c1[3]));
    __m128i bg = _mm_unpacklo_epi8(br, ga), ra = _mm_unpackhi_epi8(br, ga);
    *px0 = _mm_unpacklo_epi16(bg, ra);
    *px1 = _mm_unpackhi_epi16(bg, ra);
}

// WriteColor on a 32-bit target, blending with BlendRow<S, D, Op> when Blend is set. Rows go
// in pairs so that their bytes pack together; block.out is whole even where a row is dead,
// and a dead row's colours are worked out but never stored.
template <bool Blend, DWORD S, DWORD D, DWORD Op>
static void Write32(const MergeState& m, int bx, int by, const float (*out)[kLanes],
                    uint32_t mask) {
    Surface* t = m.target;
    // Taken once, as the stores may alias the surface's fields.
    uint8_t* const bits = t->Bits() + 4 * size_t(bx);
    const size_t pitch = size_t(t->Pitch());
    const uint32_t keep = m.keep;
    const BlendFunc b{m.srcFactor, m.dstFactor, m.blendOp};
    const bool readOld = Blend || keep;
    const __m128i readOr = _mm_set1_epi32(t->Format() == D3DFMT_X8R8G8B8 ? int(0xff000000u) : 0);
    const __m128i keepV = _mm_set1_epi32(int(keep)), ff = _mm_set1_epi32(0xff);
    const __m128 k255 = _mm_set1_ps(255.f);
    for (int ly = 0; ly < 4; ly += 2) {
        const uint32_t pairMask = (mask >> (4 * ly)) & 0xff;
        if (!pairMask) continue;
        __m128i* row[2];
        __m128i raw[2], old[2], c[2][4];
        for (int k = 0; k < 2; ++k) {
            const uint32_t rowMask = (pairMask >> (4 * k)) & 0xf;
            row[k] =
                rowMask ? reinterpret_cast<__m128i*>(bits + size_t(by + ly + k) * pitch) : nullptr;
            raw[k] = rowMask && (readOld || rowMask != 0xf) ? _mm_loadu_si128(row[k])
                                                            : _mm_setzero_si128();
            old[k] = _mm_or_si128(raw[k], readOr);
            const int lane = 4 * (ly + k);
            if (Blend) {
                // Bytes to floats by division, as the per-pixel form does: a multiply by
                // 1/255 rounds differently.
                __m128 s[4], d[4], r[4];
                for (int ch = 0; ch < 4; ++ch)
                    s[ch] = SatV(_mm_loadu_ps(out[ch] + lane));
                const __m128i o = old[k];
                d[0] = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(o, 16), ff)), k255);
                d[1] = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(o, 8), ff)), k255);
                d[2] = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(o, ff)), k255);
                d[3] = _mm_div_ps(_mm_cvtepi32_ps(_mm_srli_epi32(o, 24)), k255);
                BlendRow<S, D, Op>(b, s, d, r);
                for (int ch = 0; ch < 4; ++ch)
                    c[k][ch] = UnclampedBytes(r[ch]);
            } else {
                for (int ch = 0; ch < 4; ++ch)
                    c[k][ch] = UnclampedBytes(_mm_loadu_ps(out[ch] + lane));
            }
        }
        __m128i px[2];
        PackRows(c[0], c[1], &px[0], &px[1]);
        for (int k = 0; k < 2; ++k) {
            const uint32_t rowMask = (pairMask >> (4 * k)) & 0xf;
            if (!rowMask) continue;
            __m128i v = px[k];
            if (keep) v = Select(keepV, old[k], v);
            if (rowMask != 0xf) v = Select(LaneMask(rowMask), v, raw[k]);
            _mm_storeu_si128(row[k], v);
        }
    }
}

static decltype(MergeState::write) ChooseWrite8(const MergeState& m);

// The block form for the target and blend of m, or null for the per-pixel form.
static decltype(MergeState::write) ChooseWrite32(const MergeState& m) {
    if (!m.target || m.target->Bpp() != 4) return nullptr;
    if (auto write = ChooseWrite8(m)) return write;
    if (!m.blend) return Write32<false, 0, 0, 0>;
    if (m.blendOp == D3DBLENDOP_ADD) {
        if (m.srcFactor == D3DBLEND_SRCCOLOR && m.dstFactor == D3DBLEND_ONE)
            return Write32<true, D3DBLEND_SRCCOLOR, D3DBLEND_ONE, D3DBLENDOP_ADD>;
        if (m.srcFactor == D3DBLEND_ONE && m.dstFactor == D3DBLEND_ONE)
            return Write32<true, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD>;
        if (m.srcFactor == D3DBLEND_SRCALPHA && m.dstFactor == D3DBLEND_INVSRCALPHA)
            return Write32<true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD>;
    }
    return Write32<true, 0, 0, 0>;
}

void QuantiseDepth(const MergeState& m, const float* z, uint32_t* zi) {
    // QuantiseDepthValue four lanes at a time: the same clamp, product and rounding.
    const __m128 scale = _mm_set1_ps(float(m.zMax)), half = _mm_set1_ps(0.5f);
    const __m128i maxV = _mm_set1_epi32(int(m.zMax));
    for (int i = 0; i < kLanes; i += 4) {
        __m128i q =
            _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(SatV(_mm_loadu_ps(z + i)), scale), half));
        q = Select(_mm_cmpgt_epi32(q, maxV), maxV, q);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(zi + i), q);
    }
}

uint32_t EarlyDepthTest(const MergeState& m, int bx, int by, const uint32_t* zi, uint32_t mask) {
    if (!m.zTest || m.stencil || !mask) return mask;
    switch (m.zFunc) {
    case D3DCMP_NEVER:
        return 0;
    case D3DCMP_LESS:
        return DepthPassOf<D3DCMP_LESS>(m, bx, by, zi, mask);
    case D3DCMP_EQUAL:
        return DepthPassOf<D3DCMP_EQUAL>(m, bx, by, zi, mask);
    case D3DCMP_LESSEQUAL:
        return DepthPassOf<D3DCMP_LESSEQUAL>(m, bx, by, zi, mask);
    case D3DCMP_GREATER:
        return DepthPassOf<D3DCMP_GREATER>(m, bx, by, zi, mask);
    case D3DCMP_NOTEQUAL:
        return DepthPassOf<D3DCMP_NOTEQUAL>(m, bx, by, zi, mask);
    case D3DCMP_GREATEREQUAL:
        return DepthPassOf<D3DCMP_GREATEREQUAL>(m, bx, by, zi, mask);
    default:
        return mask;
    }
}

// The block's depth plane as TestDepthPlane rounds it: the depth of the first lane, and the
// steps along a row and down a column.
struct DepthPlane {
    float origin, zdx, zdy;
};

// The plane goes as three floats so that it stays in registers through the table's call.
using PlaneTestFn = uint32_t (*)(const MergeState&, float, float, float, int, int, uint32_t,
                                 uint32_t*);

// Four lanes of QuantiseDepthValue. The maximum is exact in float and the conversion
// truncates, so clamping the scaled value to the maximum before converting gives the integer
// clamp; it also stands in for the clamp at 1, as a depth above 1 scales to at least the
// maximum (and infinity stays infinite). Only the clamp at 0 is left, NaN going to 0 as maxps
// returns its second operand.
static inline __m128i Quantise4(__m128 z, __m128 scale) {
    const __m128 t =
        _mm_add_ps(_mm_mul_ps(_mm_max_ps(z, _mm_setzero_ps()), scale), _mm_set1_ps(0.5f));
    return _mm_cvttps_epi32(_mm_min_ps(t, scale));
}

// The first lane of every row: the plane's first lane plus the row's step along a column.
// Each step is its own product (zdy * 0 is not 0 for an infinite or NaN step).
static inline void RowStarts(DepthPlane p, float* starts) {
    for (int ly = 0; ly < 4; ++ly)
        starts[ly] = p.zdy * float(ly);
}

// The address of lane (bx, y) for each row of the block. Rows past the surface's end are
// never live, and read the last row instead so that every load stays inside the surface
// without a branch on the mask; any other row of the block belongs to the band being drawn
// (or lies outside the viewport), so reading it races with no one.
template <bool D16>
static inline void DepthRows(const MergeState& m, int bx, int by, const uint8_t** rows) {
    const size_t pitch = size_t(m.depth->Pitch());
    const uint8_t* row = m.depth->Bits() + size_t(by) * pitch + (D16 ? 2 : 4) * size_t(bx);
    const int last = int(m.depth->Height()) - 1 - by;
    if (last >= 3) {
        for (int ly = 0; ly < 4; ++ly)
            rows[ly] = row + size_t(ly) * pitch;
    } else {
        for (int ly = 0; ly < 4; ++ly)
            rows[ly] = row + size_t(std::min(ly, last)) * pitch;
    }
}

template <bool D16> static inline __m128i LoadDepths4(const uint8_t* p) {
    if (D16)
        return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                  _mm_setzero_si128());
    return _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 8);
}

template <DWORD F, bool D16>
static uint32_t PlaneTest4(const MergeState& m, float origin, float zdx, float zdy, int bx, int by,
                           uint32_t mask, uint32_t* zi) {
    const DepthPlane p{origin, zdx, zdy};
    const __m128 scale = _mm_set1_ps(float(m.zMax));
    const __m128 row =
        _mm_add_ps(_mm_set1_ps(p.origin), _mm_mul_ps(_mm_set1_ps(p.zdx), _mm_setr_ps(0, 1, 2, 3)));
    float down[4];
    RowStarts(p, down);
    const uint8_t* rows[4];
    DepthRows<D16>(m, bx, by, rows);
    uint32_t pass = 0;
    for (int ly = 0; ly < 4; ++ly) {
        const __m128i q = Quantise4(_mm_add_ps(row, _mm_set1_ps(down[ly])), scale);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(zi + 4 * ly), q);
        pass |= PassBits<F>(q, LoadDepths4<D16>(rows[ly])) << (4 * ly);
    }
    return mask & pass;
}

// The depths alone, for a test that passes (Pass) or fails every lane whatever they are.
template <bool Pass>
static uint32_t PlaneQuantise4(const MergeState& m, float origin, float zdx, float zdy, int, int,
                               uint32_t mask, uint32_t* zi) {
    const DepthPlane p{origin, zdx, zdy};
    const __m128 scale = _mm_set1_ps(float(m.zMax));
    const __m128 row =
        _mm_add_ps(_mm_set1_ps(p.origin), _mm_mul_ps(_mm_set1_ps(p.zdx), _mm_setr_ps(0, 1, 2, 3)));
    float down[4];
    RowStarts(p, down);
    for (int ly = 0; ly < 4; ++ly)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(zi + 4 * ly),
                         Quantise4(_mm_add_ps(row, _mm_set1_ps(down[ly])), scale));
    return Pass ? mask : 0;
}

// Plane tests by [zFunc][d16]; index 0 and everything past ALWAYS pass every lane, as
// Compare's default does.
template <template <DWORD, bool> class Test> struct PlaneTable {
    static constexpr PlaneTestFn fns[9][2] = {
        {Test<0, false>::pass, Test<0, true>::pass},
        {Test<0, false>::fail, Test<0, true>::fail},
        {Test<D3DCMP_LESS, false>::test, Test<D3DCMP_LESS, true>::test},
        {Test<D3DCMP_EQUAL, false>::test, Test<D3DCMP_EQUAL, true>::test},
        {Test<D3DCMP_LESSEQUAL, false>::test, Test<D3DCMP_LESSEQUAL, true>::test},
        {Test<D3DCMP_GREATER, false>::test, Test<D3DCMP_GREATER, true>::test},
        {Test<D3DCMP_NOTEQUAL, false>::test, Test<D3DCMP_NOTEQUAL, true>::test},
        {Test<D3DCMP_GREATEREQUAL, false>::test, Test<D3DCMP_GREATEREQUAL, true>::test},
        {Test<0, false>::pass, Test<0, true>::pass},
    };
};

template <DWORD F, bool D16> struct Sse2Plane {
    static constexpr PlaneTestFn test = PlaneTest4<F, D16>;
    static constexpr PlaneTestFn pass = PlaneQuantise4<true>;
    static constexpr PlaneTestFn fail = PlaneQuantise4<false>;
};

// The same plane tests two rows at a time. Every float operation is the four-lane one, in the
// same order (no fused multiply-adds: only AVX2 is enabled here), so the depths are the same.
#define BWD3D_AVX2 __attribute__((target("avx2")))

// Whether this processor runs the eight-lane paths, decided when the program starts: a plain
// load per block rather than a guarded one. A block drawn before that (none is) would only
// take the four-lane path, with the same result.

BWD3D_AVX2 static inline __m256i Quantise8(__m256 z, __m256 scale) {
    const __m256 t = _mm256_add_ps(_mm256_mul_ps(_mm256_max_ps(z, _mm256_setzero_ps()), scale),
                                   _mm256_set1_ps(0.5f));
    return _mm256_cvttps_epi32(_mm256_min_ps(t, scale));
}

// The depths of rows 0 and 1 (k = 0) or 2 and 3 (k = 1) of the plane.
BWD3D_AVX2 static inline __m256 PlaneRows8(DepthPlane p, int k) {
    const __m256 row =
        _mm256_add_ps(_mm256_set1_ps(p.origin),
                      _mm256_mul_ps(_mm256_set1_ps(p.zdx), _mm256_setr_ps(0, 1, 2, 3, 0, 1, 2, 3)));
    const float a = float(2 * k), b = float(2 * k + 1);
    const __m256 down =
        _mm256_mul_ps(_mm256_set1_ps(p.zdy), _mm256_setr_ps(a, a, a, a, b, b, b, b));
    return _mm256_add_ps(row, down);
}

template <bool D16>
BWD3D_AVX2 static inline __m256i LoadDepths8(const uint8_t* p0, const uint8_t* p1) {
    if (D16)
        return _mm256_cvtepu16_epi32(
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1))));
    const __m256i both = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1)), 1);
    return _mm256_srli_epi32(both, 8);
}

// PassBits for eight lanes.
template <DWORD F> BWD3D_AVX2 static inline uint32_t PassBits8(__m256i a, __m256i b) {
    __m256i r;
    bool invert = false;
    switch (F) {
    case D3DCMP_LESS:
        r = _mm256_cmpgt_epi32(b, a);
        break;
    case D3DCMP_EQUAL:
        r = _mm256_cmpeq_epi32(a, b);
        break;
    case D3DCMP_LESSEQUAL:
        r = _mm256_cmpgt_epi32(a, b);
        invert = true;
        break;
    case D3DCMP_GREATER:
        r = _mm256_cmpgt_epi32(a, b);
        break;
    case D3DCMP_NOTEQUAL:
        r = _mm256_cmpeq_epi32(a, b);
        invert = true;
        break;
    default: // GREATEREQUAL
        r = _mm256_cmpgt_epi32(b, a);
        invert = true;
        break;
    }
    const uint32_t bits = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(r)));
    return invert ? bits ^ 0xffu : bits;
}

template <DWORD F, bool D16>
BWD3D_AVX2 static uint32_t PlaneTest8(const MergeState& m, float origin, float zdx, float zdy,
                                      int bx, int by, uint32_t mask, uint32_t* zi) {
    const DepthPlane p{origin, zdx, zdy};
    const __m256 scale = _mm256_set1_ps(float(m.zMax));
    const __m256i q01 = Quantise8(PlaneRows8(p, 0), scale);
    const __m256i q23 = Quantise8(PlaneRows8(p, 1), scale);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(zi), q01);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(zi + 8), q23);
    const uint8_t* rows[4];
    DepthRows<D16>(m, bx, by, rows);
    const uint32_t pass = PassBits8<F>(q01, LoadDepths8<D16>(rows[0], rows[1])) |
                          PassBits8<F>(q23, LoadDepths8<D16>(rows[2], rows[3])) << 8;
    return mask & pass;
}

template <bool Pass>
BWD3D_AVX2 static uint32_t PlaneQuantise8(const MergeState& m, float origin, float zdx, float zdy,
                                          int, int, uint32_t mask, uint32_t* zi) {
    const DepthPlane p{origin, zdx, zdy};
    const __m256 scale = _mm256_set1_ps(float(m.zMax));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(zi), Quantise8(PlaneRows8(p, 0), scale));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(zi + 8), Quantise8(PlaneRows8(p, 1), scale));
    return Pass ? mask : 0;
}

// Eight lanes of new depths into what two rows held: the depth bits of the lanes of `lanes`
// (eight bits, one a lane) replaced, D24S8's stencil byte kept. D16 rows come widened to 32
// bits and go back as they came.
BWD3D_AVX2 static inline __m256i MergeDepths8(__m256i held, __m256i q, uint32_t lanes, bool d16) {
    const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i live =
        _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int(lanes)), bits), bits);
    if (d16) return _mm256_blendv_epi8(held, q, live);
    const __m256i v =
        _mm256_or_si256(_mm256_slli_epi32(q, 8), _mm256_and_si256(held, _mm256_set1_epi32(0xff)));
    return _mm256_blendv_epi8(held, v, live);
}

template <bool D16>
BWD3D_AVX2 static inline __m256i LoadRows8(const uint8_t* p0, const uint8_t* p1) {
    if (D16)
        return _mm256_cvtepu16_epi32(
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1))));
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1)), 1);
}

// Stores row k (0 or 1) of a pair from MergeDepths8.
template <bool D16> BWD3D_AVX2 static inline void StoreRow8(uint8_t* p, __m256i v, int k) {
    const __m128i half = k ? _mm256_extracti128_si256(v, 1) : _mm256_castsi256_si128(v);
    if (D16) {
        // Values below 2^16: the unsigned pack keeps them whole.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi32(half, half));
        return;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), half);
}

template <DWORD F, bool D16>
BWD3D_AVX2 static uint32_t PlaneTestWrite8(const MergeState& m, float origin, float zdx, float zdy,
                                           int bx, int by, uint32_t mask) {
    const DepthPlane p{origin, zdx, zdy};
    const __m256 scale = _mm256_set1_ps(float(m.zMax));
    const __m256i q[2] = {Quantise8(PlaneRows8(p, 0), scale), Quantise8(PlaneRows8(p, 1), scale)};
    const uint8_t* rows[4];
    DepthRows<D16>(m, bx, by, rows);
    __m256i held[2];
    uint32_t pass = 0;
    for (int k = 0; k < 2; ++k) {
        held[k] = LoadRows8<D16>(rows[2 * k], rows[2 * k + 1]);
        const __m256i stored = D16 ? held[k] : _mm256_srli_epi32(held[k], 8);
        pass |= (F == D3DCMP_ALWAYS ? 0xffu : PassBits8<F>(q[k], stored)) << (8 * k);
    }
    pass &= mask;
    if (!m.zWrite || !pass) return pass;
    for (int k = 0; k < 2; ++k) {
        const uint32_t lanes = (pass >> (8 * k)) & 0xff;
        if (!lanes) continue;
        const __m256i v = MergeDepths8(held[k], q[k], lanes, D16);
        // Only rows with a written lane are stored: a row past the surface's end reads
        // another row's address.
        for (int r = 0; r < 2; ++r)
            if ((lanes >> (4 * r)) & 0xf)
                StoreRow8<D16>(const_cast<uint8_t*>(rows[2 * k + r]), v, r);
    }
    return pass;
}

template <DWORD F, bool D16> struct Avx2Plane {
    static constexpr PlaneTestFn test = PlaneTest8<F, D16>;
    static constexpr PlaneTestFn pass = PlaneQuantise8<true>;
    static constexpr PlaneTestFn fail = PlaneQuantise8<false>;
};

static decltype(MergeState::planeTest) ChoosePlaneTest(const MergeState& m) {
    // With a stencil test, or no depth test, every lane passes here, as in EarlyDepthTest.
    DWORD func = m.zTest && !m.stencil ? m.zFunc : DWORD(D3DCMP_ALWAYS);
    if (func > D3DCMP_ALWAYS) func = D3DCMP_ALWAYS;
    if (UseAvx2()) return PlaneTable<Avx2Plane>::fns[func][m.d16];
    return PlaneTable<Sse2Plane>::fns[func][m.d16];
}

// WriteColor on 32-bit targets, two rows at a time: the same float operations in the same
// order as Write32, and packs that saturate lane by lane as its do, so the bytes are the same.
BWD3D_AVX2 static inline __m256 Sat8(__m256 v) {
    return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.f));
}

BWD3D_AVX2 static inline __m256i UnclampedBytes8(__m256 v) {
    return _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_mul_ps(_mm256_min_ps(_mm256_set1_ps(1.f), v), _mm256_set1_ps(255.f)),
                      _mm256_set1_ps(0.5f)));
}

// x times factor F of channel ch, for the factors that have a form of their own here.
template <DWORD F> BWD3D_AVX2 static inline __m256 Term8(int ch, __m256 x, const __m256* s) {
    switch (F) {
    case D3DBLEND_ONE:
        return x;
    case D3DBLEND_ZERO:
        return _mm256_mul_ps(x, _mm256_setzero_ps());
    case D3DBLEND_SRCCOLOR:
        return _mm256_mul_ps(x, s[ch]);
    case D3DBLEND_SRCALPHA:
        return _mm256_mul_ps(x, s[3]);
    default: // INVSRCALPHA
        return _mm256_mul_ps(x, _mm256_sub_ps(_mm256_set1_ps(1.f), s[3]));
    }
}

// PackRows on rows 0 and 1 (c01, a row in each half) and rows 2 and 3 (c23): the 128-bit
// halves pack on their own, which leaves rows 0 and 1 in px01 and rows 2 and 3 in px23.
BWD3D_AVX2 static inline void PackRows8(const __m256i* c01, const __m256i* c23, __m256i* px01,
                                        __m256i* px23) {
    const __m256i br =
        _mm256_packus_epi16(_mm256_packs_epi32(c01[2], c23[2]), _mm256_packs_epi32(c01[0], c23[0]));
    const __m256i ga =
        _mm256_packus_epi16(_mm256_packs_epi32(c01[1], c23[1]), _mm256_packs_epi32(c01[3], c23[3]));
    const __m256i bg = _mm256_unpacklo_epi8(br, ga), ra = _mm256_unpackhi_epi8(br, ga);
    *px01 = _mm256_unpacklo_epi16(bg, ra);
    *px23 = _mm256_unpackhi_epi16(bg, ra);
}

// Write32 for no blend (Blend false) or the ADD of factors S and D. Rows past the target's
// end are never live: they read the last row, and only rows with a live lane are stored.
template <bool Blend, DWORD S, DWORD D>
BWD3D_AVX2 static void Write32x8(const MergeState& m, int bx, int by, const float (*out)[kLanes],
                                 uint32_t mask) {
    Surface* t = m.target;
    const size_t pitch = size_t(t->Pitch());
    uint8_t* const block = t->Bits() + size_t(by) * pitch + 4 * size_t(bx);
    const int last = int(t->Height()) - 1 - by;
    uint8_t* rows[4];
    for (int ly = 0; ly < 4; ++ly)
        rows[ly] = block + size_t(last >= 3 ? ly : std::min(ly, last)) * pitch;
    const uint32_t keep = m.keep;
    const bool readOld = Blend || keep || mask != 0xffff;
    const __m256i readOr = _mm256_set1_epi32(t->Format() == D3DFMT_X8R8G8B8 ? int(0xff000000u) : 0);
    const __m256i ff = _mm256_set1_epi32(0xff);
    const __m256 k255 = _mm256_set1_ps(255.f);
    __m256i raw[2], old[2], c[2][4];
    for (int k = 0; k < 2; ++k) {
        raw[k] = readOld
                     ? _mm256_inserti128_si256(
                           _mm256_castsi128_si256(
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * k]))),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * k + 1])), 1)
                     : _mm256_setzero_si256();
        old[k] = _mm256_or_si256(raw[k], readOr);
        if (Blend) {
            __m256 sv[4], d[4];
            for (int ch = 0; ch < 4; ++ch)
                sv[ch] = Sat8(_mm256_loadu_ps(out[ch] + 8 * k));
            const __m256i o = old[k];
            d[0] = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(o, 16), ff)),
                                 k255);
            d[1] = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(o, 8), ff)),
                                 k255);
            d[2] = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(o, ff)), k255);
            d[3] = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(o, 24)), k255);
            for (int ch = 0; ch < 4; ++ch)
                c[k][ch] = UnclampedBytes8(
                    _mm256_add_ps(Term8<S>(ch, sv[ch], sv), Term8<D>(ch, d[ch], sv)));
        } else {
            for (int ch = 0; ch < 4; ++ch)
                c[k][ch] = UnclampedBytes8(_mm256_loadu_ps(out[ch] + 8 * k));
        }
    }
    __m256i px[2];
    PackRows8(c[0], c[1], &px[0], &px[1]);
    const __m256i keepV = _mm256_set1_epi32(int(keep));
    const __m256i laneBits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    for (int k = 0; k < 2; ++k) {
        const uint32_t lanes = (mask >> (8 * k)) & 0xff;
        if (!lanes) continue;
        __m256i v = px[k];
        if (keep) v = _mm256_blendv_epi8(v, old[k], keepV);
        if (lanes != 0xff) {
            const __m256i live = _mm256_cmpeq_epi32(
                _mm256_and_si256(_mm256_set1_epi32(int(lanes)), laneBits), laneBits);
            v = _mm256_blendv_epi8(raw[k], v, live);
        }
        if (lanes & 0xf)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[2 * k]), _mm256_castsi256_si128(v));
        if (lanes & 0xf0)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[2 * k + 1]),
                             _mm256_extracti128_si256(v, 1));
    }
}

static decltype(MergeState::write) ChooseWrite8(const MergeState& m) {
    if (!UseAvx2()) return nullptr;
    if (!m.blend) return Write32x8<false, D3DBLEND_ONE, D3DBLEND_ZERO>;
    if (m.blendOp != D3DBLENDOP_ADD) return nullptr;
    if (m.srcFactor == D3DBLEND_SRCCOLOR && m.dstFactor == D3DBLEND_ONE)
        return Write32x8<true, D3DBLEND_SRCCOLOR, D3DBLEND_ONE>;
    if (m.srcFactor == D3DBLEND_ONE && m.dstFactor == D3DBLEND_ONE)
        return Write32x8<true, D3DBLEND_ONE, D3DBLEND_ONE>;
    if (m.srcFactor == D3DBLEND_SRCALPHA && m.dstFactor == D3DBLEND_INVSRCALPHA)
        return Write32x8<true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA>;
    return nullptr;
}

using PlaneTestWriteFn = decltype(MergeState::planeTestWrite);

// The fused test and write where it has a form of its own: a depth test without stencil, on a
// processor with AVX2.
static PlaneTestWriteFn ChoosePlaneTestWrite(const MergeState& m) {
    if (!UseAvx2() || !m.zTest || m.stencil) return nullptr;
    static constexpr PlaneTestWriteFn fns[9][2] = {
        {PlaneTestWrite8<D3DCMP_ALWAYS, false>, PlaneTestWrite8<D3DCMP_ALWAYS, true>},
        {nullptr, nullptr}, // NEVER: the two calls cost nothing
        {PlaneTestWrite8<D3DCMP_LESS, false>, PlaneTestWrite8<D3DCMP_LESS, true>},
        {PlaneTestWrite8<D3DCMP_EQUAL, false>, PlaneTestWrite8<D3DCMP_EQUAL, true>},
        {PlaneTestWrite8<D3DCMP_LESSEQUAL, false>, PlaneTestWrite8<D3DCMP_LESSEQUAL, true>},
        {PlaneTestWrite8<D3DCMP_GREATER, false>, PlaneTestWrite8<D3DCMP_GREATER, true>},
        {PlaneTestWrite8<D3DCMP_NOTEQUAL, false>, PlaneTestWrite8<D3DCMP_NOTEQUAL, true>},
        {PlaneTestWrite8<D3DCMP_GREATEREQUAL, false>, PlaneTestWrite8<D3DCMP_GREATEREQUAL, true>},
        {PlaneTestWrite8<D3DCMP_ALWAYS, false>, PlaneTestWrite8<D3DCMP_ALWAYS, true>},
    };
    return fns[m.zFunc > D3DCMP_ALWAYS ? 0 : m.zFunc][m.d16];
}

uint32_t TestDepthPlane(const MergeState& m, float z0, float zdx, float zdy, float fx, float fy,
                        int bx, int by, uint32_t mask, uint32_t* zi) {
    const float origin = z0 + zdx * fx + zdy * fy;
    const PlaneTestFn test = m.planeTest ? m.planeTest : ChoosePlaneTest(m);
    return test(m, origin, zdx, zdy, bx, by, mask, zi);
}

uint32_t TestWriteDepthPlane(const MergeState& m, float z0, float zdx, float zdy, float fx,
                             float fy, int bx, int by, uint32_t mask) {
    if (!m.zTest && !m.stencil) return mask;
    if (m.planeTestWrite)
        return m.planeTestWrite(m, z0 + zdx * fx + zdy * fy, zdx, zdy, bx, by, mask);
    uint32_t zi[kLanes];
    mask = TestDepthPlane(m, z0, zdx, zdy, fx, fy, bx, by, mask, zi);
    return mask ? DepthStencil(m, bx, by, zi, mask) : 0;
}

template <DWORD F> static uint32_t AlphaPass(const MergeState& m, const float* a, uint32_t mask) {
    const __m128i ref = _mm_set1_epi32(int(m.alphaRef));
    uint32_t pass = 0;
    for (int i = 0; i < kLanes; i += 4)
        pass |= PassBits<F>(BytesOfSat(SatV(_mm_loadu_ps(a + i))), ref) << i;
    return mask & pass;
}

uint32_t AlphaTest(const MergeState& m, const float (*out)[kLanes], uint32_t mask) {
    if (!m.alphaTest || !mask) return mask;
    switch (m.alphaFunc) {
    case D3DCMP_NEVER:
        return 0;
    case D3DCMP_LESS:
        return AlphaPass<D3DCMP_LESS>(m, out[3], mask);
    case D3DCMP_EQUAL:
        return AlphaPass<D3DCMP_EQUAL>(m, out[3], mask);
    case D3DCMP_LESSEQUAL:
        return AlphaPass<D3DCMP_LESSEQUAL>(m, out[3], mask);
    case D3DCMP_GREATER:
        return AlphaPass<D3DCMP_GREATER>(m, out[3], mask);
    case D3DCMP_NOTEQUAL:
        return AlphaPass<D3DCMP_NOTEQUAL>(m, out[3], mask);
    case D3DCMP_GREATEREQUAL:
        return AlphaPass<D3DCMP_GREATEREQUAL>(m, out[3], mask);
    default:
        return mask;
    }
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

// DepthStencil with the stencil test on: lane by lane. Kept out of line so that the depth
// write alone does not pay for the registers this loop saves.
__attribute__((noinline)) static uint32_t StencilDepth(const MergeState& m, int bx, int by,
                                                       const uint32_t* zi, uint32_t mask) {
    // Stencil lives only in D24S8.
    uint32_t pass = 0;
    for (int i = 0; i < kLanes; ++i) {
        if (!(mask & (1u << i))) continue;
        int x = bx + (i & 3), y = by + (i >> 2);
        uint32_t& d = reinterpret_cast<uint32_t*>(m.depth->Row(y))[x];
        uint32_t stored = d >> 8, s = d & 0xff;
        uint32_t newS;
        bool ok = true;
        if (!Compare(m.sFunc, m.sRef & m.sMask, s & m.sMask)) {
            newS = StencilOp(m.sFail, s, m.sRef);
            ok = false;
        } else if (m.zTest && !Compare(m.zFunc, zi[i], stored)) {
            newS = StencilOp(m.sZFail, s, m.sRef);
            ok = false;
        } else {
            newS = StencilOp(m.sPass, s, m.sRef);
        }
        newS = (s & ~m.sWriteMask) | (newS & m.sWriteMask);
        uint32_t newZ = ok && m.zWrite ? zi[i] : stored;
        d = (newZ << 8) | (newS & 0xff);
        if (ok) pass |= 1u << i;
    }
    return pass;
}

uint32_t DepthStencil(const MergeState& m, int bx, int by, const uint32_t* zi, uint32_t mask) {
    if ((!m.zTest && !m.stencil) || !mask) return mask;
    if (m.stencil) return StencilDepth(m, bx, by, zi, mask);
    // EarlyDepthTest already removed the failing lanes and nothing has written depth since:
    // only the write is left.
    if (!m.zWrite) return mask;
    if (m.d16)
        WriteDepths<true>(m, bx, by, zi, mask);
    else
        WriteDepths<false>(m, bx, by, zi, mask);
    return mask;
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

// WriteColor a pixel at a time through the format's conversions: 16-bit targets, and every
// target where SSE2 is missing.
static void WritePixels(const MergeState& m, int bx, int by, const float (*out)[kLanes],
                        uint32_t mask) {
    Surface* t = m.target;
    const D3DFORMAT fmt = t->Format();
    const bool is565 = fmt == D3DFMT_R5G6B5;
    const uint32_t keep = m.keep;
    const DWORD srcF = m.srcFactor, dstF = m.dstFactor;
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

static void PrepareWrite(MergeState& m) {
    // Channels kept from the destination: the write mask in ARGB bit positions.
    m.keep = 0;
    if (!(m.writeMask & D3DCOLORWRITEENABLE_RED)) m.keep |= 0x00ff0000u;
    if (!(m.writeMask & D3DCOLORWRITEENABLE_GREEN)) m.keep |= 0x0000ff00u;
    if (!(m.writeMask & D3DCOLORWRITEENABLE_BLUE)) m.keep |= 0x000000ffu;
    if (!(m.writeMask & D3DCOLORWRITEENABLE_ALPHA)) m.keep |= 0xff000000u;
    m.srcFactor = m.srcBlend;
    m.dstFactor = m.dstBlend;
    if (m.srcBlend == D3DBLEND_BOTHSRCALPHA) {
        m.srcFactor = D3DBLEND_SRCALPHA;
        m.dstFactor = D3DBLEND_INVSRCALPHA;
    } else if (m.srcBlend == D3DBLEND_BOTHINVSRCALPHA) {
        m.srcFactor = D3DBLEND_INVSRCALPHA;
        m.dstFactor = D3DBLEND_SRCALPHA;
    }
    m.write = nullptr;
    m.write = ChooseWrite32(m);
    if (!m.write) m.write = WritePixels;
}

void WriteColor(const MergeState& m, int bx, int by, const float (*out)[kLanes], uint32_t mask) {
    if (m.writeMask == 0 || mask == 0) return;
    if (m.write) return m.write(m, bx, by, out, mask);
    // A state filled in by hand rather than by BuildMergeState.
    MergeState prepared = m;
    PrepareWrite(prepared);
    prepared.write(prepared, bx, by, out, mask);
}

} // namespace bwd3d
