// The special paths of the device against its plain path: every row of the table draws a scene
// that takes one of them, once with every special path on and once with all of them off, and
// the pictures must be the same bytes. Each row also checks that the path it is named after was
// taken, so that a change to a path's preconditions cannot leave the row testing nothing.
#include "d3d8_fixture.h"

#include "cpu_features.h"
#include "draw_path.h"
#include "pipeline.h"

#include <functional>
#include <string>

namespace {

using bwd3d::BandWalk;
using bwd3d::BlockShade;
using bwtest::DeviceFixture;
using bwtest::DeviceOptions;

// Renders small scenes from one shared table and compares whole back buffers bit for bit. Render
// builds a new device for each picture, sets its path mask, lets the row draw, then returns the
// pixels together with the device's path counters. The tests vary one thing at a time around that:
// the path mask, the thread count or the kernel instruction set. Device state therefore does not
// carry over from one picture to the next, but the kernel choice lives outside the device and has
// to be put back by the test that changes it.
constexpr UINT kSize = 64;

bwd3d::Device* Dev(DeviceFixture& f) {
    // The fixture exposes the public interface; the path mask and the counters need the concrete
    // device type behind it.
    return static_cast<bwd3d::Device*>(f.device);
}

// A texture with texels that differ from their neighbours in every channel.
IDirect3DTexture8* Pattern(DeviceFixture& f) {
    std::vector<uint32_t> texels(16 * 16);
    // A fixed seed makes each call produce the same texels, which the comparison between
    // separately built devices depends on. The unsigned arithmetic wraps modulo 2^32.
    uint32_t seed = 7;
    for (uint32_t& t : texels)
        t = seed = seed * 1664525u + 1013904223u;
    return f.MakeTexture(16, 16, texels);
}

// A render-target texture cleared to `clear` with a white mark: a source the device knows one
// value of outside a few blocks.
IDirect3DTexture8* KnownSource(DeviceFixture& f, uint32_t clear) {
    IDirect3DTexture8* t = nullptr;
    EXPECT_EQ(f.device->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                      D3DPOOL_DEFAULT, &t),
              D3D_OK);
    // The fixture's list takes the reference, so the rows use the returned texture without
    // releasing it.
    f.owned.push_back(t);
    IDirect3DSurface8* level = nullptr;
    t->GetSurfaceLevel(0, &level);
    f.device->SetRenderTarget(level, nullptr);
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.f, 0);
    f.UseDiffuse();
    // Depth testing is still off when this returns, as is the diffuse stage setup. A row that
    // wants something else must set it after calling this.
    f.device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    f.Quad(20, 22, 27, 26, 0xffffffff);
    IDirect3DSurface8* depth = nullptr;
    f.device->GetDepthStencilSurface(&depth);
    f.device->SetRenderTarget(f.backBuffer, depth);
    if (depth) depth->Release();
    // Gives back the reference GetSurfaceLevel added; the texture keeps its own level alive.
    level->Release();
    return t;
}

// Sets magnification and minification alike, so the filter does not depend on the scale a quad is
// drawn at. The mip filter is left as it was.
void Filter(IDirect3DDevice8* d, DWORD stage, DWORD filter) {
    d->SetTextureStageState(stage, D3DTSS_MAGFILTER, filter);
    d->SetTextureStageState(stage, D3DTSS_MINFILTER, filter);
}

// Multiplies texture colour by diffuse colour but takes alpha from the texture alone, so the 0x80
// vertex alpha in GouraudQuads has no effect on the result's alpha.
void Modulate(IDirect3DDevice8* d) {
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
}

// Two quads in colours that vary across them, the second over half of the first.
void GouraudQuads(DeviceFixture& f, float z0, float z1) {
    // Positions are already in screen space, so no transform applies. The edges are slightly
    // slanted and the last corner has alpha 0x80, which makes alpha vary across the shape as well
    // as colour.
    const bwtest::RhwVertex a[4] = {{2, 3, z0, 1, 0xffff0000, 0.f, 0.f},
                                    {61, 5, z0, 1, 0xff00ff00, 1.f, 0.f},
                                    {58, 60, z0, 1, 0xff0000ff, 1.f, 1.f},
                                    {4, 57, z0, 1, 0x80ffffff, 0.f, 1.f}};
    // Lies mostly over the first shape, but its lowest corner, at y = 62, reaches past that
    // shape's bottom edge. Its pixels therefore meet both drawn and cleared background. Under a
    // less-or-equal depth test, z1 at or below z0 lets it win where they overlap.
    const bwtest::RhwVertex b[3] = {{10, 40, z1, 1, 0xff20c040, 0.1f, 0.9f},
                                    {50, 12, z1, 1, 0xffc02040, 0.9f, 0.2f},
                                    {44, 62, z1, 1, 0xff4020c0, 0.6f, 1.f}};
    f.device->SetVertexShader(bwtest::kRhwFvf);
    // A failed ASSERT leaves this helper only; the calling row carries on.
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, a, sizeof a[0]), D3D_OK);
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, b, sizeof b[0]), D3D_OK);
}

DWORD Dst(DWORD type, DWORD reg) {
    // Bit 31 marks a parameter token and the four bits from 16 up are the full write mask, so
    // temporary register 0 gives 0x800F0000.
    return 0x80000000u | type | (0xfu << 16) | reg;
}
DWORD Src(DWORD type, DWORD reg) {
    // The source form puts the identity swizzle where a destination has its write mask; temporary
    // register 0 gives 0x80E40000.
    return 0x80000000u | type | D3DVS_NOSWIZZLE | reg;
}

// One scene of the table. The draw function gets a freshly cleared device and may leave any state
// behind, since the device is not reused. The check is a plain function pointer, which is why the
// predicates below are templates and free functions instead of capturing lambdas.
struct Row {
    const char* name;
    std::function<void(DeviceFixture&)> draw;
    // What the row must exercise with the special paths on.
    bool (*took)(const bwd3d::PathUse&);
};

// Instantiated once per walk, giving each a function with the signature Row::took expects. It asks
// for at least one use, so other draws in the row, such as those preparing a source, may go
// another way.
template <BandWalk W> bool Walked(const bwd3d::PathUse& u) {
    return u.walk[size_t(W)] > 0;
}
// The same test on the shading counters, which are kept apart from the walk counters: a row can
// name how blocks were shaded without fixing how they were visited.
template <BlockShade S> bool Shaded(const bwd3d::PathUse& u) {
    return u.shade[size_t(S)] > 0;
}
bool IntegerWalk(const bwd3d::PathUse& u) {
    // Either counter satisfies the check, because a draw may be counted as a diffuse write
    // instead: 0 integer walks and 3 diffuse writes still pass.
    return u.walk[size_t(BandWalk::Integer)] + u.walk[size_t(BandWalk::DiffuseWrite)] > 0;
}
// The Gouraud pass written whole where the eight-lane kernels run, the integer walk elsewhere.
bool GouraudWrites(const bwd3d::PathUse& u) {
    // Asks for the kernels in use now, not for what the processor supports, so the expectation
    // follows a forced instruction set.
    if (bwd3d::KernelIsa() != bwd3d::VectorIsa::Avx2) return IntegerWalk(u);
    return u.walk[size_t(BandWalk::DiffuseWrite)] > 0;
}
bool KnownLevels(const bwd3d::PathUse& u) {
    return u.knownLevels > 0;
}

const std::vector<Row>& Rows() {
    // Built on the first call and shared by the tests. The lambdas capture nothing, so drawing a
    // row repeatedly gives the same scene each time.
    static const std::vector<Row> rows = {
        {"point texture, no tests",
         [](DeviceFixture& f) {
             f.device->SetTexture(0, Pattern(f));
             f.UseTexture();
             Filter(f.device, 0, D3DTEXF_POINT);
             f.device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
             // The texture coordinates run past 1, so addressing outside the texture is covered as
             // well.
             f.Quad(3, 1, 60, 62, 0xffffffff, 0.5f, 0.f, 0.f, 2.f, 1.5f);
         },
         IntegerWalk},
        {"point texture, depth tested",
         [](DeviceFixture& f) {
             f.device->SetTexture(0, Pattern(f));
             f.UseTexture();
             Filter(f.device, 0, D3DTEXF_POINT);
             // The second shape is nearer, 0.3 against 0.6, so it replaces the first where they
             // overlap.
             GouraudQuads(f, 0.6f, 0.3f);
         },
         IntegerWalk},
        {"point texture, blended",
         [](DeviceFixture& f) {
             f.device->SetTexture(0, Pattern(f));
             f.UseTexture();
             Filter(f.device, 0, D3DTEXF_POINT);
             f.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
             f.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
             f.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
             // Both shapes share one depth, and the second is blended over what the first left.
             GouraudQuads(f, 0.5f, 0.5f);
         },
         Shaded<BlockShade::Integer>},
        {"gouraud, opaque",
         [](DeviceFixture& f) {
             f.device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
             GouraudQuads(f, 0.5f, 0.5f);
         },
         IntegerWalk},
        // The demo's globes: the diffuse colour selected, the alpha left to the texture of a
        // stage with none bound, over a depth test and on its own.
        {"gouraud, alpha of an unbound stage, depth tested",
         [](DeviceFixture& f) {
             // At stage 0 there is no earlier stage, so the current colour is the diffuse colour.
             f.device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_CURRENT);
             f.device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
             GouraudQuads(f, 0.5f, 0.25f);
         },
         GouraudWrites},
        {"gouraud, alpha of an unbound stage",
         [](DeviceFixture& f) {
             f.device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
             f.device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
             GouraudQuads(f, 0.5f, 0.5f);
         },
         GouraudWrites},
        {"known source added",
         [](DeviceFixture& f) {
             // Comes first because it switches the render target and leaves its own state; the
             // clear and the draws after it go to the back buffer.
             IDirect3DTexture8* source = KnownSource(f, 0xff000000);
             f.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff303030, 1.f, 0);
             GouraudQuads(f, 0.5f, 0.5f);
             f.device->SetTexture(0, source);
             f.UseTexture();
             Filter(f.device, 0, D3DTEXF_POINT);
             f.device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
             f.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
             f.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
             // Adding black leaves the destination's colour alone, 0x30 + 0 = 0x30, while the
             // white mark saturates it, 0x30 + 0xff giving 0xff. A path that skips the black area
             // must still draw the mark.
             f.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
             f.Quad(0, 0, 64, 64, 0xffffffff);
         },
         Shaded<BlockShade::IntegerKnownSource>},
        {"known source, linear",
         [](DeviceFixture& f) {
             IDirect3DTexture8* source = KnownSource(f, 0xff204060);
             f.device->SetTexture(0, source);
             f.UseTexture();
             // Filtering between equal texels gives that same value back, so a sample is
             // predictable unless its footprint touches the mark.
             Filter(f.device, 0, D3DTEXF_LINEAR);
             f.device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
             f.Quad(0, 0, 64, 64, 0xffffffff, 0.5f, 0.1f, 0.05f, 0.9f, 1.1f);
             // Squeezes the whole source into a smaller rectangle, so the mark lands elsewhere and
             // at another scale than in the quad before.
             f.Quad(5, 30, 40, 50, 0xffffffff, 0.5f, 0.f, 0.f, 1.f, 1.f);
         },
         Walked<BandWalk::Spans>},
        {"program over a known and an unknown source",
         [](DeviceFixture& f) {
             IDirect3DTexture8* source = KnownSource(f, 0x00000000);
             // Samples both stages and multiplies them. Where the first source is known to be 0
             // the product is 0 whatever the pattern holds; inside the white mark the pattern
             // comes through unchanged.
             const std::vector<DWORD> ps = {
                 D3DPS_VERSION(1, 1),    D3DSIO_TEX, Dst(D3DSPR_TEXTURE, 0), D3DSIO_TEX,
                 Dst(D3DSPR_TEXTURE, 1), D3DSIO_MUL, Dst(D3DSPR_TEMP, 0),    Src(D3DSPR_TEXTURE, 0),
                 Src(D3DSPR_TEXTURE, 1), D3DPS_END()};
             DWORD handle = 0;
             ASSERT_EQ(f.device->CreatePixelShader(ps.data(), &handle), D3D_OK);
             f.device->SetPixelShader(handle);
             f.device->SetTexture(0, source);
             f.device->SetTexture(1, Pattern(f));
             Filter(f.device, 0, D3DTEXF_LINEAR);
             Filter(f.device, 1, D3DTEXF_LINEAR);
             f.device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
             f.Quad(0, 0, 64, 64, 0xffffffff);
             // Handle 0 selects the fixed-function stages again.
             f.device->SetPixelShader(0);
             f.device->SetTexture(1, nullptr);
         },
         Shaded<BlockShade::KnownPartial>},
        {"opaque linear draws, depth tested",
         [](DeviceFixture& f) {
             f.device->SetTexture(0, Pattern(f));
             Modulate(f.device);
             Filter(f.device, 0, D3DTEXF_LINEAR);
             // These two calls mix passing and failing depths. The first leaves 0.4 where its
             // shapes overlap, as 0.7 fails there; in the second, 0.6 fails against 0.4 and then
             // 0.2 passes.
             GouraudQuads(f, 0.4f, 0.7f);
             GouraudQuads(f, 0.6f, 0.2f);
         },
         Walked<BandWalk::Merged>},
        {"linear modulate over a known source",
         [](DeviceFixture& f) {
             IDirect3DTexture8* source = KnownSource(f, 0xff8040c0);
             f.device->SetTexture(0, source);
             Modulate(f.device);
             Filter(f.device, 0, D3DTEXF_LINEAR);
             // The source's alpha is 0xff both in the cleared area and in the mark, and Modulate
             // takes alpha from the texture, so this blend comes down to the modulated colour
             // itself.
             f.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
             f.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
             f.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
             GouraudQuads(f, 0.5f, 0.5f);
         },
         KnownLevels},
    };
    return rows;
}

std::vector<uint32_t> Render(const Row& row, uint32_t paths, int threads, bwd3d::PathUse* use) {
    DeviceFixture f(DeviceOptions{kSize, kSize, D3DFMT_A8R8G8B8, D3DFMT_D24S8, true, threads});
    // Set before the clear, because recorded clears are among the paths the mask switches.
    Dev(f)->SetSpecialPaths(paths);
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff102030, 1.f, 0);
    row.draw(f);
    // The pixels are read before the counters: they can be right only once the draws have been
    // carried out, so the counters then cover those draws.
    std::vector<uint32_t> pixels = f.Pixels(f.backBuffer);
    *use = bwd3d::DrawPathUse(*Dev(f));
    return pixels;
}

TEST(D3d8SpecialPaths, EveryRowGivesThePlainPathsPicture) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        bwd3d::PathUse on, off;
        // Both pictures use two threads, so the path mask is the one difference between them.
        const std::vector<uint32_t> special = Render(row, bwd3d::kAllSpecialPaths, 2, &on);
        const std::vector<uint32_t> plain = Render(row, 0, 2, &off);
        // Equal pictures prove nothing about a path that did not run, hence this check on the
        // counters.
        EXPECT_TRUE(row.took(on)) << "the row no longer takes the path it is for";
        // With every special path off, every draw walks block by block in floats.
        uint64_t draws = 0;
        for (uint64_t n : off.walk)
            draws += n;
        // Without a draw the equalities below would hold as 0 == 0.
        EXPECT_GT(draws, 0u);
        // The sum covers all walks, so equality here means that each of the others counted zero.
        EXPECT_EQ(off.walk[size_t(BandWalk::Blocks)], draws);
        EXPECT_EQ(off.shade[size_t(BlockShade::Float)], draws);
        EXPECT_EQ(off.knownLevels, 0u);
        // Stops the test on a mismatch, since the loop below indexes both pictures by the size of
        // one.
        ASSERT_EQ(special.size(), plain.size());
        size_t differ = 0, first = 0;
        for (size_t i = 0; i < plain.size(); ++i)
            if (special[i] != plain[i] && differ++ == 0) first = i;
        // Turns the first differing index back into a pixel position: with rows of 64, index 130
        // is (2, 2).
        EXPECT_EQ(differ, 0u) << "first at (" << first % kSize << ", " << first / kSize
                              << "): " << std::hex << special[first] << " against " << plain[first];
    }
}

// The rows again, one special path off at a time and at several thread counts: a path's
// picture does not depend on which others run beside it, nor on the threads.
TEST(D3d8SpecialPaths, EachPathOffAndEveryThreadCountGiveTheSamePicture) {
    // Each entry is a single bit, so clearing it from the full mask turns off exactly one path.
    const uint32_t singles[] = {
        bwd3d::PathBit(bwd3d::SpecialPath::Integer),
        bwd3d::PathBit(bwd3d::SpecialPath::KnownSource),
        bwd3d::PathBit(bwd3d::SpecialPath::KnownInputs),
        bwd3d::PathBit(bwd3d::SpecialPath::MergedBlocks),
        bwd3d::PathBit(bwd3d::SpecialPath::KnownLevels),
        bwd3d::PathBit(bwd3d::SpecialPath::RecordedClears),
    };
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        bwd3d::PathUse use;
        // The reference picture: no special paths and one thread. The counters passed along are
        // ignored here, as the test above already checks them.
        const std::vector<uint32_t> plain = Render(row, 0, 1, &use);
        for (uint32_t off : singles)
            EXPECT_EQ(Render(row, bwd3d::kAllSpecialPaths & ~off, 3, &use), plain)
                << "with path bit " << off << " off";
        // The full mask again, from a single thread up to 15, a count that does not divide the 64
        // rows evenly.
        for (int threads : {1, 4, 15})
            EXPECT_EQ(Render(row, bwd3d::kAllSpecialPaths, threads, &use), plain)
                << threads << " threads";
    }
}

// The rows on the four-lane SSE2 kernels and on the eight-lane AVX2 ones (where the processor
// has them): the same bytes.
TEST(D3d8SpecialPaths, SseAndAvxKernelsGiveTheSamePicture) {
    // Tests the processor, not the current choice of kernels: forcing the eight-lane ones needs
    // hardware that can execute them.
    if (bwd3d::ProcessorIsa() != bwd3d::VectorIsa::Avx2)
        GTEST_SKIP() << "this processor has no AVX2";
    // Remembered because the forced choice outlasts this test and would change which kernels later
    // tests run.
    const bwd3d::VectorIsa before = bwd3d::KernelIsa();
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        bwd3d::PathUse use;
        bwd3d::ForceKernelIsa(bwd3d::VectorIsa::Sse2);
        // Confirms that the switch took effect; otherwise both pictures could come from the same
        // kernels and agree trivially.
        EXPECT_EQ(bwd3d::KernelIsa(), bwd3d::VectorIsa::Sse2);
        const std::vector<uint32_t> sse = Render(row, bwd3d::kAllSpecialPaths, 2, &use);
        bwd3d::ForceKernelIsa(bwd3d::VectorIsa::Avx2);
        EXPECT_EQ(bwd3d::KernelIsa(), bwd3d::VectorIsa::Avx2);
        const std::vector<uint32_t> avx = Render(row, bwd3d::kAllSpecialPaths, 2, &use);
        EXPECT_EQ(sse, avx);
    }
    // Reached even after a mismatch, because the checks in the loop are EXPECTs, which record a
    // failure and go on.
    bwd3d::ForceKernelIsa(before);
}

} // namespace
