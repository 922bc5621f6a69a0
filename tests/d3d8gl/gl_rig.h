// A headless GL 3.3 context shared by the tests of a suite, and the few GL objects they build.
// Tests call Rig() first and skip when it is null: a machine without a GL driver cannot run
// them (CI installs Mesa, so they run there).
#pragma once

#include "gl_context.h"

#include <d3d8.h>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace glrig {

// llvmpipe rasterises on threads of its own that live until the process ends, where
// LeakSanitizer has to stop them all (and now and then crashes doing so). The tests draw a few
// pixels: the driver draws them on the calling thread. A value the caller set is kept.
inline void DrawOnTheCallingThread() {
    setenv("LP_NUM_THREADS", "0", 0);
}

inline bwd3d::gl::HeadlessContext* Rig(std::string* why = nullptr) {
    DrawOnTheCallingThread();
    static std::string error;
    static std::unique_ptr<bwd3d::gl::HeadlessContext> ctx =
        bwd3d::gl::HeadlessContext::Create(3, 3, &error);
    if (why) *why = error;
    return ctx.get();
}

#define BW_REQUIRE_GL()                                                                            \
    do {                                                                                           \
        std::string why_;                                                                          \
        if (!glrig::Rig(&why_))                                                                    \
            GTEST_SKIP() << "no OpenGL 3.3 context can be made here: " << why_;                    \
    } while (0)

// One instruction token followed by its parameter tokens.
inline std::vector<DWORD> I(DWORD opcode, std::initializer_list<DWORD> params) {
    std::vector<DWORD> v{opcode};
    v.insert(v.end(), params.begin(), params.end());
    return v;
}

// Compiles one stage; on failure the log and the source go to *log and 0 is returned.
inline GLuint CompileStage(GLenum type, const std::string& source, std::string* log) {
    GLuint s = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buf[4096] = {};
        glGetShaderInfoLog(s, sizeof buf - 1, nullptr, buf);
        *log = std::string(buf) + "\n--- source ---\n" + source;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// Links the stages given (an empty source is left out); `feedback` names the varyings to
// capture, interleaved, before linking.
inline GLuint Link(const std::string& vs, const std::string& fs,
                   const std::vector<const char*>& feedback, std::string* log) {
    GLuint p = glCreateProgram();
    GLuint shaders[2] = {};
    if (!vs.empty() && !(shaders[0] = CompileStage(GL_VERTEX_SHADER, vs, log))) return 0;
    if (!fs.empty() && !(shaders[1] = CompileStage(GL_FRAGMENT_SHADER, fs, log))) {
        glDeleteShader(shaders[0]);
        return 0;
    }
    for (GLuint s : shaders)
        if (s) glAttachShader(p, s);
    if (!feedback.empty())
        glTransformFeedbackVaryings(p, GLsizei(feedback.size()), feedback.data(),
                                    GL_INTERLEAVED_ATTRIBS);
    glLinkProgram(p);
    for (GLuint s : shaders)
        if (s) glDeleteShader(s);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char buf[4096] = {};
        glGetProgramInfoLog(p, sizeof buf - 1, nullptr, buf);
        *log = std::string("link: ") + buf + "\n--- vertex ---\n" + vs + "\n--- pixel ---\n" + fs;
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

// Values compared between the devices: equal when both are the same infinity or both NaN,
// otherwise within `tolerance` times max(1, |expected|).
inline bool Close(float got, float want, float tolerance) {
    if (std::isnan(want) || std::isnan(got)) return std::isnan(want) && std::isnan(got);
    if (std::isinf(want) || std::isinf(got)) return got == want;
    float scale = std::fabs(want) > 1.0f ? std::fabs(want) : 1.0f;
    return std::fabs(got - want) <= tolerance * scale;
}

} // namespace glrig
