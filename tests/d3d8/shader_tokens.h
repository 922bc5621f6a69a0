// Building shader token streams by hand for the engine tests and the fuzzer's seeds.
#pragma once

#include <d3d8.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace tok {

// Packs shader registers, masks, swizzles and float constants into the DWORD tokens of Direct3D 8
// shader model 1. The short register helpers yield a Reg, Dst and Src turn it into a parameter
// token, and Program joins a version token, ready-made instructions and the end token into one
// stream. Nothing is validated here, so a caller can build malformed streams as easily as good
// ones.
struct Reg {
    DWORD type;
    DWORD n;
};

inline Reg R(DWORD n) {
    return {D3DSPR_TEMP, n};
}
inline Reg V(DWORD n) {
    return {D3DSPR_INPUT, n};
}
inline Reg C(DWORD n) {
    return {D3DSPR_CONST, n};
}
inline Reg T(DWORD n) {
    return {D3DSPR_TEXTURE, n};
}
inline Reg A0() {
    return {D3DSPR_ADDR, 0};
}
inline Reg OPos() {
    return {D3DSPR_RASTOUT, D3DSRO_POSITION};
}
inline Reg OFog() {
    return {D3DSPR_RASTOUT, D3DSRO_FOG};
}
inline Reg OPts() {
    return {D3DSPR_RASTOUT, D3DSRO_POINT_SIZE};
}
inline Reg OD(DWORD n) {
    return {D3DSPR_ATTROUT, n};
}
inline Reg OT(DWORD n) {
    return {D3DSPR_TEXCRDOUT, n};
}

// Write masks from component letters' positions: x=1, y=2, z=4, w=8.
constexpr DWORD kX = D3DSP_WRITEMASK_0, kY = D3DSP_WRITEMASK_1, kZ = D3DSP_WRITEMASK_2,
                kW = D3DSP_WRITEMASK_3, kAll = D3DSP_WRITEMASK_ALL, kRgb = kX | kY | kZ;

constexpr DWORD kSat = D3DSPDM_SATURATE;
// The shift field is a signed four-bit power of two: 1 doubles, 2 quadruples, and 15 reads as -1,
// which halves.
constexpr DWORD kX2 = 1u << D3DSP_DSTSHIFT_SHIFT, kX4 = 2u << D3DSP_DSTSHIFT_SHIFT,
                kD2 = 15u << D3DSP_DSTSHIFT_SHIFT;

inline DWORD Dst(Reg r, DWORD mask = kAll, DWORD modifiers = 0) {
    // The register number is ORed in unmasked, so one too large for its field would spill into
    // other bits.
    return D3DSP_PARAM_TOKEN | r.type | r.n | mask | modifiers;
}

// A swizzle from the component index each result component takes (0 = x ... 3 = w).
constexpr DWORD Swz(int x, int y, int z, int w) {
    // Two bits per component, x lowest: Swz(0, 1, 2, 3) packs 0 + 4 + 32 + 192 = 0xE4, the
    // identity, and Swz(3, 3, 3, 3) packs 0xFF.
    return DWORD(x | y << 2 | z << 4 | w << 6) << D3DSP_SWIZZLE_SHIFT;
}
constexpr DWORD kNoSwz = D3DSP_NOSWIZZLE;

inline DWORD Src(Reg r, DWORD swizzle = kNoSwz, DWORD mod = D3DSPSM_NONE) {
    return D3DSP_PARAM_TOKEN | r.type | r.n | swizzle | mod;
}

// c[a0.x + n]
inline DWORD SrcRel(DWORD n, DWORD swizzle = kNoSwz, DWORD mod = D3DSPSM_NONE) {
    return Src(C(n), swizzle, mod) | D3DVS_ADDRMODE_RELATIVE;
}

inline DWORD F(float f) {
    DWORD d;
    // Copies the bits; a cast would convert the value, and 1.0f must become 0x3F800000, not 1.
    std::memcpy(&d, &f, sizeof d);
    return d;
}

inline std::vector<DWORD> Def(DWORD reg, float x, float y, float z, float w) {
    return {D3DSIO_DEF, Dst(C(reg)), F(x), F(y), F(z), F(w)};
}

// version, the instructions, the end token.
inline std::vector<DWORD> Program(DWORD version, std::initializer_list<std::vector<DWORD>> body) {
    std::vector<DWORD> t{version};
    for (const auto& i : body)
        t.insert(t.end(), i.begin(), i.end());
    t.push_back(0x0000FFFF);
    return t;
}

inline std::vector<DWORD> Vs(std::initializer_list<std::vector<DWORD>> body) {
    return Program(D3DVS_VERSION(1, 1), body);
}
inline std::vector<DWORD> Ps(std::initializer_list<std::vector<DWORD>> body, int minor = 1) {
    return Program(D3DPS_VERSION(1, DWORD(minor)), body);
}

} // namespace tok
