/*
 * Runs the device's draws and clears in OpenGL. A draw gets its vertex setup and cascade, finds or
 * links a program for them, brings the GL textures of its surfaces up to date, sets uniforms and
 * render states, uploads its vertices and draws. Surfaces live on both sides: generation numbers
 * show when the CPU pixels must go up, and a flag shows when GL's must come back, which Flush
 * does. GL calls need this object's context current, so the entry points that touch GL go through
 * Current first.
 */
#include "gl_execution.h"

#include "gl_context.h"
#include "ff_program.h"
#include "ff_uniforms.h"
#include "gl_program.h"
#include "glsl_interface.h"
#include "glsl_translate.h"

#include "clip.h"
#include "device.h"
#include "format.h"
#include "surface.h"
#include "texture.h"
#include "texture_stages.h"
#include "vertex_declaration.h"
#include "vertex_stage.h"
#include "vs_program.h"
#include "ps_program.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

namespace bwd3d::gl {
namespace {

// How a surface's pixels travel to and from GL. `direct`: as they are stored; otherwise they
// are converted to 8-bit BGRA on the way up (and such surfaces are never drawn into).
struct PixelFormat {
    // The defaults describe A8R8G8B8, and also the converted form that other formats are uploaded
    // in; FormatOf changes just what differs.
    GLenum internal = GL_RGBA8, format = GL_BGRA, type = GL_UNSIGNED_BYTE;
    // The alpha bits stored mean nothing, so sampling must give 1 instead.
    bool alphaOne = false;
    bool direct = false;
    bool depth = false;
};

// A format not listed comes back with direct false and the defaults, which sends it through the
// conversion in Upload and bars it as a colour target.
PixelFormat FormatOf(D3DFORMAT f) {
    PixelFormat p;
    p.direct = true;
    switch (f) {
    case D3DFMT_A8R8G8B8:
        break;
    case D3DFMT_X8R8G8B8:
        p.alphaOne = true;
        break;
    case D3DFMT_R5G6B5:
        // GL keeps 8 bits a channel; the 5-6-5 packing is applied as pixels go up and come back.
        p.internal = GL_RGB8;
        p.format = GL_RGB;
        p.type = GL_UNSIGNED_SHORT_5_6_5;
        break;
    case D3DFMT_A1R5G5B5:
    case D3DFMT_X1R5G5B5:
        // With GL_BGRA the REV type puts blue in the lowest bits and alpha in the highest, which
        // is how Direct3D lays out the 16-bit pixel.
        p.type = GL_UNSIGNED_SHORT_1_5_5_5_REV;
        p.alphaOne = f == D3DFMT_X1R5G5B5;
        break;
    case D3DFMT_A4R4G4B4:
        p.type = GL_UNSIGNED_SHORT_4_4_4_4_REV;
        break;
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
        // D24X8 gets the same packed texture as D24S8. Depth takes the upper 24 bits and the low 8
        // are GL's stencil, whether or not the format uses them.
        p.internal = GL_DEPTH24_STENCIL8;
        p.format = GL_DEPTH_STENCIL;
        p.type = GL_UNSIGNED_INT_24_8;
        p.depth = true;
        break;
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
        p.internal = GL_DEPTH_COMPONENT16;
        p.format = GL_DEPTH_COMPONENT;
        p.type = GL_UNSIGNED_SHORT;
        p.depth = true;
        break;
    default:
        p.direct = false;
        break;
    }
    return p;
}

// Both enumerations run in the same order from NEVER to ALWAYS, so an offset is enough:
// D3DCMP_LESSEQUAL is 4 and gives GL_NEVER + 3, GL_LEQUAL. A value out of range passes everything.
GLenum CompareFunc(DWORD f) {
    return f >= D3DCMP_NEVER && f <= D3DCMP_ALWAYS ? GLenum(GL_NEVER + (f - D3DCMP_NEVER))
                                                   : GL_ALWAYS;
}

// The two BOTH factors are replaced by Draw before they get here; an unknown value counts as one.
GLenum BlendFactor(DWORD b, bool forDest) {
    switch (b) {
    case D3DBLEND_ZERO:
        return GL_ZERO;
    case D3DBLEND_ONE:
        return GL_ONE;
    case D3DBLEND_SRCCOLOR:
        return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR:
        return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA:
        return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA:
        return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA:
        return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA:
        return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR:
        return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR:
        return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT:
        return forDest ? GL_ONE : GL_SRC_ALPHA_SATURATE;
    default:
        return GL_ONE;
    }
}

GLenum BlendEquation(DWORD op) {
    switch (op) {
    case D3DBLENDOP_SUBTRACT:
        return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT:
        return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN:
        return GL_MIN;
    case D3DBLENDOP_MAX:
        return GL_MAX;
    default:
        return GL_FUNC_ADD;
    }
}

// The names cross over: Direct3D's INCRSAT stops at 255, which is GL_INCR, while its INCR goes
// from 255 to 0, which is GL_INCR_WRAP. The decrements pair up the same way.
GLenum StencilOp(DWORD op) {
    switch (op) {
    case D3DSTENCILOP_ZERO:
        return GL_ZERO;
    case D3DSTENCILOP_REPLACE:
        return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT:
        return GL_INCR;
    case D3DSTENCILOP_DECRSAT:
        return GL_DECR;
    case D3DSTENCILOP_INVERT:
        return GL_INVERT;
    case D3DSTENCILOP_INCR:
        return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR:
        return GL_DECR_WRAP;
    default:
        return GL_KEEP;
    }
}

// MIRRORONCE shares the clamp to the edge, as core GL 3.3 has no mode of its own for it. Unknown
// values repeat.
GLint AddressMode(DWORD a) {
    switch (a) {
    case D3DTADDRESS_MIRROR:
        return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP:
    case D3DTADDRESS_MIRRORONCE:
        return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER:
        return GL_CLAMP_TO_BORDER;
    default:
        return GL_REPEAT;
    }
}

// The alpha test, run where the pixel program stores its colour, compares the 8-bit alpha
// with D3DRS_ALPHAREF as the software device's merge does. bw_AlphaFunc 0 leaves it off.
void AddAlphaTest(std::string* source) {
    // The declarations go in after the first line because #version must stay ahead of them.
    const std::string decl = "uniform int bw_AlphaFunc;\nuniform int bw_AlphaRef;\n";
    const size_t eol = source->find('\n');
    source->insert(eol + 1, decl);
    // Searched for after the first insertion, which moved the text. The last brace has to be the
    // one closing main, so the test runs once bw_Color has its final value. An alpha of 0.5
    // becomes int(127.5 + 0.5) = 128: with a reference of 128, function 5 (greater) discards it
    // and function 7 (greater or equal) keeps it.
    const size_t end = source->rfind('}');
    source->insert(
        end, "    if (bw_AlphaFunc != 0) {\n"
             "        int a = int(clamp(bw_Color.a, 0.0, 1.0) * 255.0 + 0.5);\n"
             "        bool pass = bw_AlphaFunc == 8 || (bw_AlphaFunc == 2 && a < bw_AlphaRef) ||\n"
             "            (bw_AlphaFunc == 3 && a == bw_AlphaRef) ||\n"
             "            (bw_AlphaFunc == 4 && a <= bw_AlphaRef) ||\n"
             "            (bw_AlphaFunc == 5 && a > bw_AlphaRef) ||\n"
             "            (bw_AlphaFunc == 6 && a != bw_AlphaRef) ||\n"
             "            (bw_AlphaFunc == 7 && a >= bw_AlphaRef);\n"
             "        if (!pass) discard;\n"
             "    }\n");
}

// The context last made current on this thread by the code here, kept to save an EGL call per
// operation. Code that switches contexts behind it must reset it, as ProbeHal does.
thread_local const HeadlessContext* t_current = nullptr;

// One translated shader, kept while the device's program with the same tokens lives.
struct TranslatedShader {
    // A full copy, compared with the program's tokens at each lookup.
    std::vector<DWORD> tokens;
    // This shader's part of the key in m_programs, such as "v0" or "p1".
    std::string key;
    GlslShader glsl;
};

struct SurfaceCopy {
    GLuint texture = 0;
    // Starts at the highest value so that it differs from the surface's generation and the first
    // use uploads.
    uint64_t generation = ~uint64_t(0); // of the CPU copy the GL one was made from
    bool gpuNewer = false;              // GL holds pixels the CPU copy lacks
    PixelFormat format;
};

struct LinkedProgram {
    // Null in an entry of m_programs records a link that failed, so later draws with that key fail
    // at once instead of linking again.
    std::unique_ptr<GlslProgram> program;
    std::unique_ptr<FfUniforms> ff;      // when a side is a generated fixed-function program
    GLint alphaFunc = -1, alphaRef = -1; // a translated pixel program's alpha test
    GLint userPlanes = -1;               // a translated vertex program's clip planes
};

class GlExecution final : public Execution {
  public:
    // Create left the context current on this thread, so t_current is set without another EGL
    // call; the object must be built on the thread that made the context.
    explicit GlExecution(std::unique_ptr<HeadlessContext> context) : m_context(std::move(context)) {
        t_current = m_context.get();
        // A core profile draws nothing without a vertex array object, so a single one serves the
        // whole life of the object.
        glGenVertexArrays(1, &m_vao);
        glBindVertexArray(m_vao);
        glGenBuffers(1, &m_vertices);
        glGenBuffers(1, &m_indices);
        glGenSamplers(kCascadeStages, m_samplers);
        // Direct3D's clip depth runs from 0 to w, GL's from -w to w. With clip control GL takes
        // Direct3D's range as it is; without it the vertex program rewrites z as 2z - w, so z =
        // 0.5 with w = 1 becomes 0.
        m_clipControl = epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control");
        if (m_clipControl) glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
        // Rows are described by their length in pixels. The default alignment of 4 would round a
        // row of three 16-bit pixels from 6 bytes to 8 and shear the image.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }

    // GL objects must go while their context is current and exists, so the programs are emptied
    // here and not left to the members' destructors. t_current is cleared because a later context
    // could be allocated at the same address and pass for the current one.
    ~GlExecution() override {
        Current();
        m_programs.clear();
        for (auto& [key, fbo] : m_framebuffers)
            glDeleteFramebuffers(1, &fbo);
        for (auto& [surface, copy] : m_surfaces)
            glDeleteTextures(1, &copy.texture);
        glDeleteSamplers(kCascadeStages, m_samplers);
        glDeleteBuffers(1, &m_vertices);
        glDeleteBuffers(1, &m_indices);
        glDeleteVertexArrays(1, &m_vao);
        if (t_current == m_context.get()) t_current = nullptr;
    }

    HRESULT Draw(Device& device, const DrawCall& call) override;
    void Clear(Device& device, const ClearJob& job, const std::vector<ClearRect>& rects) override;
    void Flush(const Surface* surface) override;
    void Forget(const Surface* surface) override;
    // A clear is drawn in GL: the CPU copy is not needed, and becomes stale.
    void FlushForClear(const Surface*) override {}
    void Present(const Surface* backBuffer) override { Flush(backBuffer); }
    void SetThreads(int) override {}
    int Threads() const override { return 1; }

  private:
    void Current() {
        if (t_current != m_context.get()) {
            m_context->MakeCurrent();
            t_current = m_context.get();
        }
    }
    // The GL copy of `s`, brought up to date with the CPU copy when that changed.
    SurfaceCopy& Copy(Surface* s);
    void Upload(Surface* s, SurfaceCopy& c);
    void ReadBack(Surface* s, SurfaceCopy& c);
    // The CPU copy no longer holds what a whole clear left: the device must not take it as known.
    void Written(Surface* s, SurfaceCopy& c) {
        // From here Copy must not upload over GL's pixels, and Flush has something to read back.
        // The generation is taken after ForgetKnown, so that a change made by that call would not
        // count as new CPU pixels.
        c.gpuNewer = true;
        s->ForgetKnown();
        c.generation = s->Generation();
    }
    GLuint Framebuffer(const SurfaceCopy* color, const SurfaceCopy* depth, bool stencil);
    const TranslatedShader* Translated(const void* program, const DWORD* tokens, size_t count,
                                       bool vertex);
    LinkedProgram* Program(const std::string& key, const std::string& vs, const std::string& ps,
                           bool generated);
    void Sampler(int stage, const DeviceState& st);

    // Declared first so that it is destroyed last, after the members that hold objects of this
    // context.
    std::unique_ptr<HeadlessContext> m_context;
    bool m_clipControl = false;
    GLuint m_vao = 0, m_vertices = 0, m_indices = 0;
    GLuint m_samplers[kCascadeStages] = {};
    FfSourceCache m_ffSources;
    // Keyed by address and not owning: Forget has to be called before a surface goes away, or
    // another one at its address would inherit the texture. References to the values survive later
    // insertions, which Draw relies on while it holds the target's copy and adds others.
    std::unordered_map<const Surface*, SurfaceCopy> m_surfaces;
    // Keyed by the colour and depth texture names, with 0 for an absent one.
    std::map<std::pair<GLuint, GLuint>, GLuint> m_framebuffers;
    std::unordered_map<const void*, TranslatedShader> m_shaders;
    // Keyed by the vertex part, a bar, the pixel part and, for flat shading, a suffix.
    std::unordered_map<std::string, LinkedProgram> m_programs;
    // Counts up for each shader translated and is not reset, so a shader that replaces another at
    // the same address gets a new key and cannot pick up programs linked from the old one.
    int m_nextShader = 0;
    // Bit n is set while attribute array n is enabled in m_vao, so that a draw changes just the
    // arrays that differ.
    uint32_t m_enabledArrays = 0;
    // Kept from draw to draw so that a frame allocates nothing once they have grown.
    std::vector<uint8_t> m_staging;
    std::vector<uint32_t> m_local;
    std::vector<uint32_t> m_converted;
};

// Creates the texture on first use and leaves it bound on the active texture unit when it creates
// or uploads, so a caller that wants a certain binding must bind again afterwards.
SurfaceCopy& GlExecution::Copy(Surface* s) {
    auto [it, fresh] = m_surfaces.try_emplace(s);
    SurfaceCopy& c = it->second;
    if (fresh) {
        c.format = FormatOf(s->Format());
        glGenTextures(1, &c.texture);
        glBindTexture(GL_TEXTURE_2D, c.texture);
        const GLenum format = c.format.direct ? c.format.format : GL_BGRA;
        const GLenum type = c.format.direct ? c.format.type : GL_UNSIGNED_BYTE;
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(c.format.direct ? c.format.internal : GL_RGBA8),
                     GLsizei(s->Width()), GLsizei(s->Height()), 0, format, type, nullptr);
        // There is one level. With the usual maximum level, a filter that uses mipmaps would find
        // the texture incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        // The swizzle acts when the texture is sampled; drawing into it and reading it back still
        // see the stored alpha.
        if (c.format.alphaOne) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    }
    // While GL holds the newer pixels an upload would overwrite them with stale ones, whatever the
    // generations say.
    if (!c.gpuNewer && c.generation != s->Generation()) Upload(s, c);
    return c;
}

void GlExecution::Upload(Surface* s, SurfaceCopy& c) {
    glBindTexture(GL_TEXTURE_2D, c.texture);
    const GLsizei w = GLsizei(s->Width()), h = GLsizei(s->Height());
    if (c.format.direct) {
        // The row length is in pixels, not bytes: a pitch of 512 at 2 bytes a pixel is 256. This
        // steps over the padding at the end of a row.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, s->Pitch() / s->Bpp());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, c.format.format, c.format.type, s->Bits());
    } else {
        // Formats GL has no match for go up as the 8-bit ARGB the sampler reads them as.
        m_converted.resize(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                m_converted[size_t(y) * size_t(w) + size_t(x)] =
                    ReadArgb(s->Format(), s->Row(y) + size_t(x) * size_t(s->Bpp()));
        // The converted rows are packed with no padding; 0 means the row is as long as the image
        // is wide.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE,
                        m_converted.data());
    }
    // The row length is a state of the context, so it goes back to 0 for uploads that do not set
    // it.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    c.generation = s->Generation();
}

// Draw and Clear refuse colour targets that are not direct, so the pixels come back in the layout
// the surface stores. glGetTexImage waits for the drawing queued before it, which makes each read
// back a stall.
void GlExecution::ReadBack(Surface* s, SurfaceCopy& c) {
    glBindTexture(GL_TEXTURE_2D, c.texture);
    glPixelStorei(GL_PACK_ROW_LENGTH, s->Pitch() / s->Bpp());
    glGetTexImage(GL_TEXTURE_2D, 0, c.format.format, c.format.type, s->Bits());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    c.gpuNewer = false;
    // The two sides now agree, and matching generations keep the next Copy from sending the same
    // pixels up again.
    c.generation = s->Generation();
}

// Reads back one surface, or with null every surface whose GL copy is newer. A surface GL has no
// copy of, or whose CPU pixels are current, costs nothing.
void GlExecution::Flush(const Surface* surface) {
    Current();
    if (surface) {
        auto it = m_surfaces.find(surface);
        if (it != m_surfaces.end() && it->second.gpuNewer)
            ReadBack(const_cast<Surface*>(surface), it->second);
        return;
    }
    for (auto& [s, c] : m_surfaces)
        if (c.gpuNewer) ReadBack(const_cast<Surface*>(s), c);
}

// Drops the GL side without reading it back: pixels held just by GL are lost unless Flush ran
// before. An unknown surface is ignored, without touching the context.
void GlExecution::Forget(const Surface* surface) {
    auto it = m_surfaces.find(surface);
    if (it == m_surfaces.end()) return;
    Current();
    const GLuint texture = it->second.texture;
    // GL may hand a deleted texture's name out again, and the cache is keyed by names. A
    // framebuffer left here could later be found for a different surface, so those using the
    // texture on either side go first.
    for (auto f = m_framebuffers.begin(); f != m_framebuffers.end();) {
        if (f->first.first == texture || f->first.second == texture) {
            glDeleteFramebuffers(1, &f->second);
            f = m_framebuffers.erase(f);
        } else {
            ++f;
        }
    }
    glDeleteTextures(1, &texture);
    m_surfaces.erase(it);
}

// Gives the cached framebuffer for the pair, or builds one; 0 means GL found the combination
// incomplete, for instance a depth surface of a format that is not a depth format. A new
// framebuffer is left bound but a cached one is not, so callers bind the result themselves. The
// stencil flag is not in the key because it follows from the depth texture's format.
GLuint GlExecution::Framebuffer(const SurfaceCopy* color, const SurfaceCopy* depth, bool stencil) {
    const std::pair<GLuint, GLuint> key{color ? color->texture : 0, depth ? depth->texture : 0};
    auto it = m_framebuffers.find(key);
    if (it != m_framebuffers.end()) return it->second;
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    if (color) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, key.first, 0);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
    } else {
        // The default draw buffer is colour attachment 0; with nothing attached there, GL 3.3
        // would call the framebuffer incomplete.
        glDrawBuffer(GL_NONE);
    }
    // Pixels are read back from the textures, not through a framebuffer.
    glReadBuffer(GL_NONE);
    if (depth)
        glFramebufferTexture2D(GL_FRAMEBUFFER,
                               stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                               GL_TEXTURE_2D, key.second, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        return 0;
    }
    m_framebuffers.emplace(key, fbo);
    return fbo;
}

// Returns the kept translation when both address and tokens match, otherwise translates and
// replaces the entry. Null means the translation failed; nothing is kept then, so the next draw
// tries again. The pointer stays good while other programs are added, so Draw can hold a vertex
// shader's while it asks for the pixel shader's.
const TranslatedShader* GlExecution::Translated(const void* program, const DWORD* tokens,
                                                size_t count, bool vertex) {
    auto it = m_shaders.find(program);
    // A program deleted and another made at its address: the tokens tell them apart.
    if (it != m_shaders.end() && it->second.tokens.size() == count &&
        std::equal(tokens, tokens + count, it->second.tokens.begin()))
        return &it->second;
    TranslatedShader t;
    t.tokens.assign(tokens, tokens + count);
    std::string error;
    const bool ok = vertex ? TranslateVertexShader(tokens, count, &t.glsl, &error)
                           : TranslatePixelShader(tokens, count, &t.glsl, &error);
    if (!ok) return nullptr;
    // Both forms get the test, as Draw links one or the other depending on the shade mode.
    if (!vertex) {
        AddAlphaTest(&t.glsl.source);
        AddAlphaTest(&t.glsl.flatSource);
    }
    t.key = (vertex ? "v" : "p") + std::to_string(m_nextShader++);
    TranslatedShader& kept = m_shaders[program];
    kept = std::move(t);
    return &kept;
}

// Links the pair and stores it under the key. Draw calls this for keys not in the map, since an
// existing entry would have its program replaced.
LinkedProgram* GlExecution::Program(const std::string& key, const std::string& vs,
                                    const std::string& ps, bool generated) {
    // The entry is made before linking, so that a failure leaves it with a null program for Draw
    // to find.
    LinkedProgram& p = m_programs[key];
    std::string log;
    p.program = GlslProgram::Link(vs, ps, &log);
    if (!p.program) {
        std::fprintf(stderr, "bwd3d: a HAL program did not link: %s\n", log.c_str());
        return nullptr;
    }
    const GLuint id = p.program->Id();
    // One generated side is enough to need it; uniforms that the translated side does not have
    // simply come out as -1 there.
    if (generated) p.ff = std::make_unique<FfUniforms>(id);
    // A program without these uniforms gives -1, and Draw then leaves them alone.
    p.alphaFunc = glGetUniformLocation(id, "bw_AlphaFunc");
    p.alphaRef = glGetUniformLocation(id, "bw_AlphaRef");
    p.userPlanes = glGetUniformLocation(id, kUserClipPlanes);
    return &p;
}

// The sampler object bound to the unit overrides the texture's own filter and wrap parameters, so
// one surface can be read by two stages with different settings.
void GlExecution::Sampler(int stage, const DeviceState& st) {
    const DWORD* t = st.tss[stage];
    const GLuint s = m_samplers[stage];
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, AddressMode(t[D3DTSS_ADDRESSU]));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, AddressMode(t[D3DTSS_ADDRESSV]));
    // Linear is 2, so the anisotropic and higher filters count as linear, while none and point are
    // nearest. The mip filter is not consulted, as the textures have a single level.
    const bool magLinear = t[D3DTSS_MAGFILTER] >= D3DTEXF_LINEAR;
    const bool minLinear = t[D3DTSS_MINFILTER] >= D3DTEXF_LINEAR;
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, minLinear ? GL_LINEAR : GL_NEAREST);
    // The colour is packed as ARGB: 0x80FF0000 gives red 1, green and blue 0 and alpha 128 / 255.
    const DWORD b = t[D3DTSS_BORDERCOLOR];
    const float border[4] = {float((b >> 16) & 0xff) / 255.f, float((b >> 8) & 0xff) / 255.f,
                             float(b & 0xff) / 255.f, float(b >> 24) / 255.f};
    glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
    glBindSampler(GLuint(stage), s);
}

// The vertices of primitive `p` of a draw, as positions in its list of vertices.
int PrimitiveVertices(D3DPRIMITIVETYPE type, UINT p, UINT out[3]) {
    switch (type) {
    case D3DPT_POINTLIST:
        out[0] = p;
        return 1;
    case D3DPT_LINELIST:
        out[0] = 2 * p, out[1] = 2 * p + 1;
        return 2;
    case D3DPT_LINESTRIP:
        out[0] = p, out[1] = p + 1;
        return 2;
    // Primitive 2 of a list, for example, is made of vertices 6, 7 and 8.
    case D3DPT_TRIANGLELIST:
        out[0] = 3 * p, out[1] = 3 * p + 1, out[2] = 3 * p + 2;
        return 3;
    // Triangle 0 is 0, 1, 2 and triangle 1 is 1, 3, 2.
    case D3DPT_TRIANGLESTRIP:
        // Every other triangle of a strip turns the other way; swapping the last two keeps its
        // face and its first vertex, whose colours flat shading takes.
        out[0] = p, out[1] = p + 1 + (p & 1), out[2] = p + 2 - (p & 1);
        return 3;
    // Triangle 0 is 1, 2, 0 and triangle 1 is 2, 3, 0.
    case D3DPT_TRIANGLEFAN:
        // A fan's triangle starts at its outer vertex, as GL's first-vertex convention and the
        // software device take it.
        out[0] = p + 1, out[1] = p + 2, out[2] = 0;
        return 3;
    // No vertices: the index loop in Draw then adds nothing, and an indexed draw of an unknown
    // type draws nothing.
    default:
        return 0;
    }
}

// Indexed strips and fans are taken apart into separate primitives, so that one can be left out
// without disturbing its neighbours; they are therefore drawn as plain lists.
GLenum ListMode(int verticesPerPrimitive) {
    return verticesPerPrimitive == 1   ? GL_POINTS
           : verticesPerPrimitive == 2 ? GL_LINES
                                       : GL_TRIANGLES;
}

// Draws without indices keep their strips and fans, since there is no primitive to drop.
GLenum DrawMode(D3DPRIMITIVETYPE type) {
    switch (type) {
    case D3DPT_POINTLIST:
        return GL_POINTS;
    case D3DPT_LINELIST:
        return GL_LINES;
    case D3DPT_LINESTRIP:
        return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP:
        return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN:
        return GL_TRIANGLE_FAN;
    default:
        return GL_TRIANGLES;
    }
}

// Every failure returns before anything is drawn or a surface is marked as written. The order
// matters: the program comes first because its shaders tell which stages are sampled, and the
// surfaces come before the states because bringing them up to date binds textures.
HRESULT GlExecution::Draw(Device& device, const DrawCall& call) {
    Current();
    const DeviceState& st = device.State();
    Surface* target = st.renderTarget;
    Surface* depth = st.depthStencil;
    if (!target) return D3DERR_INVALIDCALL;
    // The first vertex of the range as the streams count it. An indexed draw adds its base:
    // vertexStart 10 with baseVertex 100 gives 110.
    const UINT rangeStart = call.vertexStart + (call.indices ? call.baseVertex : 0);
    const UINT rangeCount = call.vertexCount;
    VertexSetup setup;
    std::string error;
    if (!BuildVertexSetup(device, call, rangeStart, rangeCount, &setup, &error))
        return D3DERR_INVALIDCALL;
    const PixelShaderObject* pso = st.pixelShader ? device.PixelShaderFor(st.pixelShader) : nullptr;
    // A pixel shader that is set but has no object fails the draw instead of falling back to the
    // fixed-function cascade.
    if (st.pixelShader && !pso) return D3DERR_INVALIDCALL;

    // ---- The program -----------------------------------------------------------------------
    // Draws without shaders run the generated fixed-function programs (ff_program.h), keyed by
    // the software device's own setups of the draw.
    const bool flat = st.rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    const TranslatedShader* vsTranslated = nullptr;
    const TranslatedShader* psTranslated = nullptr;
    if (setup.program) {
        size_t count = 0;
        const DWORD* tokens = setup.program->Tokens(&count);
        vsTranslated = Translated(setup.program, tokens, count, true);
        if (!vsTranslated) return D3DERR_INVALIDCALL;
    }
    if (pso) {
        size_t count = 0;
        const DWORD* tokens = pso->program->Tokens(&count);
        psTranslated = Translated(pso->program.get(), tokens, count, false);
        if (!psTranslated) return D3DERR_INVALIDCALL;
    }
    // Built for every draw, but it affects the key and the uniforms just when there is no pixel
    // shader.
    const Cascade cascade = BuildCascade(st);
    // Bit n is set when the pixel side reads stage n's texture. It decides which coordinates a
    // generated vertex program makes as well as which textures are bound.
    const uint32_t sampled =
        psTranslated ? psTranslated->glsl.stagesSampled : CascadeStagesRead(cascade, st);
    // Stays at its defaults when the vertex side is translated.
    FfVertexKey vertexKey;
    CascadeKey cascadeKey;
    std::string key;
    if (vsTranslated) {
        key = vsTranslated->key;
    } else {
        vertexKey = MakeFfVertexKey(setup, st, sampled);
        // The raw bytes of the struct are the key, so two draws share a program when every byte
        // agrees, padding included. The letter in front keeps generated keys apart from the
        // numbered translated ones.
        key = "f" + std::string(reinterpret_cast<const char*>(&vertexKey), sizeof vertexKey);
    }
    key += '|';
    if (psTranslated) {
        key += psTranslated->key;
    } else {
        // The cascade's key takes in which outputs the vertex side writes, so one cascade state
        // can give different pixel programs behind different vertex shaders.
        cascadeKey = MakeCascadeKey(
            cascade, st, setup.program ? setup.program->WrittenOutputs() : kFixedFunctionOutputs);
        key += "c" + std::string(reinterpret_cast<const char*>(&cascadeKey), sizeof cascadeKey);
    }
    // A flat draw links the flat forms of translated programs, whose colours and fog are
    // declared flat as a generated partner's are.
    if (flat) key += "|flat";
    LinkedProgram* program = nullptr;
    auto cached = m_programs.find(key);
    if (cached != m_programs.end()) {
        // A cached entry without a program is an earlier link failure, and the draw fails below
        // without trying again.
        program = cached->second.program ? &cached->second : nullptr;
    } else {
        const auto translated = [flat](const TranslatedShader* t) -> const std::string& {
            return flat ? t->glsl.flatSource : t->glsl.source;
        };
        const std::string vs =
            vsTranslated ? translated(vsTranslated) : m_ffSources.Vertex(vertexKey);
        const std::string ps =
            psTranslated ? translated(psTranslated) : m_ffSources.Cascade(cascadeKey);
        program = Program(key, vs, ps, !vsTranslated || !psTranslated);
    }
    if (!program) return D3DERR_INVALIDCALL;

    // ---- Surfaces ---------------------------------------------------------------------------
    SurfaceCopy& color = Copy(target);
    // A format that goes up converted could not be read back as it is stored, and a depth format
    // cannot be a colour target.
    if (!color.format.direct || color.format.depth) return D3DERR_INVALIDCALL;
    SurfaceCopy* depthCopy = depth ? &Copy(depth) : nullptr;
    // Two different questions: this one is whether the Direct3D format has stencil to test, the
    // next whether GL's texture is a packed one and must be attached to both depth and stencil.
    const bool stencilFormat = depth && HasStencil(depth->Format());
    const bool depthFormatWithStencilSlot =
        depth && (depth->Format() == D3DFMT_D24S8 || depth->Format() == D3DFMT_D24X8);
    const GLuint fbo = Framebuffer(&color, depthCopy, depthFormatWithStencilSlot);
    if (!fbo) return D3DERR_INVALIDCALL;
    // Cube maps and volumes are sampled in the stacked layout their levels are stored in.
    for (int n = 0; n < kCascadeStages; ++n) {
        // Goes through all the stages, so a stage that is not read is unbound and keeps no texture
        // from an earlier draw. Copy may upload and bind on this unit, hence the bind after it.
        glActiveTexture(GLenum(GL_TEXTURE0 + n));
        Texture* t = st.textures[n];
        if ((sampled & (1u << n)) && t) {
            glBindTexture(GL_TEXTURE_2D, Copy(t->Level(0)).texture);
            Sampler(n, st);
        } else {
            glBindTexture(GL_TEXTURE_2D, 0);
        }
    }
    // Later uploads and read backs bind their textures on the active unit, so it goes back to the
    // first.
    glActiveTexture(GL_TEXTURE0);

    // ---- Uniforms ---------------------------------------------------------------------------
    GlslProgram& p = *program->program;
    // glUniform calls write to the program in use, so this has to come before the uniforms below.
    p.Use();
    const D3DVIEWPORT8& vp = st.viewport;
    // The hooks run at the end of the vertex program and make Direct3D's clip position into GL's.
    // Depth needs rewriting there just when clip control is missing.
    p.SetClipHooks(ClipHooksFor(int(vp.Width), int(vp.Height), true, m_clipControl));
    if (vsTranslated)
        p.SetVertexConstants(0, kMaxVsConst, &st.vsConst[0][0]);
    else
        program->ff->SetVertex(setup, st);
    if (psTranslated) {
        p.SetPixelConstants(st.psConst);
        for (int n = 0; n < kPixelStages; ++n) {
            const DWORD* t = st.tss[n];
            const float mat[4] = {
                BitsFloat(t[D3DTSS_BUMPENVMAT00]), BitsFloat(t[D3DTSS_BUMPENVMAT01]),
                BitsFloat(t[D3DTSS_BUMPENVMAT10]), BitsFloat(t[D3DTSS_BUMPENVMAT11])};
            p.SetBumpEnv(n, mat, BitsFloat(t[D3DTSS_BUMPENVLSCALE]),
                         BitsFloat(t[D3DTSS_BUMPENVLOFFSET]));
        }
    } else {
        program->ff->SetCascade(cascade, st);
    }
    const DWORD* rs = st.rs;
    // This covers translated pixel programs; a generated cascade gets its alpha reference from
    // SetCascade.
    if (program->alphaFunc >= 0) {
        const DWORD func = rs[D3DRS_ALPHAFUNC];
        // The values 1 to 8 are passed as they are, since the injected test compares with the same
        // numbers. A function outside them turns the test off.
        const bool on = rs[D3DRS_ALPHATESTENABLE] && func >= D3DCMP_NEVER && func <= D3DCMP_ALWAYS;
        glUniform1i(program->alphaFunc, on ? GLint(func) : 0);
        glUniform1i(program->alphaRef, GLint(rs[D3DRS_ALPHAREF] & 0xff));
    }
    // User clip planes: both kinds of vertex program write gl_ClipDistance; a translated one
    // takes the planes in clip space, as the software device clips a program's output.
    int planes = vertexKey.clipPlanes;
    // Replaces the count from vertexKey, which was not filled in for this kind of program. The
    // count is capped so that the upload stays inside the array of planes.
    if (vsTranslated) {
        Viewport clip{};
        SetUserClipPlanes(st, true, &clip);
        planes = clip.userPlanes < kMaxClipPlanes ? clip.userPlanes : kMaxClipPlanes;
        if (planes > 0 && program->userPlanes >= 0)
            glUniform4fv(program->userPlanes, planes, &clip.user[0][0]);
    }
    // Every distance is set one way or the other: one left enabled from an earlier draw would clip
    // by a value this program does not write.
    for (int n = 0; n < 6; ++n) {
        if (n < planes)
            glEnable(GLenum(GL_CLIP_DISTANCE0 + n));
        else
            glDisable(GLenum(GL_CLIP_DISTANCE0 + n));
    }

    // ---- Render states ----------------------------------------------------------------------
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // With y flipped in the vertex program, row 0 of the texture is the top row of the image, so
    // Direct3D's top-left Y serves as GL's without conversion.
    glViewport(GLint(vp.X), GLint(vp.Y), GLsizei(vp.Width), GLsizei(vp.Height));
    glEnable(GL_SCISSOR_TEST);
    // GL's viewport maps positions but does not bound the pixels of wide points and lines; the
    // scissor does. Clear moves it as well, so each draw sets it again.
    glScissor(GLint(vp.X), GLint(vp.Y), GLsizei(vp.Width), GLsizei(vp.Height));
    // Pretransformed vertices come back through the viewport's depth range too; they are not
    // clipped in z, as the software device does not clip them.
    glDepthRange(std::clamp(double(vp.MinZ), 0.0, 1.0), std::clamp(double(vp.MaxZ), 0.0, 1.0));
    // Depth clamping turns off the clipping at the near and far planes.
    if (setup.pretransformed)
        glEnable(GL_DEPTH_CLAMP);
    else
        glDisable(GL_DEPTH_CLAMP);
    // With no depth surface or with testing off, depth is not written either, whatever
    // ZWRITEENABLE says.
    const bool zTest = depth && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
    if (zTest) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(CompareFunc(rs[D3DRS_ZFUNC]));
        glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    } else {
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
    }
    // D24X8 has stencil bits in GL but none in Direct3D, so the test depends on the format and not
    // on the texture.
    const bool stencil = stencilFormat && rs[D3DRS_STENCILENABLE];
    if (stencil) {
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(CompareFunc(rs[D3DRS_STENCILFUNC]), GLint(rs[D3DRS_STENCILREF] & 0xff),
                      GLuint(rs[D3DRS_STENCILMASK]));
        glStencilMask(GLuint(rs[D3DRS_STENCILWRITEMASK]));
        glStencilOp(StencilOp(rs[D3DRS_STENCILFAIL]), StencilOp(rs[D3DRS_STENCILZFAIL]),
                    StencilOp(rs[D3DRS_STENCILPASS]));
    } else {
        glDisable(GL_STENCIL_TEST);
    }
    if (rs[D3DRS_ALPHABLENDENABLE]) {
        glEnable(GL_BLEND);
        DWORD src = rs[D3DRS_SRCBLEND], dst = rs[D3DRS_DESTBLEND];
        // The two BOTH values in the source factor set both factors and override the destination
        // state.
        if (src == D3DBLEND_BOTHSRCALPHA) src = D3DBLEND_SRCALPHA, dst = D3DBLEND_INVSRCALPHA;
        if (src == D3DBLEND_BOTHINVSRCALPHA) src = D3DBLEND_INVSRCALPHA, dst = D3DBLEND_SRCALPHA;
        // A target without alpha (X8R8G8B8) reads as alpha 1, whatever GL keeps in its byte.
        if (!FormatHasAlpha(target->Format())) {
            // With destination alpha taken as 1, DESTALPHA is 1, INVDESTALPHA is 1 - 1 = 0, and
            // the saturating source factor, the smaller of source alpha and 1 - 1, is 0.
            auto opaque = [](DWORD& f) {
                if (f == D3DBLEND_DESTALPHA) f = D3DBLEND_ONE;
                if (f == D3DBLEND_INVDESTALPHA || f == D3DBLEND_SRCALPHASAT) f = D3DBLEND_ZERO;
            };
            opaque(src);
            opaque(dst);
        }
        // The factors and the equation apply to colour and alpha alike, since Direct3D 8 has no
        // separate alpha blending.
        glBlendFunc(BlendFactor(src, false), BlendFactor(dst, true));
        glBlendEquation(BlendEquation(rs[D3DRS_BLENDOP]));
    } else {
        glDisable(GL_BLEND);
    }
    const DWORD mask = rs[D3DRS_COLORWRITEENABLE];
    glColorMask(mask & D3DCOLORWRITEENABLE_RED ? GL_TRUE : GL_FALSE,
                mask & D3DCOLORWRITEENABLE_GREEN ? GL_TRUE : GL_FALSE,
                mask & D3DCOLORWRITEENABLE_BLUE ? GL_TRUE : GL_FALSE,
                mask & D3DCOLORWRITEENABLE_ALPHA ? GL_TRUE : GL_FALSE);
    // Targets are drawn with y flipped, which keeps Direct3D's clockwise as GL's
    // counter-clockwise.
    glFrontFace(GL_CCW);
    // The cull mode names the winding to drop. Clockwise triangles are GL's front faces here, so
    // D3DCULL_CW culls the front and D3DCULL_CCW the back.
    switch (rs[D3DRS_CULLMODE]) {
    case D3DCULL_CW:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
        break;
    case D3DCULL_CCW:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        break;
    default:
        glDisable(GL_CULL_FACE);
        break;
    }
    glPolygonMode(GL_FRONT_AND_BACK, rs[D3DRS_FILLMODE] == D3DFILL_POINT       ? GL_POINT
                                     : rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                                                               : GL_FILL);
    // Flat shading takes the colours of a primitive's first vertex, as Direct3D does. Only
    // then: llvmpipe sets up its interpolation from the provoking vertex, and with the first
    // one some point-sampled texels on a boundary went the other way, which the fire pattern's
    // folds multiply frame after frame; with the last they agree with the software device.
    glProvokingVertex(flat ? GL_FIRST_VERTEX_CONVENTION : GL_LAST_VERTEX_CONVENTION);
    // The size comes from glPointSize, so the gl_PointSize a vertex program writes has no effect.
    glDisable(GL_PROGRAM_POINT_SIZE);
    glPointSize(1.f);

    // ---- Vertices ---------------------------------------------------------------------------
    // The draw's range of every stream it reads, packed one after another.
    size_t streamOffset[kMaxStreams] = {};
    // Bit s is set when some element reads stream s; the other streams are not uploaded.
    uint32_t streamsUsed = 0;
    for (const VertexElement& e : setup.elements)
        streamsUsed |= 1u << e.stream;
    // Clearing keeps the memory but makes the resize below fill everything with zeros again, so
    // nothing from the last draw shows through.
    m_staging.clear();
    for (int s = 0; s < kMaxStreams; ++s) {
        if (!(streamsUsed & (1u << s))) continue;
        const StreamSource& src = setup.streams[s];
        const size_t begin = size_t(rangeStart) * src.stride;
        // A stride of 0 means a single vertex shared by all, for which 64 bytes are copied.
        const size_t want = src.stride ? size_t(rangeCount) * src.stride : 64;
        // The part of the range that lies beyond the stream's data stays zero. With stride 32, a
        // range of 4 from vertex 10 and 400 bytes of data, begin is 320, want 128 and have 80, so
        // the last 48 bytes are zeros.
        const size_t have = begin < src.bytes ? std::min(want, src.bytes - begin) : 0;
        // Rounded up to a multiple of 16, which keeps each stream's elements aligned: after 100
        // bytes the next stream starts at 112.
        streamOffset[s] = (m_staging.size() + 15) & ~size_t(15);
        m_staging.resize(streamOffset[s] + want, 0);
        if (have) std::memcpy(m_staging.data() + streamOffset[s], src.data + begin, have);
    }
    glBindVertexArray(m_vao);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertices);
    // Giving the buffer new storage for each draw lets the driver keep the old one for draws still
    // in flight instead of waiting for them.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(m_staging.size()), m_staging.data(), GL_STREAM_DRAW);
    uint32_t enabled = 0;
    for (const VertexElement& e : setup.elements) {
        const GLuint at = GLuint(e.reg);
        const StreamSource& src = setup.streams[e.stream];
        // With a buffer bound to GL_ARRAY_BUFFER, the pointer argument is a byte offset into it.
        const void* offset =
            reinterpret_cast<const void*>(streamOffset[e.stream] + size_t(e.offset));
        const GLsizei stride = GLsizei(src.stride);
        switch (e.type) {
        // A D3DCOLOR lies in memory as blue, green, red, alpha; the size GL_BGRA puts the bytes in
        // order, and they are scaled to between 0 and 1.
        case D3DVSDT_D3DCOLOR:
            glVertexAttribPointer(at, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, offset);
            break;
        // Not scaled: a byte of 255 arrives in the program as 255.0. The shorts below are treated
        // the same way.
        case D3DVSDT_UBYTE4:
            glVertexAttribPointer(at, 4, GL_UNSIGNED_BYTE, GL_FALSE, stride, offset);
            break;
        case D3DVSDT_SHORT2:
            glVertexAttribPointer(at, 2, GL_SHORT, GL_FALSE, stride, offset);
            break;
        case D3DVSDT_SHORT4:
            glVertexAttribPointer(at, 4, GL_SHORT, GL_FALSE, stride, offset);
            break;
        default:
            // The float types are numbered in a row, so the distance from FLOAT1 gives the size:
            // FLOAT3 is 3 components. GL fills those missing with 0, 0, 1 for y, z and w.
            glVertexAttribPointer(at, GLint(e.type - D3DVSDT_FLOAT1 + 1), GL_FLOAT, GL_FALSE,
                                  stride, offset);
            break;
        }
        // A stride of 0 repeats the first vertex: GL's divisor does that, GL's stride 0 not.
        glVertexAttribDivisor(at, src.stride ? 0 : 0x7fffffff);
        enabled |= 1u << at;
    }
    // Arrays left on from the last draw would read this draw's buffer with an old layout, so they
    // are turned off. An attribute without an array reads GL's constant, (0, 0, 0, 1) unless
    // changed.
    for (GLuint at = 0; at < kVertexInputs; ++at) {
        const bool on = (enabled >> at) & 1;
        if (on != bool((m_enabledArrays >> at) & 1)) {
            if (on)
                glEnableVertexAttribArray(at);
            else
                glDisableVertexAttribArray(at);
        }
    }
    m_enabledArrays = enabled;

    if (!call.indices) {
        // Starts at 0 because the upload begins at the first vertex of the range.
        glDrawArrays(DrawMode(call.type), 0, GLsizei(call.vertexCount));
    } else {
        // Indices become positions in the uploaded range; a primitive reaching outside the
        // range is dropped, as the software device drops it.
        m_local.clear();
        UINT at[3];
        int per = 0;
        for (UINT prim = 0; prim < call.primCount; ++prim) {
            // The same for each primitive, as the type does not change. Without primitives it
            // stays 0, but then m_local is empty and nothing is drawn.
            per = PrimitiveVertices(call.type, prim, at);
            uint32_t local[3];
            bool inside = true;
            // Stops at the first vertex outside the range; the unfinished entries of local are
            // then not used.
            for (int k = 0; k < per && inside; ++k) {
                uint64_t v = call.index32 ? reinterpret_cast<const uint32_t*>(call.indices)[at[k]]
                                          : reinterpret_cast<const uint16_t*>(call.indices)[at[k]];
                // Held in 64 bits so that a large index plus the base cannot wrap round into the
                // range. With base 100 and a range from 110, index 12 is vertex 112 and becomes
                // position 2 in the upload.
                v += call.baseVertex;
                inside = v >= rangeStart && v < uint64_t(rangeStart) + rangeCount;
                local[k] = uint32_t(v - rangeStart);
            }
            if (inside) m_local.insert(m_local.end(), local, local + per);
        }
        if (!m_local.empty()) {
            // The element buffer binding belongs to the vertex array object, so m_vao has to be
            // bound by now.
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indices);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(m_local.size() * 4), m_local.data(),
                         GL_STREAM_DRAW);
            glDrawElements(ListMode(per), GLsizei(m_local.size()), GL_UNSIGNED_INT, nullptr);
        }
    }
    // The CPU copies are stale from here until Flush reads them back.
    Written(target, color);
    // With both tests off, GL cannot have changed the depth surface, so its CPU copy still counts.
    if (depthCopy && (zTest || stencil)) Written(depth, *depthCopy);
    return D3D_OK;
}

// Clears in GL without a read back. Copy first brings the textures up to date, which matters when
// the rectangles cover part of a surface, as the rest must keep its pixels. When the target or the
// framebuffer cannot be used it returns with nothing changed.
void GlExecution::Clear(Device&, const ClearJob& job, const std::vector<ClearRect>& rects) {
    Current();
    Surface* t = job.target;
    Surface* d = job.depth;
    SurfaceCopy* color = t ? &Copy(t) : nullptr;
    SurfaceCopy* depth = d ? &Copy(d) : nullptr;
    if (color && (!color->format.direct || color->format.depth)) return;
    const bool stencilSlot = d && (d->Format() == D3DFMT_D24S8 || d->Format() == D3DFMT_D24X8);
    const GLuint fbo = Framebuffer(color, depth, stencilSlot);
    if (!fbo) return;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // glClear obeys the write masks, and an earlier draw may have closed some of them. Draw sets
    // the masks it depends on again.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xff);
    GLbitfield bits = 0;
    if (color) {
        bits |= GL_COLOR_BUFFER_BIT;
        const D3DCOLOR c = job.color;
        glClearColor(float((c >> 16) & 0xff) / 255.f, float((c >> 8) & 0xff) / 255.f,
                     float(c & 0xff) / 255.f, float(c >> 24) / 255.f);
    }
    // Depth and stencil are cleared separately, so clearing one keeps the other even though they
    // share a texture.
    if (depth && job.clearZ) {
        bits |= GL_DEPTH_BUFFER_BIT;
        glClearDepth(job.z);
    }
    if (depth && job.clearStencil) {
        bits |= GL_STENCIL_BUFFER_BIT;
        glClearStencil(GLint(job.stencil));
    }
    glEnable(GL_SCISSOR_TEST);
    for (const ClearRect& r : rects) {
        // Right and bottom are exclusive: x1 = 10 and x2 = 30 clear 20 columns. Y needs no flip,
        // as row 0 is the top here too.
        glScissor(GLint(r.x1), GLint(r.y1), GLsizei(r.x2 - r.x1), GLsizei(r.y2 - r.y1));
        glClear(bits);
    }
    if (color) Written(t, *color);
    if (depth) Written(d, *depth);
}

} // namespace

// Tries to make a 3.3 context and reports the outcome. The static makes this happen once in the
// process, with other threads waiting for the first; a failure is remembered as well.
const HalProbe& ProbeHal() {
    static const HalProbe probe = [] {
        HalProbe p;
        // libepoxy aborts on a call with no libEGL behind it.
        if (void* lib = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL))
            dlclose(lib);
        else {
            p.why = "no libEGL.so.1 on this system";
            return p;
        }
        // The caller's context stays current.
        const EGLDisplay display = eglGetCurrentDisplay();
        const EGLContext context = eglGetCurrentContext();
        const EGLSurface draw = eglGetCurrentSurface(EGL_DRAW);
        const EGLSurface read = eglGetCurrentSurface(EGL_READ);
        {
            // Create leaves its context current, and the end of this block destroys it, so the
            // caller's can be put back only after that.
            std::unique_ptr<HeadlessContext> ctx = HeadlessContext::Create(3, 3, &p.why);
            if (ctx) {
                p.available = true;
                p.renderer = ctx->Renderer();
                // These names in the renderer string mark drivers that draw on the CPU.
                for (const char* cpu : {"llvmpipe", "softpipe", "swrast", "SWR"})
                    if (p.renderer.find(cpu) != std::string::npos) p.softwareRenderer = true;
            }
        }
        // If nothing was current before, nothing is now either, as the probe's context released
        // itself when destroyed.
        if (context != EGL_NO_CONTEXT) eglMakeCurrent(display, draw, read, context);
        // The switches above went past t_current; null makes the next Current on this thread bind
        // its context again.
        t_current = nullptr;
        return p;
    }();
    return probe;
}

// Returns null, with the reason in why if one was passed, when no 3.3 context can be made. On
// success the new context is left current on the calling thread.
std::unique_ptr<Execution> MakeGlExecution(std::string* why) {
    std::string scratch;
    std::unique_ptr<HeadlessContext> ctx = HeadlessContext::Create(3, 3, why ? why : &scratch);
    if (!ctx) return nullptr;
    return std::make_unique<GlExecution>(std::move(ctx));
}

} // namespace bwd3d::gl
