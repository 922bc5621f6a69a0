// Fog: the factor of each mode at a distance, and what a draw's render states ask for. The
// factor f weighs the pixel's colour against the fog colour, f * colour + (1 - f) * fog.
// Vertex fog carries f in the specular alpha, as Direct3D does; table (pixel) fog carries the
// fog distance there instead and works f out per pixel.
#pragma once

#include "state.h"

#include <algorithm>
#include <cmath>

namespace bwd3d {

// f for D3DFOG_LINEAR, EXP or EXP2 at distance d, saturated; 1 (no fog) for NONE.
inline float FogFactor(DWORD mode, float d, float start, float end, float density) {
    float f;
    switch (mode) {
    case D3DFOG_LINEAR:
        f = end != start ? (end - d) / (end - start) : (d < end ? 1.f : 0.f);
        break;
    case D3DFOG_EXP:
        f = std::exp(-density * d);
        break;
    case D3DFOG_EXP2:
        f = std::exp(-(density * d) * (density * d));
        break;
    default:
        return 1.f;
    }
    return f > 0.f ? (f < 1.f ? f : 1.f) : 0.f;
}

enum class FogKind {
    None,
    Vertex, // the specular alpha is the factor
    Table,  // the specular alpha is the distance
};

struct FogSetup {
    FogKind kind = FogKind::None;
    DWORD mode = D3DFOG_NONE; // the vertex or table mode
    float start = 0.f, end = 1.f, density = 1.f;
    bool range = false; // vertex fog over the distance to the eye rather than its depth
    // Table fog: the distance is the vertex's w (eye depth) when the projection is
    // perspective, as w-fog drivers do, and its depth z / w otherwise.
    bool wDistance = false;
    // The specular alpha is saturated on its way, so a w distance is carried as w / scale,
    // the scale being the w of the far plane, which no drawn pixel passes.
    float distanceScale = 1.f;
};

inline FogSetup MakeFogSetup(const DeviceState& st) {
    FogSetup f;
    if (!st.rs[D3DRS_FOGENABLE]) return f;
    const DWORD table = st.rs[D3DRS_FOGTABLEMODE];
    f.start = BitsFloat(st.rs[D3DRS_FOGSTART]);
    f.end = BitsFloat(st.rs[D3DRS_FOGEND]);
    f.density = BitsFloat(st.rs[D3DRS_FOGDENSITY]);
    f.range = st.rs[D3DRS_RANGEFOGENABLE] != 0;
    if (table >= D3DFOG_EXP && table <= D3DFOG_LINEAR) {
        f.kind = FogKind::Table;
        f.mode = table;
        const D3DMATRIX& p = st.projection;
        f.wDistance = p._14 != 0.f || p._24 != 0.f || p._34 != 0.f || p._44 != 1.f;
        if (f.wDistance) {
            // Where z / w = 1 on the axis: z = (_44 - _43) / (_33 - _34), w = z _34 + _44.
            const float z = (p._44 - p._43) / (p._33 - p._34);
            const float w = z * p._34 + p._44;
            f.distanceScale = std::isfinite(w) && w > 0.f ? w : std::max(std::fabs(f.end), 1.f);
        }
    } else {
        f.kind = FogKind::Vertex;
        const DWORD vertex = st.rs[D3DRS_FOGVERTEXMODE];
        f.mode = vertex >= D3DFOG_EXP && vertex <= D3DFOG_LINEAR ? vertex : DWORD(D3DFOG_NONE);
    }
    return f;
}

} // namespace bwd3d
