// The names and locations through which a device drives the GLSL programs of glsl_translate.h.
// Vertex and pixel programs (and the generated fixed-function ones) share them, so any vertex
// program links with any pixel program.
#pragma once

namespace bwd3d::gl {

// Vertex input vN sits at attribute location N.
constexpr int kVertexInputs = 16;

// Uniform arrays of the shader constants: c0..c95 of a vertex program, c0..c7 of a pixel one.
// Their names differ: one GL program holds both stages' uniforms.
constexpr const char* kVertexConstants = "bw_VsConst";
constexpr const char* kPixelConstants = "bw_PsConst";

// Vertex outputs / pixel inputs. The colours leave each vertex saturated, as the software
// device packs them before interpolating; bw_Fog is the vertex fog factor (1 where a program
// does not write oFog). Under D3DSHADE_FLAT the colours and bw_Fog are `flat` on both sides.
constexpr const char* kDiffuse = "bw_D0";
constexpr const char* kSpecular = "bw_D1";
constexpr const char* kTexCoord[8] = {"bw_T0", "bw_T1", "bw_T2", "bw_T3",
                                      "bw_T4", "bw_T5", "bw_T6", "bw_T7"};
constexpr const char* kFog = "bw_Fog";

// Hooks the device sets to turn Direct3D's clip space into GL's. All zero (the default of an
// unset uniform) leaves gl_Position as the program wrote it.
//   bw_PixelOffset (vec2): added to x and y in units of w. Direct3D puts pixel centres on
//     integer coordinates, GL half a pixel away: half a pixel in clip units is 1 / width and
//     1 / height, with the sign of y set by the target's row order.
//   bw_FlipY (float): non-zero negates y, for targets kept in Direct3D's row order.
//   bw_DepthFixup (float): non-zero maps z in [0, w] to GL's [-w, w] (z = 2z - w), for drivers
//     without glClipControl.
//   bw_ClipPlanes (vec4[6]): user clip planes on the program's clip-space oPos, as
//     SetUserClipPlanes gives them for a vertex program; the program writes gl_ClipDistance[i]
//     for all six and the device enables GL_CLIP_DISTANCEi for the planes in use.
constexpr const char* kPixelOffset = "bw_PixelOffset";
constexpr const char* kUserClipPlanes = "bw_ClipPlanes";
constexpr int kMaxClipPlanes = 6;
constexpr const char* kFlipY = "bw_FlipY";
constexpr const char* kDepthFixup = "bw_DepthFixup";

// Pixel programs: stage N samples the unit bound to sampler2D bw_SamplerN; texbem/texbeml read
// the stage's D3DTSS_BUMPENVMAT00, 01, 10, 11 from bw_BumpEnvMat[N] and D3DTSS_BUMPENVLSCALE,
// LOFFSET from bw_BumpEnvLum[N].
constexpr int kPixelStages = 4;
constexpr const char* kSampler[kPixelStages] = {"bw_Sampler0", "bw_Sampler1", "bw_Sampler2",
                                                "bw_Sampler3"};
constexpr const char* kBumpEnvMat = "bw_BumpEnvMat";
constexpr const char* kBumpEnvLum = "bw_BumpEnvLum";

// The pixel program's result (r0) goes to fragment output 0.
constexpr const char* kColorOut = "bw_Color";

} // namespace bwd3d::gl
