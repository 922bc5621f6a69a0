// An OpenGL core context without a window, through EGL: surfaceless where the driver offers it
// (Mesa's surfaceless platform, EGL_KHR_surfaceless_context), a 1x1 pbuffer otherwise. Where no
// context of the version asked for can be made (no libEGL, no driver, too old a driver) creation
// returns null with a message; it never aborts. A surfaceless context has no default
// framebuffer: everything is drawn into framebuffer objects.
#pragma once

#include <memory>
#include <string>

namespace bwd3d::gl {

class HeadlessContext {
  public:
    // A context of at least `major`.`minor`, core profile, current on the calling thread.
    static std::unique_ptr<HeadlessContext> Create(int major, int minor, std::string* error);
    ~HeadlessContext();
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;

    // Makes the context current on the calling thread (it is current on the creating one).
    bool MakeCurrent();
    // GL_RENDERER and GL_VERSION, for messages.
    const std::string& Renderer() const { return renderer_; }
    const std::string& Version() const { return version_; }
    // True on the surfaceless path, false when drawing goes to a pbuffer.
    bool Surfaceless() const { return surface_ == nullptr; }

  private:
    HeadlessContext() = default;
    void* display_ = nullptr;
    void* context_ = nullptr;
    void* surface_ = nullptr;
    std::string renderer_, version_;
};

} // namespace bwd3d::gl
