// Vertex fetch and vertex shading: streams through the declaration (or the FVF code) into
// v0..v15, then the vertex program or the fixed-function transform, packed into ClipVertex.
#pragma once

#include "fog.h"
#include "lighting.h"
#include "pipeline_types.h"
#include "point.h"

#include <string>

namespace bwd3d {

struct DrawCall;
struct Viewport;

struct VertexSetup {
    std::vector<VertexElement> elements;
    StreamSource streams[kMaxStreams];
    bool pretransformed = false;            // D3DFVF_XYZRHW: screen x, y, z, 1/w
    const VertexProgram* program = nullptr; // null: fixed-function
    uint32_t outputs = 0;                   // kOut* bits the vertices carry
    int texComponents[8] = {};              // fixed-function: floats of each coordinate set
    float wvp[4][4];                        // fixed-function: world * view * projection
    const float (*constants)[4] = nullptr;
    LightingSetup lighting; // fixed-function, transformed vertices: enabled when lit
    bool eyeSpace = false;  // fixed-function vertices need their camera-space position
    FogSetup fog;           // what the specular alpha carries when fog is on
    PointSizing points;     // what a point's size comes from
    // Fixed-function, transformed vertices whose stages generate coordinates or transform
    // them: coordinate set n of the shaded vertex is then what stage n reads (and
    // texComponents[n] its count), rather than the vertex's own set n.
    bool perStageCoords = false;
    struct StageCoords {
        int set;   // the vertex's set read when the stage generates nothing
        DWORD gen; // D3DTSS_TCI_* (the high half of TEXCOORDINDEX)
        int count; // components out, after the transform
        bool transform;
        float m[4][4]; // D3DTS_TEXTUREn
    } stageCoords[8] = {};
    int sourceComponents[8] = {}; // per stage: the components of the vertex's own sets
};

// The vertex coordinate set stage `stage` reads in a draw with this setup.
int CoordinateSetOfStage(const VertexSetup& setup, const DeviceState& st, int stage);

// Elements an FVF code describes, in the registers of the fixed-function declaration.
// False for a code we cannot read.
bool ElementsForFvf(DWORD fvf, std::vector<VertexElement>* out, int texComponents[8], UINT* stride);

// Resolves the vertex shader, the streams and their bounds for vertices
// [firstVertex, firstVertex + vertexCount). False when the draw would read outside a stream.
bool BuildVertexSetup(const Device& device, const DrawCall& call, UINT firstVertex,
                      UINT vertexCount, VertexSetup* out, std::string* error);

// Shades `count` vertices starting at absolute vertex number `first` into out[0..count).
void ShadeVertices(const VertexSetup& setup, const VaryingLayout& layout, UINT first, UINT count,
                   ClipVertex* out);

// The enabled user clip planes of the state into vp, in clip space (fixed-function planes are
// given in world space, a vertex program's in clip space).
void SetUserClipPlanes(const DeviceState& st, bool programmable, Viewport* vp);

// For clip-space vertices [0, count): outcodes[i] = Outcode(verts[i].pos, vp), with the bits of
// vp's user planes, and, where
// verts[i].pos[3] > 0, screen[i] as Project gives it (other entries are left as they are).
// Four vertices share each step, bit for bit the figures of the one-vertex forms.
void OutcodeAndProject(const ClipVertex* verts, UINT count, const Viewport& vp, int varyings,
                       uint32_t* outcodes, ScreenVertex* screen);

} // namespace bwd3d
