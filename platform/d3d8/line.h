// Lines by Direct3D's diamond-exit rule, and triangles drawn as their edges or vertices
// (D3DRS_FILLMODE wireframe and point).
#pragma once

#include "clip.h"
#include "pipeline_types.h"
#include "point.h"

namespace bwd3d {

// The corners of the parallelogram one pixel thick across the line's minor axis whose pixel
// centres are exactly those the segment a -> b lights: in each column (row, for a line steeper
// than 45 degrees) the pixel whose diamond the line crosses, from the first diamond the
// segment leaves to the last, plus the one holding b when `lastPixel`. Varyings follow the
// line and stay constant across it; those of `flatMask` take `flat` (values, not yet
// multiplied by q; when not null). False when no pixel is lit.
bool LineQuad(const ScreenVertex& a, const ScreenVertex& b, bool lastPixel, int varyings,
              const float* flat, uint64_t flatMask, ScreenVertex corners[4]);

// Whether D3DRS_CULLMODE `cull` removes the triangle of clip-space vertices a, b, c, by its
// winding on the screen; for a triangle wholly in front of the eye its screen vertices
// (sa, sb, sc, or null) give the winding as setup finds it. Degenerate triangles are removed.
bool CullsTriangle(DWORD cull, const ClipVertex& a, const ClipVertex& b, const ClipVertex& c,
                   const ScreenVertex* sa, const ScreenVertex* sb, const ScreenVertex* sc);

// A triangle under D3DFILL_WIREFRAME or D3DFILL_POINT, after culling: its edges as lines
// (clipped as segments, so that only its own edges show, each without its last pixel: the
// next edge lights the shared vertex) or its vertices in front of every plane as points.
struct OutlineDraw {
    DWORD fill;
    DWORD cull;
    bool pretransformed;
    int varyings;
    uint64_t flatMask; // flat shading: the colours of the triangle's first vertex
    const Viewport* vp;
    const PointDraw* points;
};

template <class Add>
void OutlineTriangle(const OutlineDraw& d, const uint32_t t[3], const ClipVertex* verts,
                     const ScreenVertex* screen, const uint32_t* outcodes, Add add) {
    const uint32_t oa = outcodes[t[0]], ob = outcodes[t[1]], oc = outcodes[t[2]];
    if (oa & ob & oc) return;
    const bool inside = (oa | ob | oc) == 0;
    if (CullsTriangle(d.cull, verts[t[0]], verts[t[1]], verts[t[2]],
                      inside ? &screen[t[0]] : nullptr, inside ? &screen[t[1]] : nullptr,
                      inside ? &screen[t[2]] : nullptr))
        return;
    ScreenVertex c[4];
    if (d.fill == D3DFILL_POINT) {
        for (int k = 0; k < 3; ++k)
            if (!outcodes[t[k]] && ExpandPoint(verts[t[k]], screen[t[k]], *d.points, c)) add(c);
        return;
    }
    const float* flat = d.flatMask ? verts[t[0]].var : nullptr;
    for (int k = 0; k < 3; ++k) {
        const uint32_t i = t[k], j = t[(k + 1) % 3];
        ScreenVertex sa, sb;
        if (d.pretransformed || (outcodes[i] | outcodes[j]) == 0) {
            sa = screen[i];
            sb = screen[j];
        } else if (!ClipSegment(verts[i], verts[j], *d.vp, d.varyings, &sa, &sb)) {
            continue;
        }
        if (LineQuad(sa, sb, false, d.varyings, flat, d.flatMask, c)) add(c);
    }
}

} // namespace bwd3d
