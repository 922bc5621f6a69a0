// The headless context: made where the driver can, refused with a message (never an abort)
// where it cannot, and independent of the other contexts of the process.
#include "gl_context.h"
#include "gl_rig.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using bwd3d::gl::HeadlessContext;

// Clears a small float target to `value` and reads one pixel back.
float ClearAndRead(float value) {
    GLuint tex, fbo;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 2, 2, 0, GL_RGBA, GL_FLOAT, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glClearColor(value, value, value, value);
    glClear(GL_COLOR_BUFFER_BIT);
    float px[4] = {-1, -1, -1, -1};
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_FLOAT, px);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
    return px[0];
}

TEST(HeadlessContext, MakesACoreContextThatDraws) {
    glrig::DrawOnTheCallingThread();
    std::string error;
    auto ctx = HeadlessContext::Create(3, 3, &error);
    if (!ctx) GTEST_SKIP() << "no OpenGL 3.3 context can be made here: " << error;
    EXPECT_GE(epoxy_gl_version(), 33) << ctx->Version();
    EXPECT_FALSE(ctx->Renderer().empty());
    GLint mask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    EXPECT_TRUE(mask & GL_CONTEXT_CORE_PROFILE_BIT);
    EXPECT_EQ(ClearAndRead(0.375f), 0.375f);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(HeadlessContext, RefusesAVersionNoDriverHasWithAMessage) {
    glrig::DrawOnTheCallingThread();
    std::string error;
    auto ctx = HeadlessContext::Create(9, 9, &error);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(HeadlessContext, ReleasingOneContextLeavesAnotherWorking) {
    glrig::DrawOnTheCallingThread();
    std::string error;
    auto first = HeadlessContext::Create(3, 3, &error);
    if (!first) GTEST_SKIP() << "no OpenGL 3.3 context can be made here: " << error;
    {
        auto second = HeadlessContext::Create(3, 3, &error);
        ASSERT_NE(second, nullptr) << error;
        EXPECT_EQ(ClearAndRead(0.25f), 0.25f);
        // A refused context in between must not take the shared display down either.
        EXPECT_EQ(HeadlessContext::Create(9, 9, &error), nullptr);
    }
    ASSERT_TRUE(first->MakeCurrent());
    EXPECT_EQ(ClearAndRead(0.75f), 0.75f);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
