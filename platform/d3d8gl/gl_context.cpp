/*
 * Makes an OpenGL core context with no window. Create looks for libEGL, takes the display shared
 * by the process, makes a context and, where needed, a 1x1 pbuffer, then makes it current and
 * checks the version it got. The object is owned from before its first EGL resource exists, so a
 * return on failure runs the destructor, which frees whatever had been made. The display is
 * guarded by a lock and outlives the contexts.
 */
#include "gl_context.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace bwd3d::gl {
namespace {

// One EGL display serves every context of the process, and eglTerminate would end them all;
// it also unloads the driver, which keeps allocations of its own. So the display is initialised
// by the first context and stays for the life of the process.
std::mutex g_displayLock;
// Set once eglInitialize has succeeded, so a failed first attempt leaves it empty and the next
// caller tries again. Read and written under g_displayLock.
EGLDisplay g_display = EGL_NO_DISPLAY;

// Matches whole names in a space-separated list: "EGL_KHR_image" is not found in
// "EGL_KHR_image_base". A null list has no extensions.
bool HasExtension(const char* list, const char* name) {
    if (!list) return false;
    const size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)); p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

// eglGetError reports on the latest EGL call of the thread and resets the error, so this must run
// before another EGL call.
std::string EglError() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "EGL error 0x%04X", unsigned(eglGetError()));
    return buf;
}

// libepoxy aborts the process when a call finds no libEGL behind it; look first.
bool LibEglPresent() {
    void* lib = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!lib) return false;
    dlclose(lib);
    return true;
}

// Holds the lock throughout, so two threads making their first contexts cannot both initialise the
// display.
EGLDisplay AcquireDisplay(std::string* error) {
    std::lock_guard<std::mutex> lock(g_displayLock);
    if (g_display != EGL_NO_DISPLAY) return g_display;
    // Asked without a display, this gives the client extensions, or null from an EGL that has none
    // to report, which HasExtension takes as an empty list.
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    EGLDisplay display = EGL_NO_DISPLAY;
    // The surfaceless platform needs neither a display server nor a device node's permissions.
    if (HasExtension(client, "EGL_MESA_platform_surfaceless") &&
        HasExtension(client, "EGL_EXT_platform_base"))
        display =
            eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY) {
        *error = "EGL offers no display";
        return EGL_NO_DISPLAY;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        *error = "eglInitialize failed (" + EglError() + ")";
        return EGL_NO_DISPLAY;
    }
    g_display = display;
    return display;
}

// glGetString gives null on an error, and a std::string must not be built from null.
std::string GlString(GLenum name) {
    const GLubyte* s = glGetString(name);
    return s ? reinterpret_cast<const char*>(s) : "";
}

} // namespace

std::unique_ptr<HeadlessContext> HeadlessContext::Create(int major, int minor, std::string* error) {
    std::string scratch;
    // The caller may pass no error string; messages then go to the local one.
    std::string& err = error ? *error : scratch;
    if (!LibEglPresent()) {
        err = "no libEGL.so.1 on this system";
        return nullptr;
    }
    EGLDisplay display = AcquireDisplay(&err);
    if (display == EGL_NO_DISPLAY) return nullptr;
    std::unique_ptr<HeadlessContext> ctx(new HeadlessContext);
    ctx->display_ = display;
    // Call it straight after the EGL call that failed, or the error code in the message belongs to
    // another call.
    auto fail = [&](const std::string& text) {
        err = text + " (" + EglError() + ")";
        return nullptr;
    };

    // The bound API is a state of the thread and starts as OpenGL ES, so this has to come before
    // eglCreateContext.
    if (!eglBindAPI(EGL_OPENGL_API)) return fail("EGL offers no desktop OpenGL");
    const bool surfaceless =
        HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE,
                                    EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint found = 0;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &found) || found < 1)
        return fail("EGL has no OpenGL configuration with pbuffers");
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                     major,
                                     EGL_CONTEXT_MINOR_VERSION,
                                     minor,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
    ctx->context_ = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (ctx->context_ == EGL_NO_CONTEXT) {
        ctx->context_ = nullptr;
        return fail("no OpenGL " + std::to_string(major) + "." + std::to_string(minor) +
                    " core context");
    }
    if (!surfaceless) {
        const EGLint pbufferAttribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        ctx->surface_ = eglCreatePbufferSurface(display, config, pbufferAttribs);
        if (ctx->surface_ == EGL_NO_SURFACE) {
            ctx->surface_ = nullptr;
            return fail("no pbuffer for the context");
        }
    }
    if (!ctx->MakeCurrent()) return fail("eglMakeCurrent failed");
    // epoxy_gl_version packs the version as 10 * major + minor, so 3.3 is 33. It needs the context
    // to be current.
    if (epoxy_gl_version() < major * 10 + minor) {
        // Not an EGL failure, so the message is made without fail and its error code.
        err = "the driver made OpenGL " + GlString(GL_VERSION) + ", not " + std::to_string(major) +
              "." + std::to_string(minor);
        return nullptr;
    }
    ctx->renderer_ = GlString(GL_RENDERER);
    ctx->version_ = GlString(GL_VERSION);
    return ctx;
}

// A context current on this thread is released first, since EGL puts off destroying one that is in
// use. The test of context_ keeps a half-built object, whose null equals EGL_NO_CONTEXT, from
// counting as current.
HeadlessContext::~HeadlessContext() {
    if (eglGetCurrentContext() == context_ && context_)
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface_) eglDestroySurface(display_, surface_);
    if (context_) eglDestroyContext(display_, context_);
}

// Without a pbuffer both surfaces are EGL_NO_SURFACE, which EGL_KHR_surfaceless_context allows.
bool HeadlessContext::MakeCurrent() {
    EGLSurface s = surface_ ? surface_ : EGL_NO_SURFACE;
    return eglMakeCurrent(display_, s, s, context_) == EGL_TRUE;
}

} // namespace bwd3d::gl
