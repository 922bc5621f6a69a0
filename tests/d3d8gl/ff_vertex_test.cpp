// The generated fixed-function vertex program against the software device's own vertex stage:
// each row sets a software device's states, builds its draw setup and shades the vertices with
// it, and runs the same vertex bytes through the program generated from the setup's key (with
// the uniforms filled from the same setup), GL capturing every output by transform feedback.
// Every output the pixel side reads must agree (see kTolerance).
#include "clip.h"
#include "d3d8_fixture.h"
#include "ff_program.h"
#include "ff_uniforms.h"
#include "gl_rig.h"
#include "pipeline.h"
#include "vertex_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Lighting, fog and texture generation go through sqrt, pow and exp, which GL drivers may
// evaluate by their own approximations (a GPU's to about 1e-6 of the value), and may fuse a
// multiply and an add: values agree to this fraction of max(1, |software value|). llvmpipe
// stays within 1e-6 on every row.
constexpr float kTolerance = 2e-5f;
// The table of 1/w values in Vertices has one entry per vertex, so it must change along with this
// count.
constexpr int kVertices = 12;
// Per vertex: gl_Position, bw_D0, bw_D1, bw_T0..bw_T7, bw_Fog, then a distance per user clip
// plane.
constexpr int kCaptured = 4 + 4 + 4 + 32 + 1;

using Setter = std::function<void(IDirect3DDevice8*)>;

// One row of the table. The name becomes the test's name, so it must be unique and made of
// letters, digits and underscores. The states are set before the FVF code is selected, on a device
// whose lighting has been switched off, so a row that wants lighting must turn it on.
struct VertexCase {
    const char* name;
    DWORD fvf;
    Setter states;
};

// googletest finds this by argument lookup and prints the row's name where it would otherwise dump
// the bytes of the struct.
void PrintTo(const VertexCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the sixteen elements row by row, as Direct3D's row vectors want them, with the translation
// in the last row. The matrix is not cleared first, so a list must hold all sixteen, and a longer
// one would run past the end.
D3DMATRIX Matrix(std::initializer_list<float> v) {
    D3DMATRIX m;
    std::copy(v.begin(), v.end(), &m.m[0][0]);
    return m;
}

// A world matrix that rotates, scales unevenly and moves; a view that looks from off the axis;
// a perspective projection (w = z) and an orthographic one.
const D3DMATRIX kWorld = Matrix(
    {0.8f, 0.36f, -0.48f, 0, -0.6f, 0.48f, -0.64f, 0, 0, 1.5f, 1.125f, 0, 0.5f, -0.25f, 3.0f, 1});
// A rotation about x (cosine 0.8, sine 0.6) followed by a move that pushes the scene about four
// units in front of the eye.
const D3DMATRIX kView =
    Matrix({1, 0, 0, 0, 0, 0.8f, 0.6f, 0, 0, -0.6f, 0.8f, 0, -0.25f, 0.5f, 4, 1});
// Depth after the divide is 1.0101 - 0.10101 / z, so view z 0.1 lands on 0 and view z 10 on about
// 1.
const D3DMATRIX kPerspective =
    Matrix({1.5f, 0, 0, 0, 0, 2.0f, 0, 0, 0, 0, 1.0101f, 1, 0, 0, -0.10101f, 0});
// Here w stays 1 and depth is 0.05 z + 0.1. The table fog rows use this matrix against the
// perspective one to get fog by depth instead of by w.
const D3DMATRIX kOrtho = Matrix({0.25f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.05f, 0, 0, 0, 0.1f, 1});

// The world matrix stretches its third axis to a length of 1.875, so lengths and angles change on
// the way to the eye, which matters to the normals that lighting and texture generation use.
void Transforms(IDirect3DDevice8* d, const D3DMATRIX& projection = kPerspective) {
    d->SetTransform(D3DTS_WORLD, &kWorld);
    d->SetTransform(D3DTS_VIEW, &kView);
    d->SetTransform(D3DTS_PROJECTION, &projection);
}

D3DCOLORVALUE Rgba(float r, float g, float b, float a) {
    return D3DCOLORVALUE{r, g, b, a};
}

// Within each colour the four components all differ, so a swapped channel or a mistaken source
// shows in the result. The power is a parameter because the rows with power 0 replace only that.
// The global ambient is in ARGB order: red 0x30, green 0x20, blue 0x10.
void Material(IDirect3DDevice8* d, float power = 12.0f) {
    D3DMATERIAL8 m{};
    m.Diffuse = Rgba(0.8f, 0.6f, 0.4f, 0.9f);
    m.Ambient = Rgba(0.3f, 0.5f, 0.7f, 0.2f);
    m.Specular = Rgba(0.9f, 0.8f, 0.7f, 0.6f);
    m.Emissive = Rgba(0.05f, 0.1f, 0.15f, 0.3f);
    m.Power = power;
    d->SetMaterial(&m);
    d->SetRenderState(D3DRS_AMBIENT, 0x40302010);
}

// A directional light, a point light whose range leaves some vertices out, and a spot light.
void Lights(IDirect3DDevice8* d, float falloff = 2.0f) {
    // A directional light has no position, so range and attenuation stay zero.
    D3DLIGHT8 dir{};
    dir.Type = D3DLIGHT_DIRECTIONAL;
    dir.Diffuse = Rgba(0.7f, 0.6f, 0.5f, 1);
    dir.Specular = Rgba(0.5f, 0.5f, 0.5f, 1);
    dir.Ambient = Rgba(0.1f, 0.05f, 0.02f, 1);
    dir.Direction = {0.3f, -0.8f, 0.5f};
    D3DLIGHT8 point{};
    point.Type = D3DLIGHT_POINT;
    point.Diffuse = Rgba(0.4f, 0.8f, 0.3f, 1);
    point.Specular = Rgba(1.0f, 0.9f, 0.2f, 1);
    point.Ambient = Rgba(0.05f, 0.1f, 0.2f, 1);
    point.Position = {1.0f, 2.0f, 0.5f};
    // Vertices farther than 6 units get nothing from this light. Nearer ones are divided by 0.5 +
    // 0.25 d + 0.05 d squared, which is 1.2 at a distance of 2.
    point.Range = 6.0f;
    point.Attenuation0 = 0.5f;
    point.Attenuation1 = 0.25f;
    point.Attenuation2 = 0.05f;
    // The spot light starts as a copy of the point light, so it shares its colours. The position,
    // range and attenuation taken over are all replaced below.
    D3DLIGHT8 spot = point;
    spot.Type = D3DLIGHT_SPOT;
    spot.Position = {0.0f, 1.0f, -3.0f};
    spot.Direction = {0.1f, -0.2f, 1.0f};
    spot.Range = 100.0f;
    // The angles are for the whole cone: full light within 0.15 radians of the axis, none beyond
    // 0.6, and the falloff exponent shapes what lies between.
    spot.Theta = 0.3f;
    spot.Phi = 1.2f;
    spot.Falloff = falloff;
    // Constant attenuation of 1 leaves distance out, so the cone alone shapes this light.
    spot.Attenuation0 = 1.0f;
    spot.Attenuation1 = 0.0f;
    spot.Attenuation2 = 0.0f;
    const D3DLIGHT8 lights[] = {dir, point, spot};
    for (DWORD i = 0; i < 3; ++i) {
        // The order fixes the indices: 0 directional, 1 point, 2 spot. The key test relies on
        // light 1 being the point light.
        d->SetLight(i, &lights[i]);
        d->LightEnable(i, TRUE);
    }
}

// The base of the lit rows. It sets the material with its default power of 12 and the lights with
// a falloff of 2, so a row that wants other values must set them after calling this.
void Lit(IDirect3DDevice8* d) {
    Transforms(d);
    Material(d);
    Lights(d);
    d->SetRenderState(D3DRS_LIGHTING, TRUE);
    d->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
}

// Start, end and density are set whatever the modes, and each formula reads only those it needs.
// Linear fog at distance 4 gives (7 - 4) / (7 - 2.5), about 0.67.
void Fog(IDirect3DDevice8* d, DWORD vertexMode, DWORD tableMode, bool range = false) {
    d->SetRenderState(D3DRS_FOGENABLE, TRUE);
    d->SetRenderState(D3DRS_FOGVERTEXMODE, vertexMode);
    d->SetRenderState(D3DRS_FOGTABLEMODE, tableMode);
    d->SetRenderState(D3DRS_RANGEFOGENABLE, range);
    const float start = 2.5f, end = 7.0f, density = 0.3f;
    // Render states are DWORDs, so a float travels as its bit pattern and not as a converted
    // integer.
    d->SetRenderState(D3DRS_FOGSTART, bwd3d::FloatBits(start));
    d->SetRenderState(D3DRS_FOGEND, bwd3d::FloatBits(end));
    d->SetRenderState(D3DRS_FOGDENSITY, bwd3d::FloatBits(density));
}

// The matrix has no zero element, its fourth column included, so every input component reaches
// every output and a wrong count or a lost component changes the result. The transform belongs to
// the stage, not to the coordinate set the stage reads.
void TextureTransform(IDirect3DDevice8* d, DWORD stage, DWORD flags) {
    const D3DMATRIX m = Matrix({0.5f, 0.25f, -0.5f, 0.125f, -0.25f, 0.75f, 0.5f, 0.25f, 0.125f,
                                -0.5f, 1.0f, 0.5f, 0.3f, 0.2f, 0.1f, 1.5f});
    d->SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + stage), &m);
    d->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, flags);
}

// Each row aims at one branch of the generator or at one rule of the fixed-function pipeline. The
// setters only run later, when a test has a device to hand them.
const std::vector<VertexCase>& Cases() {
    static const std::vector<VertexCase> cases = {
        {"transform_colour_and_sets",
         D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1),
         [](IDirect3DDevice8* d) { Transforms(d); }},
        {"position_only_defaults", D3DFVF_XYZ, [](IDirect3DDevice8* d) { Transforms(d, kOrtho); }},
        {"pretransformed_through_the_viewport",
         D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1,
         [](IDirect3DDevice8* d) {
             // The viewport starts off the origin and its depth range is neither 0 nor 1 at the
             // ends, so every term of the conversion to and from the screen counts.
             D3DVIEWPORT8 vp{2, 3, 10, 8, 0.25f, 0.75f};
             d->SetViewport(&vp);
         }},
        {"lit_directional_point_spot", D3DFVF_XYZ | D3DFVF_NORMAL, Lit},
        {"lit_spot_without_falloff_curve", D3DFVF_XYZ | D3DFVF_NORMAL,
         [](IDirect3DDevice8* d) {
             Lit(d);
             // Replaces the three lights that Lit has just set. With a falloff of 1 the light
             // between the two cones falls linearly, so no power is needed there.
             Lights(d, 1.0f);
         }},
        {"lit_vertex_colour_sources_far_viewer_normalized",
         D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR,
         [](IDirect3DDevice8* d) {
             Lit(d);
             d->SetRenderState(D3DRS_COLORVERTEX, TRUE);
             // Diffuse and emissive read the first vertex colour, ambient and specular the second,
             // so mixing up the two colours or two of the sources shows.
             d->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
             d->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR2);
             d->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2);
             d->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_COLOR1);
             // Without a local viewer the direction to the eye is the same for every vertex, which
             // changes the highlights.
             d->SetRenderState(D3DRS_LOCALVIEWER, FALSE);
             d->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
         }},
        {"lit_sources_the_vertex_lacks_read_the_material", D3DFVF_XYZ | D3DFVF_NORMAL,
         [](IDirect3DDevice8* d) {
             Lit(d);
             // The format carries no colours although the sources ask for them, so both devices
             // have to fall back to the material's own.
             d->SetRenderState(D3DRS_COLORVERTEX, TRUE);
             d->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
             d->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2);
         }},
        {"lit_without_highlights_power_zero", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE,
         [](IDirect3DDevice8* d) {
             Lit(d);
             // Has to follow Lit, which sets a power of 12.
             Material(d, 0.0f);
             d->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
         }},
        {"lit_power_zero_highlights", D3DFVF_XYZ | D3DFVF_NORMAL,
         [](IDirect3DDevice8* d) {
             Lit(d);
             Material(d, 0.0f);
         }},
        {"vertex_fog_linear", D3DFVF_XYZ | D3DFVF_DIFFUSE,
         [](IDirect3DDevice8* d) {
             Transforms(d);
             Fog(d, D3DFOG_LINEAR, D3DFOG_NONE);
         }},
        {"vertex_fog_exp_over_range", D3DFVF_XYZ | D3DFVF_SPECULAR,
         [](IDirect3DDevice8* d) {
             Transforms(d);
             // Range fog measures the distance from the eye to the vertex, where the other rows
             // use depth along the view axis.
             Fog(d, D3DFOG_EXP, D3DFOG_NONE, true);
         }},
        {"vertex_fog_exp2_lit", D3DFVF_XYZ | D3DFVF_NORMAL,
         [](IDirect3DDevice8* d) {
             Lit(d);
             Fog(d, D3DFOG_EXP2, D3DFOG_NONE);
         }},
        {"fog_without_a_mode_keeps_the_specular_alpha", D3DFVF_XYZ | D3DFVF_SPECULAR,
         [](IDirect3DDevice8* d) {
             // With neither a vertex nor a table mode no factor is computed, and the alpha of the
             // vertex's specular colour serves as the fog factor.
             Transforms(d);
             Fog(d, D3DFOG_NONE, D3DFOG_NONE);
         }},
        {"fog_without_specular_reads_one", D3DFVF_XYZ,
         [](IDirect3DDevice8* d) {
             Transforms(d);
             Fog(d, D3DFOG_NONE, D3DFOG_NONE);
         }},
        {"pretransformed_vertex_fog_keeps_the_specular_alpha", D3DFVF_XYZRHW | D3DFVF_SPECULAR,
         [](IDirect3DDevice8* d) { Fog(d, D3DFOG_LINEAR, D3DFOG_NONE); }},
        {"table_fog_by_w", D3DFVF_XYZ | D3DFVF_DIFFUSE,
         [](IDirect3DDevice8* d) {
             Transforms(d);
             // Under the perspective projection w is the depth in view space, and table fog reads
             // that instead of the depth buffer's value.
             Fog(d, D3DFOG_NONE, D3DFOG_LINEAR);
         }},
        {"table_fog_by_depth_orthographic", D3DFVF_XYZ,
         [](IDirect3DDevice8* d) {
             Transforms(d, kOrtho);
             Fog(d, D3DFOG_NONE, D3DFOG_EXP);
         }},
        {"table_fog_pretransformed_by_w", D3DFVF_XYZRHW,
         [](IDirect3DDevice8* d) {
             // The vertices are already on the screen and pass through no matrix, but the
             // projection still decides between fog by w and fog by depth. The row after the next
             // line of cases differs in its projection for that reason.
             Transforms(d);
             Fog(d, D3DFOG_NONE, D3DFOG_EXP2);
         }},
        {"table_fog_pretransformed_by_depth", D3DFVF_XYZRHW | D3DFVF_SPECULAR,
         [](IDirect3DDevice8* d) {
             Transforms(d, kOrtho);
             Fog(d, D3DFOG_NONE, D3DFOG_LINEAR);
         }},
        {"texgen_normal_position_reflection_with_transforms",
         D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1,
         [](IDirect3DDevice8* d) {
             Transforms(d);
             d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
             // The low bits name set 1, which this format lacks, while the position flag has the
             // coordinates generated.
             d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION | 1);
             d->SetTextureStageState(2, D3DTSS_TEXCOORDINDEX,
                                     D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
             // The same reflection vector as stage 2, but with no transform, so the generated
             // value is also compared on its own.
             d->SetTextureStageState(3, D3DTSS_TEXCOORDINDEX,
                                     D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
             // A stage reads the set of its own number by default, and the vertex has only set 0.
             // Pointing stage 4 there gives its transform real input.
             d->SetTextureStageState(4, D3DTSS_TEXCOORDINDEX, 0);
             TextureTransform(d, 1, D3DTTFF_COUNT2);
             TextureTransform(d, 2, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED);
             TextureTransform(d, 4, D3DTTFF_COUNT3);
         }},
        {"texgen_reflection_far_viewer_normalized", D3DFVF_XYZ | D3DFVF_NORMAL,
         [](IDirect3DDevice8* d) {
             Transforms(d);
             // Neither state is about texture coordinates by name, yet both feed them: the
             // reflection depends on the viewer, and both generators on the normal's length.
             // Lighting stays off here.
             d->SetRenderState(D3DRS_LOCALVIEWER, FALSE);
             d->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
             d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX,
                                     D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
             d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
         }},
        {"texture_transforms_of_short_sets",
         D3DFVF_XYZ | D3DFVF_TEX3 | D3DFVF_TEXCOORDSIZE1(1) | D3DFVF_TEXCOORDSIZE4(2),
         [](IDirect3DDevice8* d) {
             Transforms(d);
             d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
             d->SetTextureStageState(2, D3DTSS_TEXCOORDINDEX, 2);
             d->SetTextureStageState(3, D3DTSS_TEXCOORDINDEX, 5); // a set the vertex lacks
             // Sets 0, 1 and 2 hold two, one and four floats, while the transforms on their stages
             // keep four, two and one. Some coordinates thus grow and others shrink, and stage 3
             // transforms a set that is not there.
             TextureTransform(d, 0, D3DTTFF_COUNT4);
             TextureTransform(d, 1, D3DTTFF_COUNT2);
             TextureTransform(d, 2, D3DTTFF_COUNT1);
             TextureTransform(d, 3, D3DTTFF_COUNT2);
         }},
        {"user_clip_planes_in_world_space", D3DFVF_XYZ | D3DFVF_DIFFUSE,
         [](IDirect3DDevice8* d) {
             Transforms(d);
             const float planes[3][4] = {
                 {1, 0.5f, 0, 0.25f}, {0, -1, 0.25f, 1}, {0.3f, 0.3f, -1, 2}};
             // Planes 0, 2 and 5 leave gaps on purpose. The enabled planes are compared as clip
             // distances 0, 1 and 2, so this checks that they are packed in order.
             d->SetClipPlane(0, planes[0]);
             d->SetClipPlane(2, planes[1]);
             d->SetClipPlane(5, planes[2]);
             d->SetRenderState(D3DRS_CLIPPLANEENABLE, (1u << 0) | (1u << 2) | (1u << 5));
         }},
        {"user_clip_planes_leave_pretransformed_vertices", D3DFVF_XYZRHW | D3DFVF_DIFFUSE,
         [](IDirect3DDevice8* d) {
             // The plane keeps only x of 100 or more, and these vertices reach no further than x =
             // 14, so applying it by mistake would cut them all. Both sides are expected to report
             // no planes.
             const float plane[4] = {1, 0, 0, -100};
             d->SetClipPlane(0, plane);
             d->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
         }},
        {"texcoordindex_crosses_sets", D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE4(0),
         [](IDirect3DDevice8* d) {
             Transforms(d);
             // Stage 0 reads the two floats of set 1 and stage 1 the four floats of set 0, so
             // mixing up stage and set shows. Set 6 does not exist, and stage 2 should read (0, 0,
             // 0, 1).
             d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
             d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
             d->SetTextureStageState(2, D3DTSS_TEXCOORDINDEX, 6);
         }},
    };
    return cases;
}

// Vertex bytes for an FVF code: positions spread around the scene (pretransformed: inside and
// beyond the viewport, with 1/w values a draw may hold, zero, negative and infinite among
// them), normals of several lengths, colours of every byte, coordinates over [-1.5, 1.5].
std::vector<uint8_t> Vertices(DWORD fvf, const std::vector<bwd3d::VertexElement>& elements,
                              UINT stride) {
    std::vector<uint8_t> bytes(size_t(stride) * kVertices);
    const float inf = std::numeric_limits<float>::infinity();
    for (int v = 0; v < kVertices; ++v) {
        uint8_t* base = bytes.data() + size_t(v) * stride;
        for (const bwd3d::VertexElement& e : elements) {
            uint8_t* p = base + e.offset;
            if (e.type == D3DVSDT_D3DCOLOR) {
                // Consecutive bytes differ by 71, modulo 256, so the four channels of a colour are
                // distinct. Vertex 1 of register 5 has the byte 53 + 155 + 142 = 350, less 256,
                // which is 94, at k = 2.
                for (int k = 0; k < 4; ++k)
                    p[k] = uint8_t((v * 53 + e.reg * 31 + k * 71) % 256);
                continue;
            }
            // The FLOAT1 to FLOAT4 codes are consecutive, so the difference plus one is the number
            // of floats. Other types do not fit this arithmetic or the array of four.
            const int n = e.type - D3DVSDT_FLOAT1 + 1;
            float f[4];
            for (int k = 0; k < n; ++k) {
                // For vertex 2, component 1 of register 0 this is 19 modulo 13 = 6, so t is 0.5
                // and the value 0. Steps of 7 modulo 13 give each of the twelve vertices a
                // different value in the same component.
                const float t = float((v * 7 + k * 5 + e.reg * 3) % 13) / 12.0f; // 0 .. 1
                f[k] = 3.0f * t - 1.5f;
            }
            if (e.reg == D3DVSDE_POSITION && (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW) {
                // x takes -1, 4, 9 and 14, and y takes 0.5, 5 and 9.5, which puts some vertices
                // outside a small viewport. Depth runs from 0 up to 11/12.
                f[0] = float(v % 4) * 5.0f - 1.0f;
                f[1] = float(v % 3) * 4.5f + 0.5f;
                f[2] = float(v) / kVertices;
                // Vertices 3, 5 and 6 hold the zero, the negative and the infinite value. The
                // comparison expects these to be drawn as if they held 1.
                static const float kRhw[kVertices] = {1.0f, 0.5f,  2.0f, 0.0f,  0.125f, -1.0f,
                                                      inf,  0.75f, 1.5f, 0.25f, 4.0f,   0.3f};
                f[3] = kRhw[v];
            } else if (e.reg == D3DVSDE_POSITION) {
                // Spreads x over [-3, 3] and z over [-2.5, 3.5], while y keeps [-1.5, 1.5].
                f[0] *= 2.0f;
                f[2] = f[2] * 2.0f + 0.5f;
            } else if (e.reg == D3DVSDE_NORMAL) {
                // The scale cycles through 0.5, 1.25 and 2, so normals are not of unit length
                // unless a state normalizes them.
                const float len = 0.5f + float(v % 3) * 0.75f;
                f[2] += 0.5f;
                for (int k = 0; k < 3; ++k)
                    f[k] *= len;
            }
            // Copies only the floats the element has, since writing all four could run over the
            // next element.
            std::memcpy(p, f, sizeof(float) * size_t(n));
        }
    }
    return bytes;
}

// What one run gives back: the captured floats, vertex after vertex, or the reason it failed.
struct GlRun {
    std::vector<float> out;
    std::string log;
};

// Draws the vertices as points through the generated program, capturing its outputs.
bool RunOnGl(const std::string& source, const bwd3d::VertexSetup& setup,
             const bwd3d::DeviceState& state, const std::vector<uint8_t>& bytes, UINT stride,
             int planes, GlRun* run) {
    // The order here is the layout of each captured vertex: position at 0, the colours at 4 and 8,
    // the eight coordinate sets from 12 and fog at 44. kCaptured, the expected values and the
    // names in the failure messages all follow it, so they have to change together.
    std::vector<const char*> feedback = {"gl_Position", "bw_D0", "bw_D1", "bw_T0",
                                         "bw_T1",       "bw_T2", "bw_T3", "bw_T4",
                                         "bw_T5",       "bw_T6", "bw_T7", "bw_Fog"};
    static const char* kDistances[] = {"gl_ClipDistance[0]", "gl_ClipDistance[1]",
                                       "gl_ClipDistance[2]", "gl_ClipDistance[3]",
                                       "gl_ClipDistance[4]", "gl_ClipDistance[5]"};
    // Only the distances in use are named, because linking fails when a feedback variable does not
    // exist in the program.
    for (int i = 0; i < planes; ++i)
        feedback.push_back(kDistances[i]);
    const int captured = kCaptured + planes;
    // No fragment source is needed, as nothing is rasterized. Returning here leaves nothing
    // behind, since no other GL object has been made yet.
    GLuint program = glrig::Link(source, "", feedback, &run->log);
    if (!program) return false;
    GLuint vao, vbo, tfb, fbo, rb;
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    // GL refuses to draw to an incomplete framebuffer even when rasterization is discarded, so a
    // single pixel is attached to satisfy it.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 1, 1);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes.size()), bytes.data(), GL_STATIC_DRAW);
    for (const bwd3d::VertexElement& e : setup.elements) {
        // The element's register number doubles as the attribute location, which is how the vertex
        // bytes meet the generated program's inputs.
        const auto at = GLuint(e.reg);
        glEnableVertexAttribArray(at);
        void* offset = reinterpret_cast<void*>(size_t(e.offset));
        if (e.type == D3DVSDT_D3DCOLOR) // B, G, R, A bytes: x takes red
            glVertexAttribPointer(at, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, GLsizei(stride), offset);
        else
            glVertexAttribPointer(at, e.type - D3DVSDT_FLOAT1 + 1, GL_FLOAT, GL_FALSE,
                                  GLsizei(stride), offset);
    }
    glGenBuffers(1, &tfb);
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, tfb);
    // Room for every output of every vertex: without clip planes 45 floats times 12 vertices, or
    // 2160 bytes.
    glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, GLsizeiptr(sizeof(float)) * captured * kVertices,
                 nullptr, GL_STATIC_READ);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, tfb);
    // In GL 3.3 uniforms are set on the program in use, so it is made current before they are
    // filled from the setup.
    glUseProgram(program);
    bwd3d::gl::FfUniforms(program).SetVertex(setup, state);
    // Capture happens ahead of clipping and rasterization, so vertices outside the view are
    // recorded too and nothing needs to be drawn.
    glEnable(GL_RASTERIZER_DISCARD);
    // The capture mode has to match the draw's primitive. With points each vertex is written
    // exactly once, in order, so index v of the result is vertex v of the input.
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, kVertices);
    glEndTransformFeedback();
    glDisable(GL_RASTERIZER_DISCARD);
    run->out.assign(size_t(captured) * kVertices, 0.0f);
    // Reading the buffer back waits for the draw to finish, so no separate synchronization is
    // needed.
    glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, GLsizeiptr(sizeof(float) * run->out.size()),
                       run->out.data());
    for (const bwd3d::VertexElement& e : setup.elements)
        glDisableVertexAttribArray(GLuint(e.reg));
    glDeleteBuffers(1, &tfb);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &rb);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    // GL keeps an error until it is asked for, so one check at the end catches a failure in any of
    // the calls above.
    const GLenum err = glGetError();
    if (err != GL_NO_ERROR) {
        run->log = "GL error " + std::to_string(err);
        return false;
    }
    return true;
}

class FfVertex : public ::testing::TestWithParam<VertexCase> {};

// Shades the vertices of c through both devices and expects every output to agree.
void ExpectAgreement(const VertexCase& c) {
    bwtest::DeviceFixture fx;
    // Lighting is on by default in Direct3D. Switching it off first means that only rows which ask
    // for lights are lit.
    fx.device->SetRenderState(D3DRS_LIGHTING, FALSE);
    c.states(fx.device);
    ASSERT_EQ(fx.device->SetVertexShader(c.fvf), D3D_OK);
    auto& device = *static_cast<bwd3d::Device*>(fx.device);
    const bwd3d::DeviceState& st = device.State();

    std::vector<bwd3d::VertexElement> elements;
    int components[8];
    UINT stride = 0;
    ASSERT_TRUE(bwd3d::ElementsForFvf(c.fvf, &elements, components, &stride));
    const std::vector<uint8_t> bytes = Vertices(c.fvf, elements, stride);
    // A draw from user memory. It keeps a pointer into bytes, which therefore has to outlive the
    // shading below.
    bwd3d::DrawCall call;
    call.type = D3DPT_POINTLIST;
    call.primCount = kVertices;
    call.vertexCount = kVertices;
    call.upData = bytes.data();
    call.upStride = stride;
    call.upBytes = bytes.size();
    bwd3d::VertexSetup setup;
    std::string error;
    ASSERT_TRUE(bwd3d::BuildVertexSetup(device, call, 0, kVertices, &setup, &error)) << error;

    // Every colour and set, four floats each, in a layout of their own.
    bwd3d::VaryingLayout layout;
    // Offsets count floats: diffuse at 0, specular at 4, set t at 8 + 4 t, which makes 8 + 32 = 40
    // in all. The reads of sw[v].var further down repeat these offsets.
    layout.diffuse = 0;
    layout.specular = 4;
    for (int t = 0; t < 8; ++t) {
        layout.tex[t] = 8 + 4 * t;
        layout.texComponents[t] = 4;
    }
    layout.count = 40;
    bwd3d::ClipVertex sw[kVertices];
    bwd3d::ShadeVertices(setup, layout, 0, kVertices, sw);

    // The key comes from the same setup the software device has just shaded with, so a difference
    // in the results lies in the generated code or its uniforms and not in the state.
    const bwd3d::gl::FfVertexKey key = bwd3d::gl::MakeFfVertexKey(setup, st);
    const std::string source = bwd3d::gl::GenerateFixedFunctionVertexGlsl(key);
    GlRun gl;
    // The planes the software device clips by, in clip space.
    bwd3d::Viewport clip{};
    // Pretransformed vertices are not clipped by user planes, so for them the count stays at the
    // zero it was initialized to.
    if (!setup.pretransformed) bwd3d::SetUserClipPlanes(st, false, &clip);
    // Checked before the run, because the count decides which clip distances are captured and how
    // far apart the vertices lie in the result.
    ASSERT_EQ(key.clipPlanes, clip.userPlanes);
    ASSERT_TRUE(RunOnGl(source, setup, st, bytes, stride, clip.userPlanes, &gl)) << gl.log;

    const bool fog = setup.fog.kind != bwd3d::FogKind::None;
    const D3DVIEWPORT8& vp = st.viewport;
    for (int v = 0; v < kVertices; ++v) {
        // Each vertex takes 45 floats plus one per plane, so with three planes vertex 2 starts at
        // float 96.
        const float* got = gl.out.data() + size_t(v) * size_t(kCaptured + clip.userPlanes);
        float pos[4];
        std::memcpy(pos, got, sizeof pos);
        float want[kCaptured];
        std::memcpy(want, sw[v].pos, 16);
        if (setup.pretransformed) {
            // What GL's viewport makes of the clip position, against the screen position the
            // software device draws (a 1/w that is not a positive number drawn as 1).
            const float q = 1.0f / pos[3];
            pos[0] = float(vp.X) + (pos[0] * q + 1.0f) * float(vp.Width) * 0.5f;
            pos[1] = float(vp.Y) + (1.0f - pos[1] * q) * float(vp.Height) * 0.5f;
            pos[2] = vp.MinZ + pos[2] * q * (vp.MaxZ - vp.MinZ);
            pos[3] = q;
            const float rhw = want[3];
            want[3] = std::isfinite(rhw) && rhw > 0.0f ? rhw : 1.0f;
        }
        // The colours the pixel side reads: the vertex's, or 1 and 0 where it carries none.
        for (int k = 0; k < 4; ++k) {
            want[4 + k] = (setup.outputs & bwd3d::kOutDiffuse) ? sw[v].var[k] : 1.0f;
            want[8 + k] = (setup.outputs & bwd3d::kOutSpecular) ? sw[v].var[4 + k] : 0.0f;
        }
        // Stage n's coordinates: the set it reads, as many components as carried, then
        // (0, 0, 0, 1)'s.
        for (int s = 0; s < 8; ++s) {
            // Where stage 0 is set to read set 1 and that set has two floats, T0 should be (u, v,
            // 0, 1).
            const int set = bwd3d::CoordinateSetOfStage(setup, st, s);
            const int have =
                (setup.outputs & (bwd3d::kOutTex0 << set)) ? setup.texComponents[set] : 0;
            for (int k = 0; k < 4; ++k)
                want[12 + 4 * s + k] = k < have ? sw[v].var[8 + 4 * set + k] : (k == 3 ? 1.f : 0.f);
        }
        // The software stage delivers its fog factor in the specular alpha, so with fog on the
        // separate fog output must equal that alpha. With fog off it must be 0.
        want[44] = fog ? want[11] : 0.0f;
        static const char* kNames[] = {"position", "diffuse", "specular", "T0", "T1", "T2",
                                       "T3",       "T4",      "T5",       "T6", "T7", "fog"};
        for (int i = 0; i < kCaptured; ++i) {
            // Only the position was converted above, and everything else is compared as captured.
            // Fog is float 44, so it is reported as fog.x.
            const float g = i < 4 ? pos[i] : got[i];
            EXPECT_TRUE(glrig::Close(g, want[i], kTolerance))
                << kNames[i / 4] << "."
                << "xyzw"[i % 4] << " of vertex " << v << ": GL " << g << ", software " << want[i];
        }
        // A clip distance is the dot product of the plane and the clip position. The software
        // planes are already in clip space, and with planes present the vertices are never
        // pretransformed, so the software position can be used as it is.
        for (int k = 0; k < clip.userPlanes; ++k) {
            const float* u = clip.user[k];
            const float* p = sw[v].pos;
            const float d = u[0] * p[0] + u[1] * p[1] + u[2] * p[2] + u[3] * p[3];
            EXPECT_TRUE(glrig::Close(got[kCaptured + k], d, kTolerance))
                << "clip plane " << k << " of vertex " << v << ": GL " << got[kCaptured + k]
                << ", software " << d;
        }
    }
}

TEST_P(FfVertex, AgreesWithSoftwareDevice) {
    BW_REQUIRE_GL();
    ExpectAgreement(GetParam());
}

INSTANTIATE_TEST_SUITE_P(States, FfVertex, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Random states together: lights of random types and parameters, material sources, fog of
// every kind, coordinate generation and transforms on every stage, user clip planes, over
// random vertex formats.
TEST(FfVertexRandom, AgreesWithSoftwareDevice) {
    BW_REQUIRE_GL();
    // A fixed seed repeats the same rounds on every run. The real numbers may still differ between
    // standard libraries, since the standard does not fix how the distribution turns bits into
    // values.
    std::mt19937 rng(2112);
    for (int n = 0; n < 40; ++n) {
        // Every round has its own generator, so how many numbers one round draws does not disturb
        // the rounds after it.
        const uint32_t seed = rng();
        std::mt19937 r(seed);
        auto pick = [&](int k) { return DWORD(r() % unsigned(k)); };
        auto real = [&](float lo, float hi) {
            return std::uniform_real_distribution<float>(lo, hi)(r);
        };
        DWORD fvf = pick(5) ? D3DFVF_XYZ : D3DFVF_XYZRHW;
        // Only untransformed formats get a normal, as an FVF code cannot join one with XYZRHW.
        // Four rounds in five are untransformed on average, and three in four of those have
        // normals.
        if (fvf == D3DFVF_XYZ && pick(4)) fvf |= D3DFVF_NORMAL;
        if (pick(2)) fvf |= D3DFVF_DIFFUSE;
        if (pick(2)) fvf |= D3DFVF_SPECULAR;
        const DWORD sets = pick(4);
        fvf |= sets << D3DFVF_TEXCOUNT_SHIFT;
        // Two bits per set, from bit 16 up, hold its size: codes 0, 1, 2 and 3 mean two, three,
        // four and one floats. Code 3 for set 1 is 3 << 18.
        for (DWORD t = 0; t < sets; ++t)
            fvf |= pick(4) << (16 + 2 * t);
        VertexCase c{
            "random", fvf, [&r, pick, real](IDirect3DDevice8* d) {
                Transforms(d, pick(3) ? kPerspective : kOrtho);
                Material(d, pick(4) ? real(0.5f, 40.0f) : 0.0f);
                d->SetRenderState(D3DRS_LIGHTING, pick(3) != 0);
                for (DWORD i = 0; i < 4; ++i) {
                    D3DLIGHT8 l{};
                    l.Type = D3DLIGHTTYPE(1 + pick(3));
                    l.Diffuse = Rgba(real(0, 1), real(0, 1), real(0, 1), 1);
                    l.Specular = Rgba(real(0, 1), real(0, 1), real(0, 1), 1);
                    l.Ambient = Rgba(real(0, 0.3f), real(0, 0.3f), real(0, 0.3f), 1);
                    l.Position = {real(-4, 4), real(-4, 4), real(-4, 4)};
                    // z is at least 0.2, so the direction can never be the zero vector.
                    l.Direction = {real(-1, 1), real(-1, 1), real(0.2f, 1)};
                    l.Range = real(2, 12);
                    l.Attenuation0 = real(0, 1);
                    l.Attenuation1 = real(0, 0.5f);
                    l.Attenuation2 = real(0, 0.2f);
                    l.Theta = real(0.1f, 0.8f);
                    // The outer angle is always the larger by at least 0.1, so the cones never
                    // coincide, and at 2.3 at most it stays below pi, as Direct3D requires.
                    l.Phi = l.Theta + real(0.1f, 1.5f);
                    // Half the lights get exactly 1, which a random real would hardly ever hit, so
                    // the linear falloff is covered as well as the curve.
                    l.Falloff = pick(2) ? 1.0f : real(0.5f, 3);
                    d->SetLight(i, &l);
                    d->LightEnable(i, pick(2));
                }
                d->SetRenderState(D3DRS_SPECULARENABLE, pick(2));
                d->SetRenderState(D3DRS_LOCALVIEWER, pick(2));
                d->SetRenderState(D3DRS_NORMALIZENORMALS, pick(2));
                d->SetRenderState(D3DRS_COLORVERTEX, pick(2));
                for (auto rs : {D3DRS_DIFFUSEMATERIALSOURCE, D3DRS_AMBIENTMATERIALSOURCE,
                                D3DRS_SPECULARMATERIALSOURCE, D3DRS_EMISSIVEMATERIALSOURCE})
                    d->SetRenderState(rs, pick(3));
                // Modes 0 to 3 are none, exp, exp2 and linear. The table mode stays none in two
                // rounds of three, so vertex fog gets its share.
                if (pick(2)) Fog(d, pick(4), pick(3) ? DWORD(D3DFOG_NONE) : pick(4), pick(2));
                for (DWORD s = 0; s < 8; ++s) {
                    static const DWORD kGen[] = {0, D3DTSS_TCI_CAMERASPACENORMAL,
                                                 D3DTSS_TCI_CAMERASPACEPOSITION,
                                                 D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR};
                    // One stage in four generates its coordinates on average. The set number goes
                    // up to 3 while a vertex has at most sets 0 to 2, so missing sets come up too.
                    d->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX,
                                            (pick(3) ? 0 : kGen[pick(4)]) | pick(4));
                    // A third of the stages get a transform, with flags from 0 (disabled) to 4
                    // components, half of them projected.
                    if (!pick(3))
                        TextureTransform(d, s, pick(5) | (pick(2) ? D3DTTFF_PROJECTED : 0));
                }
                if (!pick(3)) {
                    for (DWORD k = 0; k < 6; ++k) {
                        const float plane[4] = {real(-1, 1), real(-1, 1), real(-1, 1), real(-1, 1)};
                        d->SetClipPlane(k, plane);
                    }
                    // All six planes are set, and the mask, from 0 to 63, enables any subset of
                    // them.
                    d->SetRenderState(D3DRS_CLIPPLANEENABLE, pick(64));
                }
            }};
        SCOPED_TRACE("random states " + std::to_string(n) + ", FVF " + std::to_string(fvf));
        ExpectAgreement(c);
    }
}

// The keys hold what changes the code and nothing else: constants leave them alone, a light's
// type or a stage's generation changes them, and the cache generates each program once.
TEST(FfVertexKey, HoldsWhatChangesTheCodeOnly) {
    // Only keys and source text are compared, so unlike the other tests this one asks for no GL
    // context.
    bwtest::DeviceFixture fx;
    auto& device = *static_cast<bwd3d::Device*>(fx.device);
    Lit(fx.device);
    fx.device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
    // Builds a fresh setup on each call, so the key reflects the device's state at that moment.
    // The draw is empty, as the key does not need vertices.
    auto key = [&] {
        bwd3d::DrawCall call;
        bwd3d::VertexSetup setup;
        std::string error;
        EXPECT_TRUE(bwd3d::BuildVertexSetup(device, call, 0, 0, &setup, &error)) << error;
        return bwd3d::gl::MakeFfVertexKey(setup, device.State());
    };
    bwd3d::gl::FfSourceCache cache;
    const bwd3d::gl::FfVertexKey lit = key();
    // Kept as a reference while more programs are added below, so the cache must not move the
    // strings it has handed out.
    const std::string& first = cache.Vertex(lit);

    // Constants: matrices, material, a light's colour and position.
    Transforms(fx.device, kOrtho);
    Material(fx.device, 3.0f);
    D3DLIGHT8 l;
    fx.device->GetLight(1, &l);
    l.Diffuse = Rgba(0.1f, 0.2f, 0.3f, 1);
    l.Position = {5, 5, 5};
    fx.device->SetLight(1, &l);
    // Equal keys must hash alike, or the cache would miss. The same address from the cache then
    // shows that the stored source came back and none was generated anew.
    EXPECT_TRUE(key() == lit);
    EXPECT_EQ(bwd3d::gl::FfKeyHash()(key()), bwd3d::gl::FfKeyHash()(lit));
    EXPECT_EQ(&cache.Vertex(key()), &first);
    EXPECT_EQ(cache.VertexCount(), 1u);

    // Code: the point light turned into a spot light, a generated stage, fog.
    l.Type = D3DLIGHT_SPOT;
    // From here on the changes add up: each key differs from the one before by a single change,
    // and is compared with that one.
    fx.device->SetLight(1, &l);
    const bwd3d::gl::FfVertexKey spot = key();
    EXPECT_FALSE(spot == lit);
    fx.device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
    const bwd3d::gl::FfVertexKey generated = key();
    EXPECT_FALSE(generated == spot);
    Fog(fx.device, D3DFOG_EXP, D3DFOG_NONE);
    const bwd3d::gl::FfVertexKey fogged = key();
    EXPECT_FALSE(fogged == generated);
    for (const auto& k : {spot, generated, fogged})
        EXPECT_NE(cache.Vertex(k), first);
    // The lit program and the three variants.
    EXPECT_EQ(cache.VertexCount(), 4u);

    // What stages the pixel side does not read leave the key alone: stage 1's generation and
    // transform count only where stage 1 is read.
    auto keyFor = [&](uint32_t stages) {
        bwd3d::DrawCall call;
        bwd3d::VertexSetup setup;
        std::string error;
        EXPECT_TRUE(bwd3d::BuildVertexSetup(device, call, 0, 0, &setup, &error)) << error;
        return bwd3d::gl::MakeFfVertexKey(setup, device.State(), stages);
    };
    // Both keys are taken before stage 1 changes, as the references for what follows.
    const bwd3d::gl::FfVertexKey stage0 = keyFor(0b01), both = keyFor(0b11);
    TextureTransform(fx.device, 1, D3DTTFF_COUNT2);
    EXPECT_TRUE(keyFor(0b01) == stage0);
    EXPECT_FALSE(keyFor(0b11) == both);
    // Ends the normal generation on stage 1. The key for stage 0 alone must not notice this
    // either.
    fx.device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    EXPECT_TRUE(keyFor(0b01) == stage0);
}

} // namespace
