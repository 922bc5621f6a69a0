/*
 * Builds GLSL 3.30 text from two small state keys: a vertex shader that places unlit vertices and
 * routes texture coordinates, and a fragment shader that runs the texture stages in order. Arg()
 * turns one stage argument into an expression, Op() joins such expressions into the formula of one
 * operation, and StageCascadeSource() chains the results through the GLSL variables current, temp
 * and tex. The two shaders are generated apart and meet in the varying names of glsl_interface.h.
 * Nothing here calls GL; Bytes() flattens a key into a string that can be compared.
 */
#include "gl_fixed_function.h"

#include "glsl_interface.h"

#include <d3d8.h>

namespace bwd3d::gl {
namespace {

std::string N(int n) {
    return std::to_string(n);
}

// The hooks as the translated vertex programs apply them (glsl_interface.h).
constexpr const char* kHooks = "void bw_ClipHooks() {\n"
                               "    if (bw_FlipY != 0.0) gl_Position.y = -gl_Position.y;\n"
                               "    if (bw_PixelOffset != vec2(0.0))\n"
                               "        gl_Position.xy += bw_PixelOffset * gl_Position.w;\n"
                               "    if (bw_DepthFixup != 0.0)\n"
                               "        gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n"
                               "}\n";

// An argument as a vec4 expression, with its modifiers.
std::string Arg(uint8_t arg) {
    std::string base;
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
        base = "diffuse";
        break;
    case D3DTA_TEXTURE:
        base = "tex";
        break;
    case D3DTA_TFACTOR:
        base = "factor";
        break;
    case D3DTA_SPECULAR:
        base = "specular";
        break;
    case D3DTA_TEMP:
        base = "temp";
        break;
    default:
        base = "current";
        break;
    }
    // Replication comes before the complement: with both flags a texture argument becomes
    // (vec4(1.0) - tex.aaaa). The parentheses let Op() append .rgb or .a to the whole expression.
    if (arg & D3DTA_ALPHAREPLICATE) base = base + ".aaaa";
    if (arg & D3DTA_COMPLEMENT) base = "(vec4(1.0) - " + base + ")";
    return base;
}

// One operation over the channels `sw` (".rgb" or ".a"); empty when it is not one we build.
std::string Op(int op, const uint8_t args[3], const std::string& sw) {
    // args[1] and args[2] are the two usual operands; args[0] is the extra one that MULTIPLYADD
    // and LERP use. The expressions are atoms or parenthesised, so they can be joined with
    // operators as they are.
    const std::string z = Arg(args[0]) + sw, x = Arg(args[1]) + sw, y = Arg(args[2]) + sw;
    const std::string xa = Arg(args[1]) + ".a";
    switch (op) {
    case D3DTOP_SELECTARG1:
        return x;
    case D3DTOP_SELECTARG2:
        return y;
    case D3DTOP_MODULATE:
        return x + " * " + y;
    case D3DTOP_MODULATE2X:
        return "2.0 * " + x + " * " + y;
    case D3DTOP_MODULATE4X:
        return "4.0 * " + x + " * " + y;
    case D3DTOP_ADD:
        return x + " + " + y;
    case D3DTOP_ADDSIGNED:
        return x + " + " + y + " - 0.5";
    case D3DTOP_ADDSIGNED2X:
        return "2.0 * (" + x + " + " + y + " - 0.5)";
    case D3DTOP_SUBTRACT:
        return x + " - " + y;
    case D3DTOP_ADDSMOOTH:
        return x + " + " + y + " - " + x + " * " + y;
    case D3DTOP_BLENDDIFFUSEALPHA:
        return x + " * diffuse.a + " + y + " * (1.0 - diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA:
        return x + " * tex.a + " + y + " * (1.0 - tex.a)";
    case D3DTOP_BLENDFACTORALPHA:
        return x + " * factor.a + " + y + " * (1.0 - factor.a)";
    case D3DTOP_BLENDCURRENTALPHA:
        return x + " * current.a + " + y + " * (1.0 - current.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM:
        return x + " + " + y + " * (1.0 - tex.a)";
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
        return x + " + " + xa + " * " + y;
    case D3DTOP_MODULATECOLOR_ADDALPHA:
        return x + " * " + y + " + " + xa;
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
        return "(1.0 - " + xa + ") * " + y + " + " + x;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
        return "(vec4(1.0) - " + Arg(args[1]) + ")" + sw + " * " + y + " + " + xa;
    case D3DTOP_MULTIPLYADD:
        return z + " + " + x + " * " + y;
    case D3DTOP_LERP:
        return z + " * " + x + " + (1.0 - " + z + ") * " + y;
    case D3DTOP_PREMODULATE:
        return x;
    // The empty string makes StageCascadeSource() refuse the cascade. DOTPRODUCT3 does not arrive
    // here, as the caller builds it itself for colour and for alpha.
    default:
        return "";
    }
}

// Looks at the three arguments of both channels whatever the operation, so a texture argument the
// operation ignores still gets the stage sampled.
bool ReadsTexture(const StageKey& s) {
    auto reads = [](uint8_t a) { return (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
    for (int k = 0; k < 3; ++k)
        if (reads(s.colorArg[k]) || reads(s.alphaArg[k])) return true;
    // These operations take their blend factor from tex.a even when no argument names the texture.
    return s.colorOp == D3DTOP_BLENDTEXTUREALPHA || s.colorOp == D3DTOP_BLENDTEXTUREALPHAPM ||
           s.alphaOp == D3DTOP_BLENDTEXTUREALPHA || s.alphaOp == D3DTOP_BLENDTEXTUREALPHAPM;
}

} // namespace

std::string FixedVertexKey::Bytes() const {
    std::string b;
    // The chars are added as integers first, so the three flags share one byte: pretransformed
    // with specular gives 1 + 0 + 4 = 5. With the eight sets the key is nine bytes long.
    b += char(pretransformed) + char(diffuse * 2) + char(specular * 4);
    for (int8_t s : set)
        b += char(s);
    return b;
}

std::string CascadeKey::Bytes() const {
    std::string b;
    b += char(stages);
    b += char(specularAdd);
    // Nine bytes a stage after the two leading ones, so two stages give 20. Stages past the count
    // are left out: what they hold does not change the program.
    for (int n = 0; n < stages; ++n) {
        const StageKey& s = stage[n];
        b += char(s.colorOp);
        b += char(s.alphaOp);
        for (int k = 0; k < 3; ++k)
            b += char(s.colorArg[k]), b += char(s.alphaArg[k]);
        b += char(s.resultTemp);
    }
    return b;
}

std::string FixedVertexSource(const FixedVertexKey& key) {
    std::string s = "#version 330 core\n// Direct3D's fixed-function vertices, unlit.\n";
    s += "uniform mat4 " + std::string(kWvp) + ";\nuniform vec4 " + kScreenToClip + ";\n";
    s += "uniform vec2 " + std::string(kPixelOffset) + ";\nuniform float " + kFlipY +
         ";\nuniform float " + kDepthFixup + ";\n";
    s += "layout(location = " + N(D3DVSDE_POSITION) + ") in vec4 v" + N(D3DVSDE_POSITION) + ";\n";
    if (key.diffuse)
        s += "layout(location = " + N(D3DVSDE_DIFFUSE) + ") in vec4 v" + N(D3DVSDE_DIFFUSE) + ";\n";
    if (key.specular)
        s += "layout(location = " + N(D3DVSDE_SPECULAR) + ") in vec4 v" + N(D3DVSDE_SPECULAR) +
             ";\n";
    // Several stages may read one coordinate set, and declaring the same input twice is a GLSL
    // error. Sets {0, 0, 1} declare v7 once and v8 once.
    bool declared[8] = {};
    for (int8_t set : key.set)
        if (set >= 0 && set < 8 && !declared[set]) {
            declared[set] = true;
            const int reg = D3DVSDE_TEXCOORD0 + set;
            s += "layout(location = " + N(reg) + ") in vec4 v" + N(reg) + ";\n";
        }
    s += "out vec4 " + std::string(kDiffuse) + ";\nout vec4 " + kSpecular + ";\n";
    for (const char* t : kTexCoord)
        s += "out vec4 " + std::string(t) + ";\n";
    s += "out float " + std::string(kFog) + ";\n";
    s += kHooks;
    s += "void main() {\n";
    if (key.pretransformed) {
        // Screen position and 1/w back to clip space, so that GL's viewport lands on the same
        // pixel and interpolates with the same perspective.
        s += "    float w = v0.w > 0.0 ? 1.0 / v0.w : 1.0;\n";
        // Multiplying by w undoes the divide GL will do. With an x scale of 1/320 and an offset of
        // -1, x = 480 maps to 0.5; for a 1/w of 0.5, w is 2 and 1.0 is written, which GL divides
        // back to 0.5. A 1/w of zero or less was given w = 1 above.
        s += "    gl_Position = vec4((v0.x * bw_ScreenToClip.x + bw_ScreenToClip.z) * w,\n"
             "                       (v0.y * bw_ScreenToClip.y + bw_ScreenToClip.w) * w,\n"
             "                       v0.z * w, w);\n";
    } else {
        // Direct3D multiplies a row vector by the matrix. With its rows loaded as GL's columns,
        // the matrix on the left of a column vector gives the same product.
        s += "    gl_Position = " + std::string(kWvp) + " * vec4(v0.xyz, 1.0);\n";
    }
    s += "    bw_ClipHooks();\n";
    s += "    " + std::string(kDiffuse) + " = " +
         (key.diffuse ? "v" + N(D3DVSDE_DIFFUSE) : std::string("vec4(1.0)")) + ";\n";
    s += "    " + std::string(kSpecular) + " = " +
         (key.specular ? "v" + N(D3DVSDE_SPECULAR) : std::string("vec4(0.0)")) + ";\n";
    // Output n belongs to stage n, whichever set feeds it, so the pixel side samples stage n with
    // bw_Tn and needs no knowledge of the routing.
    for (int n = 0; n < 8; ++n) {
        const int set = key.set[n];
        s += "    " + std::string(kTexCoord[n]) + " = " +
             (set >= 0 && set < 8 ? "v" + N(D3DVSDE_TEXCOORD0 + set)
                                  : std::string("vec4(0.0, 0.0, 0.0, 1.0)")) +
             ";\n";
    }
    s += "    " + std::string(kFog) + " = 0.0;\n}\n";
    return s;
}

// A refusal writes its reason through `unsupported` without a null test, so the caller must pass a
// string.
std::string StageCascadeSource(const CascadeKey& key, std::string* unsupported) {
    std::string s = "#version 330 core\n// Direct3D's texture-stage cascade.\n";
    s += "uniform vec4 " + std::string(kTextureFactor) + ";\n";
    // Statements collect here while the same loop adds sampler declarations to s, because uniforms
    // have to stand outside main().
    std::string body;
    for (int n = 0; n < key.stages; ++n) {
        const StageKey& st = key.stage[n];
        if (ReadsTexture(st)) {
            if (n >= kPixelStages) {
                *unsupported = "a texture on stage " + N(n);
                return "";
            }
            s += "uniform sampler2D " + std::string(kSampler[n]) + ";\n";
            body +=
                "    tex = texture(" + std::string(kSampler[n]) + ", " + kTexCoord[n] + ".xy);\n";
        }
        // A stage that writes temp leaves current as it was for the next stage. The pixel's colour
        // is taken from current at the end.
        const std::string dst = st.resultTemp ? "temp" : "current";
        // The colour dot product fills alpha too, so the stage's alpha operation is skipped. Two
        // arguments of (1.0, 0.5, 0.5) give 4 * 0.25 = 1.0.
        if (st.colorOp == D3DTOP_DOTPRODUCT3) {
            body += "    {\n        float d = clamp(4.0 * dot(" + Arg(st.colorArg[1]) +
                    ".rgb - 0.5, " + Arg(st.colorArg[2]) + ".rgb - 0.5), 0.0, 1.0);\n        " +
                    dst + " = vec4(d);\n    }\n";
            continue;
        }
        const std::string c = Op(st.colorOp, st.colorArg, ".rgb");
        std::string a;
        if (st.alphaOp == D3DTOP_DOTPRODUCT3)
            a = "4.0 * dot(" + Arg(st.alphaArg[1]) + ".rgb - 0.5, " + Arg(st.alphaArg[2]) +
                ".rgb - 0.5)";
        else
            a = Op(st.alphaOp, st.alphaArg, ".a");
        // When both operations are missing, the colour one is reported.
        if (c.empty() || a.empty()) {
            *unsupported = "texture operation " + N(c.empty() ? st.colorOp : st.alphaOp);
            return "";
        }
        // Colour and alpha are both computed before the destination is written, so the alpha
        // formula still sees the old value of current. Clamping at each stage matters to the next
        // one: MODULATE4X of 0.5 and 0.8 gives 1.6 and passes on 1.0. The braces let the names c
        // and a be used again.
        body += "    {\n        vec3 c = clamp(" + c + ", 0.0, 1.0);\n        float a = clamp(" +
                a + ", 0.0, 1.0);\n        " + dst + " = vec4(c, a);\n    }\n";
    }
    s += "in vec4 " + std::string(kDiffuse) + ";\nin vec4 " + kSpecular + ";\n";
    for (int n = 0; n < kPixelStages; ++n)
        s += "in vec4 " + std::string(kTexCoord[n]) + ";\n";
    s += "layout(location = 0) out vec4 " + std::string(kColorOut) + ";\n";
    s += "void main() {\n";
    // FixedVertexSource() passes vertex colours on unclamped, so they are brought into range here.
    s += "    vec4 diffuse = clamp(" + std::string(kDiffuse) + ", 0.0, 1.0);\n";
    s += "    vec4 specular = clamp(" + std::string(kSpecular) + ", 0.0, 1.0);\n";
    s += "    vec4 factor = " + std::string(kTextureFactor) + ";\n";
    // current starts as the diffuse colour, so a cascade of no stages draws plain diffuse.
    s += "    vec4 current = diffuse;\n    vec4 temp = vec4(0.0);\n    vec4 tex = vec4(0.0);\n";
    s += body;
    // Added after the last stage and to rgb alone; alpha stays what the cascade made it.
    if (key.specularAdd) s += "    current.rgb = clamp(current.rgb + specular.rgb, 0.0, 1.0);\n";
    s += "    " + std::string(kColorOut) + " = current;\n}\n";
    return s;
}

} // namespace bwd3d::gl
