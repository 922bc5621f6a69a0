// The frame allocates nothing: every allocation through operator new is counted while frames
// render with no, one and ten flying shots.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "SceneHarness.h"
#include "mmsystem.h"
#include "scene/Effect.h"
#include "scene/Shots.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
} // namespace

// Under AddressSanitizer the sanitizer's own operator new must stay in place.
#if defined(__SANITIZE_ADDRESS__)
#define BW_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BW_SANITIZED 1
#endif
#endif
#ifndef BW_SANITIZED
#define BW_COUNT_ALLOCATIONS 1
#endif

#ifdef BW_COUNT_ALLOCATIONS
void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
// The replacements pair malloc with free throughout; GCC cannot see that through the calls.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
#endif

namespace {

TEST(FrameAllocation, RenderingFramesAllocatesNothing) {
#ifndef BW_COUNT_ALLOCATIONS
    GTEST_SKIP() << "the sanitizer owns operator new in this build";
#endif
    REQUIRE_SCENE();
    // Warm up: the first frames may size what the device keeps for the rest of the run.
    for (int i = 0; i < 5; ++i)
        SceneHarness::RenderOneFrame();
    for (int shots : {0, 1, 10}) {
        g_shots.ResetAll();
        for (int i = 0; i < shots; ++i)
            g_shots.Fire(D3DXVECTOR4(-2.0f + 0.45f * i, 0.5f, 0.3f * i - 1.0f, 0),
                         D3DXVECTOR4(0, 0, 0, 0));
        SceneHarness::RenderOneFrame();
        g_allocations = 0;
        g_counting = true;
        for (int frame = 0; frame < 100; ++frame) {
            g_lastAutoShotTime = timeGetTime(); // keep the shot count fixed
            SceneHarness::RenderOneFrame();
        }
        g_counting = false;
        EXPECT_EQ(g_allocations.load(), 0) << shots << " flying shots, 100 frames";
    }
}

} // namespace
