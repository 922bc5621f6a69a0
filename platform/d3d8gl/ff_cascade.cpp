// The texture-stage cascade as a GLSL pixel program: stage by stage what RunCascadeGeneral of the
// software device computes (each operation's own saturation, then the stage's), the specular
// add, fog, and the alpha test GL 3.3 core no longer has.
#include "ff_common.h"
#include "ff_program.h"
#include "glsl_interface.h"

#include "fog.h"
#include "texture_stages.h"

#include <string>

namespace bwd3d::gl {
namespace {

using namespace ff;

std::string N(int n) {
    return std::to_string(n);
}

// The register an argument selects (D3DTA_SELECTMASK), CURRENT for what is not one.
std::string Register(uint8_t arg) {
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
        return "diffuse";
    case D3DTA_TEXTURE:
        return "tx";
    case D3DTA_TFACTOR:
        return kFactor;
    case D3DTA_SPECULAR:
        return "specular";
    case D3DTA_TEMP:
        return "temp";
    default:
        return "current";
    }
}

// An argument with its modifiers, over all four channels: the operations that add an argument's
// alpha to colour read channel 3 of the modified value.
std::string Argument(uint8_t arg) {
    std::string r = Register(arg);
    if (arg & D3DTA_ALPHAREPLICATE) r = "vec4(" + r + ".a)";
    if (arg & D3DTA_COMPLEMENT) r = "(1.0 - " + r + ")";
    return r;
}

// The value of an operation over channels `ch` (".rgb" or ".a") of its arguments a0, a1, a2
// (x = arg1, y = arg2, z = arg0, x3 = arg1's alpha), before the stage's saturation.
std::string OpValue(uint8_t op, const std::string& ch, const std::string& a) {
    const std::string x = a + "1" + ch, y = a + "2" + ch, z = a + "0" + ch, x3 = a + "1.a";
    auto sat = [](const std::string& e) { return "bw_Sat(" + e + ")"; };
    switch (op) {
    case D3DTOP_SELECTARG1:
        return x;
    case D3DTOP_SELECTARG2:
        return y;
    case D3DTOP_MODULATE:
        return x + " * " + y;
    case D3DTOP_MODULATE2X:
        return sat("2.0 * " + x + " * " + y);
    case D3DTOP_MODULATE4X:
        return sat("4.0 * " + x + " * " + y);
    case D3DTOP_ADD:
        return sat(x + " + " + y);
    case D3DTOP_ADDSIGNED:
        return sat(x + " + " + y + " - 0.5");
    case D3DTOP_ADDSIGNED2X:
        return sat("2.0 * (" + x + " + " + y + " - 0.5)");
    case D3DTOP_SUBTRACT:
        return sat(x + " - " + y);
    case D3DTOP_ADDSMOOTH:
        return sat(x + " + " + y + " - " + x + " * " + y);
    case D3DTOP_BLENDDIFFUSEALPHA:
    case D3DTOP_BLENDTEXTUREALPHA:
    case D3DTOP_BLENDFACTORALPHA:
    case D3DTOP_BLENDCURRENTALPHA: {
        const std::string t = op == D3DTOP_BLENDDIFFUSEALPHA   ? "diffuse.a"
                              : op == D3DTOP_BLENDTEXTUREALPHA ? "tx.a"
                              : op == D3DTOP_BLENDFACTORALPHA  ? std::string(kFactor) + ".a"
                                                               : "current.a";
        return sat(x + " * " + t + " + " + y + " * (1.0 - " + t + ")");
    }
    case D3DTOP_BLENDTEXTUREALPHAPM:
        return sat(x + " + " + y + " * (1.0 - tx.a)");
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
        return sat(x + " + " + x3 + " * " + y);
    case D3DTOP_MODULATECOLOR_ADDALPHA:
        return sat(x + " * " + y + " + " + x3);
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
        return sat("(1.0 - " + x3 + ") * " + y + " + " + x);
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
        return sat("(1.0 - " + x + ") * " + y + " + " + x3);
    case D3DTOP_MULTIPLYADD:
        return sat(z + " + " + x + " * " + y);
    case D3DTOP_LERP:
        return sat(z + " * " + x + " + (1.0 - " + z + ") * " + y);
    default: // PREMODULATE, and what is not an operation: arg1 as it is
        return x;
    }
}

// DOTPRODUCT3 of the arguments' colours, each taken from [0, 1] to [-1, 1] (the 4 of the
// expression is the two factors of 2), saturated.
std::string Dot3(const std::string& a) {
    const std::string x = a + "1", y = a + "2";
    return "bw_Sat(4.0 * ((" + x + ".r - 0.5) * (" + y + ".r - 0.5) + (" + x + ".g - 0.5) * (" + y +
           ".g - 0.5) + (" + x + ".b - 0.5) * (" + y + ".b - 0.5)))";
}

// Where a direction lands in a cube map's stacked faces, kept half a texel of a `size`-texel
// face inside its face, so that no filter reads another face (CubeCoordinates).
constexpr const char* kCubeHelper = R"(vec2 bw_CubeCoordinates(vec3 d, float size) {
    float lo = 0.5 / size, hi = 1.0 - 0.5 / size;
    vec3 a = abs(d);
    float face, sc, tc, ma;
    // The major axis picks the face; ties go to z, then y, as the faces are ordered.
    if (a.x > a.y && a.x > a.z) {
        face = d.x > 0.0 ? 0.0 : 1.0;
        sc = d.x > 0.0 ? -d.z : d.z;
        tc = -d.y;
        ma = a.x;
    } else if (a.y > a.z) {
        face = d.y > 0.0 ? 2.0 : 3.0;
        sc = d.x;
        tc = d.y > 0.0 ? d.z : -d.z;
        ma = a.y;
    } else {
        face = d.z >= 0.0 ? 4.0 : 5.0;
        sc = d.z >= 0.0 ? d.x : -d.x;
        tc = -d.y;
        ma = a.z;
    }
    float s = ma > 0.0 ? 0.5 * (sc / ma + 1.0) : 0.5;
    float t = ma > 0.0 ? 0.5 * (tc / ma + 1.0) : 0.5;
    s = s > lo ? (s < hi ? s : hi) : lo;
    t = t > lo ? (t < hi ? t : hi) : lo;
    return vec2(s, (face + t) * (1.0 / 6.0));
}
)";

bool IsBump(uint8_t op) {
    return op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE;
}

} // namespace

std::string GenerateCascadeGlsl(const CascadeKey& k) {
    const int count = k.count < kCascadeStages ? k.count : kCascadeStages;
    std::string s = "#version 330 core\n// The texture-stage cascade.\n";
    bool bump = false, factor = false;
    for (int n = 0; n < count; ++n) {
        const CascadeKey::Stage& st = k.stage[n];
        bump |= IsBump(st.colorOp);
        for (int a = 0; a < 3; ++a)
            factor |= (st.colorArg[a] & D3DTA_SELECTMASK) == D3DTA_TFACTOR ||
                      (st.alphaArg[a] & D3DTA_SELECTMASK) == D3DTA_TFACTOR;
        factor |= st.colorOp == D3DTOP_BLENDFACTORALPHA || st.alphaOp == D3DTOP_BLENDFACTORALPHA;
        if (st.sampled && st.textured)
            s += "uniform sampler2D " + std::string(kCascadeSampler[n]) + ";\n";
        if (st.sampled) s += "in vec4 " + std::string(kTexCoord[n]) + ";\n";
    }
    if (factor) s += "uniform vec4 " + std::string(kFactor) + ";\n";
    bool cube = false;
    for (int n = 0; n < count; ++n)
        cube |= k.stage[n].sampled && k.stage[n].cube;
    if (cube) s += "uniform float " + std::string(kCubeSize) + "[" + N(kCascadeStages) + "];\n";
    if (bump) {
        s += "uniform vec4 " + std::string(kCascadeBumpMat) + "[" + N(kCascadeStages) + "];\n";
        s += "uniform vec2 " + std::string(kCascadeBumpLum) + "[" + N(kCascadeStages) + "];\n";
    }
    const bool fog = k.fogKind != uint8_t(FogKind::None);
    const bool table = k.fogKind == uint8_t(FogKind::Table);
    if (fog) {
        s += "uniform vec3 " + std::string(kFogColor) + ";\n";
        if (!k.fogFromPosition)
            s += std::string(k.flatColors ? "flat " : "") + "in float " + kFog + ";\n";
        if (table) s += "uniform vec4 " + std::string(kFogParams) + ";\n";
        if (table && k.fogFromPosition == 2)
            s += "uniform vec2 " + std::string(kDepthRange) + ";\n";
    }
    if (k.alphaFunc) s += "uniform float " + std::string(kAlphaRef) + ";\n";
    const std::string colorIn = k.flatColors ? "flat in " : "in ";
    s += colorIn + "vec4 " + kDiffuse + ";\n" + colorIn + "vec4 " + kSpecular + ";\n";
    s += "layout(location = 0) out vec4 " + std::string(kColorOut) + ";\n";
    s += kSatHelpers;
    if (table) s += FogFactorGlsl(k.fogMode);
    if (cube) s += kCubeHelper;

    s += "void main() {\n";
    // The colours reach the stages saturated; the table-fog distance in the specular alpha
    // does not.
    s += "    vec4 diffuse = bw_Sat(" + std::string(kDiffuse) + ");\n";
    s += "    vec4 specular = bw_Sat(" + std::string(kSpecular) + ");\n";
    if (table) s += "    specular.a = " + std::string(kSpecular) + ".a;\n";
    s += "    vec4 current = diffuse;\n    vec4 temp = vec4(0.0);\n    vec4 tx = vec4(0.0);\n";
    if (bump) s += "    vec2 bumpUV = vec2(0.0);\n    float bumpL = 0.0;\n";
    for (int n = 0; n < count; ++n) {
        const CascadeKey::Stage& st = k.stage[n];
        const bool bumped = n > 0 && IsBump(k.stage[n - 1].colorOp);
        const std::string c = kTexCoord[n];
        s += "    // stage " + N(n) + "\n    {\n";
        if (st.sampled) {
            s += "        vec2 uv = " + c + ".xy;\n";
            if (st.cube) {
                s += "        uv = bw_CubeCoordinates(" + c + ".xyz, " + std::string(kCubeSize) +
                     "[" + N(n) + "]);\n";
            } else if (st.projected) {
                const int q = st.coords >= 2 && st.coords <= 4 ? st.coords - 1 : 1;
                s += std::string("        float q = ") + c + "." + "xyzw"[q] + ";\n";
                s += "        float r = q != 0.0 ? 1.0 / q : 0.0;\n";
                s += "        uv = vec2(" + c + ".x * r, " + c + ".y * r);\n";
            }
            // The stage after a bump-mapping one samples where the bump displaces it.
            if (bumped) s += "        uv = uv + bumpUV;\n";
            // A stage without a texture samples (0, 0, 0, 1) wherever it looks.
            s += "        tx = " +
                 (st.textured ? "texture(" + std::string(kCascadeSampler[n]) + ", uv)"
                              : std::string("vec4(0.0, 0.0, 0.0, 1.0)")) +
                 ";\n";
            if (bumped && k.stage[n - 1].colorOp == D3DTOP_BUMPENVMAPLUMINANCE)
                s += "        tx.rgb = bw_Sat(tx.rgb * bumpL);\n";
        }
        if (IsBump(st.colorOp)) {
            // du and dv from red and green: signed (V8U8) texels hold them offset by 128, the
            // others from [0, 1] to [-1, 1]. The stage writes no result.
            if (st.signedBump)
                s += "        float du = max(-1.0, (tx.r * 255.0 - 128.0) / 127.0);\n"
                     "        float dv = max(-1.0, (tx.g * 255.0 - 128.0) / 127.0);\n";
            else
                s += "        float du = 2.0 * tx.r - 1.0;\n        float dv = 2.0 * tx.g - 1.0;\n";
            s += "        vec4 m = " + std::string(kCascadeBumpMat) + "[" + N(n) + "];\n";
            s += "        vec2 l = " + std::string(kCascadeBumpLum) + "[" + N(n) + "];\n";
            s += "        bumpUV = vec2(m.x * du + m.z * dv, m.y * du + m.w * dv);\n";
            s += "        bumpL = tx.b * l.x + l.y;\n    }\n";
            continue;
        }
        // Every argument either operation reads, from the registers before this stage.
        const int ca = OpArgsRead(st.colorOp),
                  aa = st.colorOp == D3DTOP_DOTPRODUCT3 ? 0 : OpArgsRead(st.alphaOp);
        for (int a = 0; a < 3; ++a) {
            if ((ca >> a) & 1)
                s += "        vec4 c" + N(a) + " = " + Argument(st.colorArg[a]) + ";\n";
            if ((aa >> a) & 1)
                s += "        vec4 a" + N(a) + " = " + Argument(st.alphaArg[a]) + ";\n";
        }
        s += "        vec4 res;\n";
        if (st.colorOp == D3DTOP_DOTPRODUCT3) {
            // Into all four channels; the alpha operation is not done.
            s += "        res = vec4(" + Dot3("c") + ");\n";
        } else {
            s += "        res.rgb = " + OpValue(st.colorOp, ".rgb", "c") + ";\n";
            if (st.alphaOp == D3DTOP_DOTPRODUCT3)
                s += "        res.a = " + Dot3("a") + ";\n";
            else
                s += "        res.a = " + OpValue(st.alphaOp, ".a", "a") + ";\n";
        }
        s += std::string("        ") + (st.temp ? "temp" : "current") + " = bw_Sat(res);\n    }\n";
    }
    s += "    vec4 color = current;\n";
    if (k.specularAdd) s += "    color.rgb = bw_Sat(color.rgb + specular.rgb);\n";
    if (fog) {
        const std::string scale = std::string(kFogParams) + ".w";
        if (table && k.fogFromPosition == 1) {
            // w over the far plane's w, as the software device carries it.
            s += "    float distance = 1.0 / gl_FragCoord.w / " + scale + ";\n";
        } else if (table && k.fogFromPosition == 2) {
            // z / w back from the depth range, as the viewport mapped it.
            const std::string r = kDepthRange;
            s += "    float distance = " + r + ".y != 0.0 ? (gl_FragCoord.z - " + r + ".x) / " + r +
                 ".y : gl_FragCoord.z;\n";
        } else if (table) {
            s += "    float distance = " + std::string(kFog) + ";\n";
        }
        if (table)
            s += "    float f = bw_FogFactor(distance * " + scale + ");\n";
        else
            s += "    float f = bw_Sat(" + std::string(kFog) + ");\n";
        s +=
            "    color.rgb = bw_Sat(f * color.rgb + (1.0 - f) * " + std::string(kFogColor) + ");\n";
    }
    if (k.alphaFunc) {
        // On the alpha as the target's byte holds it: saturated, scaled and rounded.
        s += "    float alpha = float(int(bw_Sat(color.a) * 255.0 + 0.5));\n";
        s += "    float ref = " + std::string(kAlphaRef) + ";\n";
        std::string pass;
        switch (k.alphaFunc) {
        case D3DCMP_NEVER:
            pass = "false";
            break;
        case D3DCMP_LESS:
            pass = "alpha < ref";
            break;
        case D3DCMP_EQUAL:
            pass = "alpha == ref";
            break;
        case D3DCMP_LESSEQUAL:
            pass = "alpha <= ref";
            break;
        case D3DCMP_GREATER:
            pass = "alpha > ref";
            break;
        case D3DCMP_NOTEQUAL:
            pass = "alpha != ref";
            break;
        case D3DCMP_GREATEREQUAL:
            pass = "alpha >= ref";
            break;
        default:
            pass = "true";
            break;
        }
        s += "    if (!(" + pass + ")) discard;\n";
    }
    s += "    " + std::string(kColorOut) + " = color;\n}\n";
    return s;
}

} // namespace bwd3d::gl
