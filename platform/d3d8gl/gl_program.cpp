#include "gl_program.h"

#include "glsl_interface.h"

#include <epoxy/gl.h>

#include <vector>

namespace bwd3d::gl {
namespace {

std::string ShaderLog(GLuint s) {
    GLint size = 0;
    glGetShaderiv(s, GL_INFO_LOG_LENGTH, &size);
    std::vector<char> buf(size_t(size > 0 ? size : 1) + 1, '\0');
    glGetShaderInfoLog(s, GLsizei(buf.size() - 1), nullptr, buf.data());
    return buf.data();
}

std::string ProgramLog(GLuint p) {
    GLint size = 0;
    glGetProgramiv(p, GL_INFO_LOG_LENGTH, &size);
    std::vector<char> buf(size_t(size > 0 ? size : 1) + 1, '\0');
    glGetProgramInfoLog(p, GLsizei(buf.size() - 1), nullptr, buf.data());
    return buf.data();
}

GLuint Compile(GLenum type, const std::string& source, std::string* log) {
    GLuint s = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = GL_FALSE;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok) return s;
    if (log)
        *log = std::string(type == GL_VERTEX_SHADER ? "vertex" : "pixel") +
               " program: " + ShaderLog(s) + "\n" + source;
    glDeleteShader(s);
    return 0;
}

} // namespace

ClipHooks ClipHooksFor(int width, int height, bool direct3dRows, bool clipControl) {
    ClipHooks h;
    if (width > 0 && height > 0) {
        // Direct3D's pixel (x, y) is centred on (x, y), GL's on (x + 0.5, y + 0.5) in its own
        // rows, which run upwards unless y is flipped.
        h.pixelOffset[0] = 1.0f / float(width);
        h.pixelOffset[1] = (direct3dRows ? 1.0f : -1.0f) / float(height);
    }
    h.flipY = direct3dRows;
    h.depthFixup = !clipControl;
    return h;
}

std::unique_ptr<GlslProgram> GlslProgram::Link(const std::string& vertex, const std::string& pixel,
                                               std::string* log) {
    GLuint vs = Compile(GL_VERTEX_SHADER, vertex, log);
    if (!vs) return nullptr;
    GLuint ps = Compile(GL_FRAGMENT_SHADER, pixel, log);
    if (!ps) {
        glDeleteShader(vs);
        return nullptr;
    }
    GLuint id = glCreateProgram();
    glAttachShader(id, vs);
    glAttachShader(id, ps);
    glLinkProgram(id);
    glDeleteShader(vs);
    glDeleteShader(ps);
    GLint ok = GL_FALSE;
    glGetProgramiv(id, GL_LINK_STATUS, &ok);
    if (!ok) {
        if (log) *log = "link: " + ProgramLog(id) + "\n" + vertex + "\n" + pixel;
        glDeleteProgram(id);
        return nullptr;
    }
    std::unique_ptr<GlslProgram> p(new GlslProgram);
    p->id_ = id;
    auto element = [&](const char* name, int i) {
        return glGetUniformLocation(id,
                                    (std::string(name) + "[" + std::to_string(i) + "]").c_str());
    };
    for (int i = 0; i < 96; ++i)
        p->vertexConstants_[i] = element(kVertexConstants, i);
    for (int i = 0; i < kPixelStages; ++i) {
        p->bumpMat_[i] = element(kBumpEnvMat, i);
        p->bumpLum_[i] = element(kBumpEnvLum, i);
    }
    p->pixelConstants_ = element(kPixelConstants, 0);
    p->pixelOffset_ = glGetUniformLocation(id, kPixelOffset);
    p->flipY_ = glGetUniformLocation(id, kFlipY);
    p->depthFixup_ = glGetUniformLocation(id, kDepthFixup);
    // Stage n samples texture unit n, for the life of the program. GL 3.3 sets uniforms only
    // on the program in use, and the one in use before may since have been deleted, so the new
    // one stays in use.
    glUseProgram(id);
    for (int n = 0; n < kPixelStages; ++n) {
        GLint at = glGetUniformLocation(id, kSampler[n]);
        if (at >= 0) glUniform1i(at, n);
    }
    return p;
}

GlslProgram::~GlslProgram() {
    if (id_) glDeleteProgram(id_);
}

void GlslProgram::Use() const {
    glUseProgram(id_);
}

void GlslProgram::SetVertexConstants(int first, int count, const float* values) const {
    constexpr int kRegisters = 96;
    if (!values || first < 0 || count <= 0 || first >= kRegisters) return;
    if (count > kRegisters - first) count = kRegisters - first;
    // A program need not read every register: the run from `first` to the first one it does
    // not have (the linker drops what the program never reads) is set in one call, and so on.
    for (int r = first; r < first + count;) {
        if (vertexConstants_[r] < 0) {
            ++r;
            continue;
        }
        int end = r + 1;
        while (end < first + count && vertexConstants_[end] >= 0)
            ++end;
        glUniform4fv(vertexConstants_[r], end - r, values + size_t(r - first) * 4);
        r = end;
    }
}

void GlslProgram::SetPixelConstants(const float (*c)[4]) const {
    if (pixelConstants_ >= 0 && c) glUniform4fv(pixelConstants_, 8, &c[0][0]);
}

void GlslProgram::SetBumpEnv(int stage, const float mat[4], float lscale, float loffset) const {
    if (stage < 0 || stage >= kPixelStages) return;
    if (bumpMat_[stage] >= 0 && mat) glUniform4fv(bumpMat_[stage], 1, mat);
    if (bumpLum_[stage] >= 0) glUniform2f(bumpLum_[stage], lscale, loffset);
}

void GlslProgram::SetClipHooks(const ClipHooks& h) const {
    if (pixelOffset_ >= 0) glUniform2f(pixelOffset_, h.pixelOffset[0], h.pixelOffset[1]);
    if (flipY_ >= 0) glUniform1f(flipY_, h.flipY ? 1.0f : 0.0f);
    if (depthFixup_ >= 0) glUniform1f(depthFixup_, h.depthFixup ? 1.0f : 0.0f);
}

} // namespace bwd3d::gl
