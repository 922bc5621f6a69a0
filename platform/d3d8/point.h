// Points: the size of each (D3DRS_POINTSIZE, D3DFVF_PSIZE or oPts, the distance scale, the
// clamp) and the screen-aligned square it covers, with sprite coordinates across it.
#pragma once

#include "pipeline_types.h"

namespace bwd3d {

struct VertexSetup;

// The largest point the device draws (D3DCAPS8::MaxPointSize).
constexpr float kMaxPointSize = 256.f;

// What the vertex stage works out for each point's size before the clamp.
struct PointSizing {
    bool enabled = false; // the draw draws points: the size is carried with the vertices
    float size = 1.f;     // D3DRS_POINTSIZE, for vertices without their own
    // Fixed-function, untransformed vertices with D3DRS_POINTSCALEENABLE: the size is in camera
    // space, scaled by height * sqrt(1 / (a + b d + c d^2)) for the distance d to the eye.
    bool scale = false;
    float a = 1.f, b = 0.f, c = 0.f;
    float height = 1.f; // the viewport's
};

// The screen-space size of a point of camera-space size `size` at eye-space position `eye`.
float ScaledPointSize(const PointSizing& p, float size, const float eye[3]);

// How the points of one draw are expanded.
struct PointDraw {
    int sizeVarying = -1; // where a vertex carries its size (before the clamp)
    float minSize = 0.f, maxSize = 1.f;
    bool sprite = false;
    // Sprites: the varyings of every carried coordinate set's u (v follows it).
    FixedList<int, 8> spriteU;
};

// The point sizing of a draw of `type` under the state: of a point list, or of triangles
// drawn as their vertices.
PointSizing MakePointSizing(const DeviceState& st, D3DPRIMITIVETYPE type, bool pretransformed,
                            bool programmable);

// Gives the size its varying, when the draw carries one.
void PlacePointSize(const PointSizing& sizing, VaryingLayout* layout);

PointDraw MakePointDraw(const DeviceState& st, const VaryingLayout& layout);

// The two triangles' corners of the point of `v` (its clip-space record, for the size) at
// `at` on the screen: a square of the clamped size centred there. False when it covers
// nothing.
bool ExpandPoint(const ClipVertex& v, const ScreenVertex& at, const PointDraw& draw,
                 ScreenVertex corners[4]);

} // namespace bwd3d
