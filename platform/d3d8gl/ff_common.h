// Pieces the generated fixed-function programs share: GLSL helpers written to give what the
// software device's own helpers give on the same values.
#pragma once

#include <d3d8.h>

#include <string>

namespace bwd3d::gl::ff {

// Uniform names of the generated programs (set by ff_uniforms.h).
constexpr const char* kWvp = "bw_FfWvp";             // vec4[4]: world * view * projection rows
constexpr const char* kWorldView = "bw_FfWorldView"; // vec4[4]
constexpr const char* kNormalMatrix = "bw_FfNormalMatrix"; // vec3[3]: rows
constexpr const char* kScreen = "bw_FfScreen";         // vec4: viewport x, y, width / 2, height / 2
constexpr const char* kDepthRange = "bw_FfDepthRange"; // vec2: MinZ, MaxZ - MinZ
constexpr const char* kTexMatrix = "bw_FfTexMatrix";   // vec4[32]: stage n's rows at 4n
constexpr const char* kClipPlanes = "bw_FfClipPlanes"; // vec4[6]: user planes, clip space
constexpr const char* kFogParams = "bw_FfFog";         // vec4: start, end, density, w scale
constexpr const char* kMaterial = "bw_FfMaterial"; // vec4[4]: diffuse, ambient, specular, emissive
constexpr const char* kPower = "bw_FfPower";
constexpr const char* kGlobalAmbient = "bw_FfAmbient";         // vec4: D3DRS_AMBIENT
constexpr const char* kLightDiffuse = "bw_FfLightDiffuse";     // vec4[8]
constexpr const char* kLightSpecular = "bw_FfLightSpecular";   // vec4[8]
constexpr const char* kLightAmbient = "bw_FfLightAmbient";     // vec4[8]
constexpr const char* kLightPosition = "bw_FfLightPosition";   // vec3[8], camera space
constexpr const char* kLightDirection = "bw_FfLightDirection"; // vec3[8], camera space
constexpr const char* kLightAtt = "bw_FfLightAtt";             // vec4[8]: range, att0, att1, att2
constexpr const char* kLightSpot = "bw_FfLightSpot"; // vec3[8]: falloff, cos(theta/2), cos(phi/2)
constexpr const char* kFactor = "bw_FfTFactor";      // vec4: D3DRS_TEXTUREFACTOR
constexpr const char* kFogColor = "bw_FfFogColor";   // vec3: D3DRS_FOGCOLOR
constexpr const char* kAlphaRef = "bw_FfAlphaRef";   // float: D3DRS_ALPHAREF & 0xff
constexpr const char* kCubeSize = "bw_FfCubeSize";   // float[8]: texels along a cube face
constexpr const char* kCascadeBumpMat = "bw_FfBumpEnvMat"; // vec4[8]
constexpr const char* kCascadeBumpLum = "bw_FfBumpEnvLum"; // vec2[8]

// Saturation as the software device's: NaN becomes 0.
constexpr const char* kSatHelpers =
    "float bw_Sat(float x) { return x > 0.0 ? (x < 1.0 ? x : 1.0) : 0.0; }\n"
    "vec3 bw_Sat(vec3 x) { return vec3(bw_Sat(x.x), bw_Sat(x.y), bw_Sat(x.z)); }\n"
    "vec4 bw_Sat(vec4 x) { return vec4(bw_Sat(x.x), bw_Sat(x.y), bw_Sat(x.z), bw_Sat(x.w)); }\n";

// `float bw_FogFactor(float d)` for D3DFOG_LINEAR, EXP or EXP2 (1 for anything else), saturated,
// over the start, end and density of kFogParams.
inline std::string FogFactorGlsl(DWORD mode) {
    std::string s = "float bw_FogFactor(float d) {\n    vec4 p = " + std::string(kFogParams) +
                    ";\n    float f;\n";
    switch (mode) {
    case D3DFOG_LINEAR:
        s += "    f = p.y != p.x ? (p.y - d) / (p.y - p.x) : (d < p.y ? 1.0 : 0.0);\n";
        break;
    case D3DFOG_EXP:
        s += "    f = exp(-p.z * d);\n";
        break;
    case D3DFOG_EXP2:
        s += "    float x = p.z * d;\n    f = exp(-(x * x));\n";
        break;
    default:
        s += "    f = 1.0;\n";
        break;
    }
    return s + "    return bw_Sat(f);\n}\n";
}

} // namespace bwd3d::gl::ff
