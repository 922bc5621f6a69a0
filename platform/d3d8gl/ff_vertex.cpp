// The fixed-function vertex path as a GLSL program: what ShadeFixed, ToEye, LightVertex and
// StageCoordinates of the software device compute, term by term in the same order, so that the
// two devices agree to rounding.
#include "ff_common.h"
#include "ff_program.h"
#include "glsl_interface.h"

#include "fog.h"
#include "lighting.h"

#include <string>

namespace bwd3d::gl {
namespace {

using namespace ff;

std::string N(int n) {
    return std::to_string(n);
}

// Vertex register vN (attribute location N) of the fixed-function declaration.
std::string Input(int reg) {
    return "v" + N(reg);
}

// The material colour a source names, as Pick resolves it (the key's sources are already
// resolved against the colours the vertices carry).
std::string MaterialColor(uint8_t source, int which) {
    if (source == uint8_t(ColorSource::Color1)) return "vd";
    if (source == uint8_t(ColorSource::Color2)) return "vs";
    return std::string(kMaterial) + "[" + N(which) + "]";
}

constexpr const char* kVertexHelpers =
    R"(float bw_Dot3(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Divided by the length where it is not zero, as the software device normalises.
vec3 bw_Normalize3(vec3 v) {
    float len = sqrt(bw_Dot3(v, v));
    return len > 0.0 ? v / len : v;
}
)";

std::string Lighting(const FfVertexKey& k) {
    std::string s;
    s += "    vec4 md = " + MaterialColor(k.diffuseSource, 0) + ";\n";
    s += "    vec4 ma = " + MaterialColor(k.ambientSource, 1) + ";\n";
    s += "    vec4 ms = " + MaterialColor(k.specularSource, 2) + ";\n";
    s += "    vec4 me = " + MaterialColor(k.emissiveSource, 3) + ";\n";
    s += "    vec3 ambientSum = vec3(0.0), diffuseSum = vec3(0.0), specularSum = vec3(0.0);\n";
    for (int i = 0; i < k.lightCount && i < kMaxActiveLights; ++i) {
        const std::string at = "[" + N(i) + "]";
        s += "    {\n";
        s += "        vec3 toLight;\n        float weight = 1.0;\n        bool reached = true;\n";
        if (k.lightType[i] == D3DLIGHT_DIRECTIONAL) {
            s += "        toLight = -" + std::string(kLightDirection) + at + ";\n";
        } else {
            s += "        vec4 att = " + std::string(kLightAtt) + at + ";\n";
            s += "        toLight = " + std::string(kLightPosition) + at + " - eyePos;\n";
            s += "        float d = sqrt(bw_Dot3(toLight, toLight));\n";
            s += "        reached = d <= att.x;\n";
            s += "        if (d > 0.0) toLight = toLight / d;\n";
            s += "        float denom = att.y + att.z * d + att.w * d * d;\n";
            s += "        weight = denom > 0.0 ? 1.0 / denom : 1.0;\n";
            if (k.lightType[i] == D3DLIGHT_SPOT) {
                s += "        vec3 spot = " + std::string(kLightSpot) + at + ";\n";
                s += "        float rho = -bw_Dot3(toLight, " + std::string(kLightDirection) + at +
                     ");\n";
                s += "        float cone;\n";
                s += "        if (rho > spot.y) cone = 1.0;\n";
                s += "        else if (rho <= spot.z) cone = 0.0;\n";
                s += "        else {\n";
                s += "            float t = (rho - spot.z) / (spot.y - spot.z);\n";
                s += "            cone = spot.x == 1.0 ? t : pow(t, spot.x);\n";
                s += "        }\n";
                s += "        weight *= cone;\n";
            }
        }
        s += "        if (reached) {\n";
        s += "            float nl = bw_Dot3(eyeNormal, toLight);\n";
        s += "            ambientSum += weight * " + std::string(kLightAmbient) + at + ".rgb;\n";
        s += "            if (nl > 0.0) diffuseSum += weight * " + std::string(kLightDiffuse) + at +
             ".rgb * nl;\n";
        if (k.specular) {
            s += "            if (nl > 0.0) {\n";
            if (k.localViewer)
                s += "                vec3 view = bw_Normalize3(-eyePos);\n";
            else // infinitely far back along the camera's axis
                s += "                vec3 view = vec3(0.0, 0.0, -1.0);\n";
            s += "                vec3 halfway = bw_Normalize3(toLight + view);\n";
            s += "                float nh = bw_Dot3(eyeNormal, halfway);\n";
            s += "                if (nh > 0.0) {\n";
            s += "                    float p = " + std::string(kPower) +
                 " == 0.0 ? 1.0 : pow(nh, " + kPower + ");\n";
            s += "                    specularSum += weight * " + std::string(kLightSpecular) + at +
                 ".rgb * p;\n";
            s += "                }\n";
            s += "            }\n";
        }
        s += "        }\n    }\n";
    }
    s += "    diffuse = vec4(me.rgb + ma.rgb * (" + std::string(kGlobalAmbient) +
         ".rgb + ambientSum) + md.rgb * diffuseSum, md.a);\n";
    s += "    specular = vec4(ms.rgb * specularSum, ms.a);\n";
    return s;
}

// Stage n's coordinates into bw_Tn, as StageCoordinates and the pixel side's defaults make them.
std::string StageCoords(const FfVertexKey& k, int n, bool eye) {
    const FfVertexKey::Stage& st = k.stage[n];
    const std::string out = kTexCoord[n];
    const bool generated = st.gen != FfCoordGen::Set && st.gen != FfCoordGen::None;
    // (Generated coordinates always come with the camera-space vertex; a key without it has
    // nothing to generate from.)
    if (st.gen == FfCoordGen::None || st.count == 0 || (generated && !eye))
        return "    " + out + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
    std::string s = "    {\n        vec4 c;\n";
    switch (st.gen) {
    case FfCoordGen::Normal:
        s += "        c = vec4(eyeNormal, 0.0);\n";
        break;
    case FfCoordGen::Position:
        s += "        c = vec4(eyePos, 0.0);\n";
        break;
    case FfCoordGen::Reflection:
        // The view ray off the surface: R = I - 2 (N . I) N, I from the eye to the vertex.
        if (k.localViewer)
            s += "        vec3 i = bw_Normalize3(eyePos);\n";
        else
            s += "        vec3 i = vec3(0.0, 0.0, 1.0);\n";
        s += "        float d = bw_Dot3(eyeNormal, i);\n";
        s += "        c = vec4(i - 2.0 * d * eyeNormal, 0.0);\n";
        break;
    default: {
        // Keys made from device state hold sets 0 to 7; the mask keeps any other key's
        // program whole.
        s += "        c = " + Input(D3DVSDE_TEXCOORD0 + (st.set & 7)) + ";\n";
        // Only the components the vertex gives; the rest read as zeros before a transform.
        for (int c = st.in; c < 4; ++c)
            s += std::string("        c.") + "xyzw"[c] + " = 0.0;\n";
        break;
    }
    }
    if (st.transform) {
        // A vector shorter than four goes through the matrix with a 1 after its last component.
        if (st.in < 4) s += std::string("        c.") + "xyzw"[st.in] + " = 1.0;\n";
        const std::string m = std::string(kTexMatrix) + "[" + N(4 * n);
        s += "        c = c.x * " + m + "] + c.y * " + std::string(kTexMatrix) + "[" +
             N(4 * n + 1) + "] + c.z * " + kTexMatrix + "[" + N(4 * n + 2) + "] + c.w * " +
             kTexMatrix + "[" + N(4 * n + 3) + "];\n";
    }
    // Components the stage's varying does not carry read as (0, 0, 0, 1)'s.
    for (int c = st.count; c < 4; ++c)
        s += std::string("        c.") + "xyzw"[c] + (c == 3 ? " = 1.0;\n" : " = 0.0;\n");
    s += "        " + out + " = c;\n    }\n";
    return s;
}

} // namespace

std::string GenerateFixedFunctionVertexGlsl(const FfVertexKey& k) {
    const bool lit = k.lighting && !k.pretransformed;
    const bool eye = k.eyeSpace && !k.pretransformed;
    std::string s = "#version 330 core\n// The fixed-function vertex path.\n";
    s += "uniform vec2 " + std::string(kPixelOffset) + ";\n";
    s += "uniform float " + std::string(kFlipY) + ";\n";
    s += "uniform float " + std::string(kDepthFixup) + ";\n";
    if (k.pretransformed) {
        s += "uniform vec4 " + std::string(kScreen) + ";\n";
        s += "uniform vec2 " + std::string(kDepthRange) + ";\n";
    } else {
        s += "uniform vec4 " + std::string(kWvp) + "[4];\n";
    }
    if (eye) {
        s += "uniform vec4 " + std::string(kWorldView) + "[4];\n";
        s += "uniform vec3 " + std::string(kNormalMatrix) + "[3];\n";
    }
    bool transforms = false;
    uint32_t sets = 0;
    for (int n = 0; n < 8; ++n) {
        if (k.stage[n].gen == FfCoordGen::None || k.stage[n].count == 0) continue;
        transforms |= k.stage[n].transform != 0;
        if (k.stage[n].gen == FfCoordGen::Set) sets |= 1u << (k.stage[n].set & 7u);
    }
    if (transforms) s += "uniform vec4 " + std::string(kTexMatrix) + "[32];\n";
    if (k.fogKind != 0) s += "uniform vec4 " + std::string(kFogParams) + ";\n";
    const int planes = k.clipPlanes < 6 ? k.clipPlanes : 6;
    if (planes > 0) s += "uniform vec4 " + std::string(kClipPlanes) + "[6];\n";
    if (lit) {
        s += "uniform vec4 " + std::string(kMaterial) + "[4];\n";
        s += "uniform float " + std::string(kPower) + ";\n";
        s += "uniform vec4 " + std::string(kGlobalAmbient) + ";\n";
        if (k.lightCount > 0) {
            const std::string n = "[" + N(kMaxActiveLights) + "];\n";
            for (const char* name : {kLightDiffuse, kLightSpecular, kLightAmbient, kLightAtt})
                s += "uniform vec4 " + std::string(name) + n;
            for (const char* name : {kLightPosition, kLightDirection, kLightSpot})
                s += "uniform vec3 " + std::string(name) + n;
        }
    }
    auto input = [&](int reg) {
        s += "layout(location = " + N(reg) + ") in vec4 " + Input(reg) + ";\n";
    };
    if (k.hasPosition) input(D3DVSDE_POSITION);
    if (eye && k.hasNormal) input(D3DVSDE_NORMAL);
    if (k.hasDiffuse) input(D3DVSDE_DIFFUSE);
    if (k.hasSpecular) input(D3DVSDE_SPECULAR);
    for (int set = 0; set < 8; ++set)
        if (sets & (1u << set)) input(D3DVSDE_TEXCOORD0 + set);
    // Flat shading holds the colours, and the fog riding with them, at the first vertex's.
    const std::string colorOut = k.flatColors ? "flat out " : "out ";
    s += colorOut + "vec4 " + kDiffuse + ";\n" + colorOut + "vec4 " + kSpecular + ";\n";
    for (const char* t : kTexCoord)
        s += "out vec4 " + std::string(t) + ";\n";
    s += colorOut + "float " + kFog + ";\n";
    s += kSatHelpers;
    s += kVertexHelpers;
    if (k.vertexFog) s += FogFactorGlsl(k.vertexFog);
    s += "void bw_ClipHooks() {\n";
    s += "    if (" + std::string(kFlipY) + " != 0.0) gl_Position.y = -gl_Position.y;\n";
    s += "    if (" + std::string(kPixelOffset) +
         " != vec2(0.0)) gl_Position.xy += " + kPixelOffset + " * gl_Position.w;\n";
    s += "    if (" + std::string(kDepthFixup) +
         " != 0.0) gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n}\n";

    s += "void main() {\n";
    // A register the vertices do not give holds (0, 0, 0, 1).
    s += "    vec4 p = " +
         std::string(k.hasPosition ? Input(D3DVSDE_POSITION) : "vec4(0.0, 0.0, 0.0, 1.0)") + ";\n";
    s += "    vec4 vd = " +
         std::string(k.hasDiffuse ? Input(D3DVSDE_DIFFUSE) : "vec4(0.0, 0.0, 0.0, 1.0)") + ";\n";
    s += "    vec4 vs = " +
         std::string(k.hasSpecular ? Input(D3DVSDE_SPECULAR) : "vec4(0.0, 0.0, 0.0, 1.0)") + ";\n";
    s += "    vec4 clip;\n";
    if (k.pretransformed) {
        // Screen x, y, z and 1/w back through the viewport into clip space, w = 1 / rhw (1 for
        // an rhw that is not a positive number, as the software device draws such vertices).
        const std::string sc = kScreen, dr = kDepthRange;
        s += "    float w = !isinf(p.w) && !isnan(p.w) && p.w > 0.0 ? 1.0 / p.w : 1.0;\n";
        s += "    vec3 ndc = vec3((p.x - " + sc + ".x) / " + sc + ".z - 1.0, 1.0 - (p.y - " + sc +
             ".y) / " + sc + ".w, " + dr + ".y != 0.0 ? (p.z - " + dr + ".x) / " + dr +
             ".y : 0.0);\n";
        s += "    clip = vec4(ndc * w, w);\n";
    } else {
        const std::string w = kWvp;
        s += "    clip = p.x * " + w + "[0] + p.y * " + w + "[1] + p.z * " + w + "[2] + p.w * " +
             w + "[3];\n";
    }
    s += "    vec4 diffuse = vd, specular = vs;\n";
    if (eye) {
        const std::string m = kWorldView, nm = kNormalMatrix;
        s += "    vec4 e = p.x * " + m + "[0] + p.y * " + m + "[1] + p.z * " + m + "[2] + p.w * " +
             m + "[3];\n";
        // World and view matrices are affine in practice; a projective one is divided out.
        s += "    vec3 eyePos = e.w != 0.0 && e.w != 1.0 ? e.xyz / e.w : e.xyz;\n";
        s += "    vec3 n = " +
             std::string(k.hasNormal ? Input(D3DVSDE_NORMAL) + ".xyz" : "vec3(0.0)") + ";\n";
        s += "    vec3 eyeNormal = n.x * " + nm + "[0] + n.y * " + nm + "[1] + n.z * " + nm +
             "[2];\n";
        if (k.normalize) s += "    eyeNormal = bw_Normalize3(eyeNormal);\n";
    }
    if (lit) s += Lighting(k);
    // Fog without a vertex mode weighs by the vertex's own specular alpha, lit or not:
    // lighting makes the colours, not the fog factor.
    if (lit && k.fogKind == uint8_t(FogKind::Vertex) && !k.vertexFog)
        s += "    specular.a = vs.a;\n";
    if (eye && k.vertexFog) {
        s += std::string("    float fogDistance = ") +
             (k.fogRange ? "sqrt(eyePos.x * eyePos.x + eyePos.y * eyePos.y + eyePos.z * eyePos.z)"
                         : "eyePos.z") +
             ";\n";
        s += "    specular.a = bw_FogFactor(fogDistance);\n";
    }
    // Colours leave saturated, as the software device packs them; what the vertices do not
    // carry reads as its default at the pixels.
    s += "    " + std::string(kDiffuse) + " = " + (k.diffuseOut ? "bw_Sat(diffuse)" : "vec4(1.0)") +
         ";\n";
    s += "    " + std::string(kSpecular) + " = " +
         (k.specularOut ? "bw_Sat(specular)" : "vec4(0.0)") + ";\n";
    if (k.fogKind == uint8_t(FogKind::Table)) {
        // The table-fog distance rides unsaturated in the specular alpha.
        const std::string scale = std::string(kFogParams) + ".w";
        if (k.pretransformed)
            s += std::string("    ") + kSpecular + ".a = " +
                 (k.tableW ? "p.w != 0.0 ? 1.0 / p.w / " + scale + " : p.z" : std::string("p.z")) +
                 ";\n";
        else
            s += std::string("    ") + kSpecular + ".a = " +
                 (k.tableW ? "clip.w / " + scale
                           : std::string("clip.w != 0.0 ? clip.z / clip.w : clip.z")) +
                 ";\n";
    }
    s += "    " + std::string(kFog) + " = " +
         (k.fogKind != 0 ? std::string(kSpecular) + ".a" : "0.0") + ";\n";
    for (int n = 0; n < 8; ++n)
        s += StageCoords(k, n, eye);
    // The user planes on Direct3D's clip position, before the hooks turn it into GL's: a
    // vertex is kept where plane . position >= 0.
    for (int i = 0; i < planes; ++i) {
        const std::string u = std::string(kClipPlanes) + "[" + N(i) + "]";
        s += "    gl_ClipDistance[" + N(i) + "] = " + u + ".x * clip.x + " + u + ".y * clip.y + " +
             u + ".z * clip.z + " + u + ".w * clip.w;\n";
    }
    s += "    gl_Position = clip;\n    bw_ClipHooks();\n    gl_PointSize = 1.0;\n}\n";
    return s;
}

} // namespace bwd3d::gl
