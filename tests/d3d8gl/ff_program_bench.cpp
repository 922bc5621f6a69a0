// What a fixed-function draw costs the GL device before it draws: the key of its vertex program
// and of its cascade from the state (every draw), the cache lookup (every draw), generating a
// program's source (once per key) and the driver's compile and link of a generated pair (once
// per pair), for a lit, fogged, texture-generating state and a four-stage cascade.
#include "device.h"
#include "ff_program.h"
#include "gl_context.h"
#include "gl_program.h"
#include "pipeline.h"
#include "texture_stages.h"
#include "vertex_stage.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

// A software device holding the benchmarked states; the keys are built from its state.
struct Scene {
    // The scene owns these three references, and the destructor gives them back in the opposite
    // order to their creation.
    IDirect3D8* d3d = nullptr;
    IDirect3DDevice8* device = nullptr;
    IDirect3DTexture8* texture = nullptr;
    Scene() {
        d3d = Direct3DCreate8(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 16;
        pp.BackBufferHeight = 16;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        // Nothing here presents a frame, so the window handle is only a non-null number and no
        // window stands behind it.
        pp.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(0x1000));
        pp.Windowed = TRUE;
        d3d->CreateDevice(0, D3DDEVTYPE_REF, pp.hDeviceWindow, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                          &pp, &device);
        IDirect3DDevice8* d = device;
        d->SetRenderState(D3DRS_LIGHTING, TRUE);
        d->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
        // Light types 1, 2 and 3 are point, spot and directional, so the key covers one light of
        // each kind. The cone and range values are set on all three, though only some types read
        // them.
        for (DWORD i = 0; i < 3; ++i) {
            D3DLIGHT8 l{};
            l.Type = D3DLIGHTTYPE(1 + i);
            l.Diffuse = {1, 1, 1, 1};
            l.Direction = {0, -1, 1};
            l.Range = 10;
            l.Attenuation0 = 1;
            l.Theta = 0.3f;
            l.Phi = 0.9f;
            l.Falloff = 2;
            d->SetLight(i, &l);
            d->LightEnable(i, TRUE);
        }
        d->SetRenderState(D3DRS_FOGENABLE, TRUE);
        d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        // No set number is added to the generation flag, so the low bits name set 0. The
        // three-component transform on the same stage puts generation and transform into one key.
        d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
        d->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
        d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture);
        for (DWORD s = 0; s < 4; ++s) {
            d->SetTexture(s, texture);
            // Stages 0 and 2 interpolate and stages 1 and 3 modulate, so neighbouring stages of
            // the cascade differ in their colour operation.
            d->SetTextureStageState(s, D3DTSS_COLOROP, s % 2 ? D3DTOP_MODULATE2X : D3DTOP_LERP);
            d->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            d->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_CURRENT | D3DTA_COMPLEMENT);
            d->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        }
        // In Direct3D 8 an FVF code passed as the vertex shader handle selects the fixed-function
        // pipeline.
        d->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    }
    ~Scene() {
        // Direct3D holds a reference to a bound texture, so the stages let go of it before the
        // scene releases its own.
        for (DWORD s = 0; s < 4; ++s)
            device->SetTexture(s, nullptr);
        texture->Release();
        device->Release();
        d3d->Release();
    }
    const bwd3d::Device& Device() const { return *static_cast<bwd3d::Device*>(device); }
    // The draw is empty (no vertices, count 0) because only the state matters to the key. Building
    // the setup is part of what a caller measures, along with making the key from it.
    bwd3d::gl::FfVertexKey VertexKey() const {
        bwd3d::DrawCall call;
        bwd3d::VertexSetup setup;
        std::string error;
        bwd3d::BuildVertexSetup(Device(), call, 0, 0, &setup, &error);
        return bwd3d::gl::MakeFfVertexKey(setup, Device().State());
    }
    bwd3d::gl::CascadeKey CascadeKey() const {
        const bwd3d::DeviceState& st = Device().State();
        return bwd3d::gl::MakeCascadeKey(bwd3d::BuildCascade(st), st);
    }
};

// Built on the first call and shared by every benchmark. Callers fetch it before their timed loop,
// so creating the device is not measured.
Scene& TheScene() {
    static Scene scene;
    return scene;
}

void BM_FfVertexKey(benchmark::State& state) {
    const Scene& s = TheScene();
    for (auto _ : state) {
        const bwd3d::gl::FfVertexKey k = s.VertexKey();
        // Letting the key's address escape keeps the compiler from dropping the computation as
        // unused.
        benchmark::DoNotOptimize(&k);
    }
}
BENCHMARK(BM_FfVertexKey);

void BM_CascadeKey(benchmark::State& state) {
    const Scene& s = TheScene();
    for (auto _ : state) {
        const bwd3d::gl::CascadeKey k = s.CascadeKey();
        benchmark::DoNotOptimize(&k);
    }
}
BENCHMARK(BM_CascadeKey);

// The cache is empty at the start of each run, so the first pass generates both sources. Later
// passes look up the same two keys, and over many iterations the hits dominate the average.
void BM_FfCacheHits(benchmark::State& state) {
    const Scene& s = TheScene();
    const bwd3d::gl::FfVertexKey vk = s.VertexKey();
    const bwd3d::gl::CascadeKey ck = s.CascadeKey();
    bwd3d::gl::FfSourceCache cache;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.Vertex(vk).data());
        benchmark::DoNotOptimize(cache.Cascade(ck).data());
    }
}
BENCHMARK(BM_FfCacheHits);

void BM_GenerateFfVertex(benchmark::State& state) {
    const bwd3d::gl::FfVertexKey k = TheScene().VertexKey();
    for (auto _ : state) {
        const std::string source = bwd3d::gl::GenerateFixedFunctionVertexGlsl(k);
        benchmark::DoNotOptimize(source.data());
    }
}
BENCHMARK(BM_GenerateFfVertex);

void BM_GenerateCascade(benchmark::State& state) {
    const bwd3d::gl::CascadeKey k = TheScene().CascadeKey();
    for (auto _ : state) {
        const std::string source = bwd3d::gl::GenerateCascadeGlsl(k);
        benchmark::DoNotOptimize(source.data());
    }
}
BENCHMARK(BM_GenerateCascade);

// The driver's part: compiling and linking the generated pair (where a context can be made).
void BM_LinkFfPair(benchmark::State& state) {
    std::string error;
    // Static, because the library may call this function several times while it settles on an
    // iteration count, and one context serves all the calls.
    static std::unique_ptr<bwd3d::gl::HeadlessContext> ctx =
        bwd3d::gl::HeadlessContext::Create(3, 3, &error);
    if (!ctx) {
        state.SkipWithError(("no OpenGL 3.3 context: " + error).c_str());
        return;
    }
    // Both sources are generated before the loop, so that only the driver's work is timed.
    const std::string vs = bwd3d::gl::GenerateFixedFunctionVertexGlsl(TheScene().VertexKey());
    const std::string ps = bwd3d::gl::GenerateCascadeGlsl(TheScene().CascadeKey());
    for (auto _ : state) {
        std::string log;
        // The program is a local of the loop body, so its destruction at the end of each pass
        // counts towards the time as well.
        auto program = bwd3d::gl::GlslProgram::Link(vs, ps, &log);
        if (!program) {
            state.SkipWithError(log.c_str());
            return;
        }
    }
}
BENCHMARK(BM_LinkFfPair)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
