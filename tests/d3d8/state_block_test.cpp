// State blocks: a captured block puts its states back on Apply, a recorded block holds only
// the states set while recording (which do not reach the device meanwhile), Capture refreshes
// what a block holds, the pixel and vertex blocks hold their own halves, and misuse is refused.
#include "d3d8_fixture.h"

#include <cstring>

using bwtest::DeviceFixture;

namespace {

// Checks state blocks from outside, through the device's setters and getters and, in one test, the
// drawn pixels. The tests share a pattern: set states, make a block and keep its token, overwrite
// the same states, apply the token and read back which values returned. A state that still shows
// the overwriting value was not in the block. The token is what Apply, Capture and Delete work on,
// so it must come from a successful Create or End call and is refused once deleted. Each test
// builds its own device, so no state carries over from one to the next.
DWORD Rs(IDirect3DDevice8* d, D3DRENDERSTATETYPE s) {
    DWORD v = 0;
    d->GetRenderState(s, &v);
    return v;
}
DWORD Tss(IDirect3DDevice8* d, DWORD stage, D3DTEXTURESTAGESTATETYPE s) {
    DWORD v = 0;
    d->GetTextureStageState(stage, s, &v);
    return v;
}
// The factor doubles as a marker: a matrix read back can be told apart by _11 alone, 2 for the
// captured one and 3 for the one set later.
D3DMATRIX Scale(float k) {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = k;
    m._44 = 1.f;
    return m;
}

// Each state gets one value before the block is made and a different one after it, so a state the
// block missed shows up as the second value.
TEST(D3d8StateBlocks, CapturedAllBlockPutsEveryStateBack) {
    DeviceFixture f;
    IDirect3D8* d3d = f.d3d;
    (void)d3d;
    IDirect3DDevice8* d = f.device;
    IDirect3DTexture8* t0 = f.MakeTexture(1, 1, {0xff112233});
    IDirect3DTexture8* t1 = f.MakeTexture(1, 1, {0xff445566});
    d->SetRenderState(D3DRS_TEXTUREFACTOR, 0x11111111);
    d->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_ADD);
    d->SetTexture(3, t0);
    const D3DMATRIX view = Scale(2.f);
    d->SetTransform(D3DTS_VIEW, &view);
    D3DMATERIAL8 mat{};
    mat.Power = 5.f;
    d->SetMaterial(&mat);
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_POINT;
    light.Range = 3.f;
    d->SetLight(2, &light);
    d->LightEnable(2, TRUE);
    const float c[4] = {1, 2, 3, 4};
    d->SetVertexShaderConstant(7, c, 1);
    D3DVIEWPORT8 vp{1, 2, 8, 8, 0.f, 0.5f};
    d->SetViewport(&vp);

    DWORD token = 0;
    ASSERT_EQ(d->CreateStateBlock(D3DSBT_ALL, &token), D3D_OK);
    // Zero must stay free to mean no block; the misuse test expects Apply to refuse it.
    ASSERT_NE(token, 0u);

    d->SetRenderState(D3DRS_TEXTUREFACTOR, 0x22222222);
    d->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_SUBTRACT);
    d->SetTexture(3, t1);
    const D3DMATRIX other = Scale(3.f);
    d->SetTransform(D3DTS_VIEW, &other);
    // mat and light are reused with one field changed, so Power and Range are the fields that tell
    // the two versions apart: 5 against 9, and 3 against 7.
    mat.Power = 9.f;
    d->SetMaterial(&mat);
    light.Range = 7.f;
    d->SetLight(2, &light);
    d->LightEnable(2, FALSE);
    const float c2[4] = {5, 6, 7, 8};
    d->SetVertexShaderConstant(7, c2, 1);
    D3DVIEWPORT8 vp2{0, 0, 16, 16, 0.f, 1.f};
    d->SetViewport(&vp2);

    ASSERT_EQ(d->ApplyStateBlock(token), D3D_OK);
    EXPECT_EQ(Rs(d, D3DRS_TEXTUREFACTOR), 0x11111111u);
    EXPECT_EQ(Tss(d, 2, D3DTSS_COLOROP), DWORD(D3DTOP_ADD));
    IDirect3DBaseTexture8* bound = nullptr;
    d->GetTexture(3, &bound);
    EXPECT_EQ(bound, static_cast<IDirect3DBaseTexture8*>(t0));
    // GetTexture hands out a reference of its own, which has to be given back or the texture
    // outlives the test.
    if (bound) bound->Release();
    D3DMATRIX m{};
    d->GetTransform(D3DTS_VIEW, &m);
    EXPECT_EQ(m._11, 2.f);
    // mat still holds 9 here, so a get that wrote nothing would fail the check instead of passing
    // on an old value.
    d->GetMaterial(&mat);
    EXPECT_EQ(mat.Power, 5.f);
    D3DLIGHT8 l{};
    d->GetLight(2, &l);
    EXPECT_EQ(l.Range, 3.f);
    BOOL on = FALSE;
    d->GetLightEnable(2, &on);
    EXPECT_TRUE(on);
    float got[4];
    d->GetVertexShaderConstant(7, got, 1);
    EXPECT_EQ(std::memcmp(got, c, sizeof c), 0);
    D3DVIEWPORT8 back{};
    d->GetViewport(&back);
    // X and MaxZ differ between the two viewports (1 against 0, 0.5 against 1), so either one
    // shows which viewport is set.
    EXPECT_EQ(back.X, 1u);
    EXPECT_EQ(back.MaxZ, 0.5f);
    EXPECT_EQ(d->DeleteStateBlock(token), D3D_OK);
    EXPECT_EQ(d->ApplyStateBlock(token), D3DERR_INVALIDCALL);
}

TEST(D3d8StateBlocks, RecordedBlockHoldsWhatWasSetAndOnlyThat) {
    DeviceFixture f;
    IDirect3DDevice8* d = f.device;
    // Both states get a known value before recording starts. ALPHAREF is then recorded and
    // FOGCOLOR is left alone, which makes it the witness for what the block must not touch.
    d->SetRenderState(D3DRS_ALPHAREF, 10);
    d->SetRenderState(D3DRS_FOGCOLOR, 0x00abcdef);
    ASSERT_EQ(d->BeginStateBlock(), D3D_OK);
    // A nested Begin fails without ending the recording in progress: the sets below still land in
    // the block and End still succeeds.
    EXPECT_EQ(d->BeginStateBlock(), D3DERR_INVALIDCALL);
    d->SetRenderState(D3DRS_ALPHAREF, 20);
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_ADD);
    // Recording does not change the device.
    EXPECT_EQ(Rs(d, D3DRS_ALPHAREF), 10u);
    // DISABLE is the default alpha operation of stage 1, so reading it shows that the recorded ADD
    // has not reached the device.
    EXPECT_EQ(Tss(d, 1, D3DTSS_ALPHAOP), DWORD(D3DTOP_DISABLE));
    DWORD token = 0;
    ASSERT_EQ(d->EndStateBlock(&token), D3D_OK);
    // The failed End is given the live token, which must come through unchanged because the Apply
    // below uses it.
    EXPECT_EQ(d->EndStateBlock(&token), D3DERR_INVALIDCALL);

    d->SetRenderState(D3DRS_FOGCOLOR, 0x00123456);
    ASSERT_EQ(d->ApplyStateBlock(token), D3D_OK);
    EXPECT_EQ(Rs(d, D3DRS_ALPHAREF), 20u);
    EXPECT_EQ(Tss(d, 1, D3DTSS_ALPHAOP), DWORD(D3DTOP_ADD));
    EXPECT_EQ(Rs(d, D3DRS_FOGCOLOR), 0x00123456u); // not in the block

    // Capture refreshes only the block's own states.
    d->SetRenderState(D3DRS_ALPHAREF, 30);
    // ALPHAREF in the block goes from the recorded 20 to the device's current 30. The later 40 is
    // overwritten by Apply, while FOGCOLOR keeps its newest value because Capture does not add
    // states to the block.
    ASSERT_EQ(d->CaptureStateBlock(token), D3D_OK);
    d->SetRenderState(D3DRS_ALPHAREF, 40);
    d->SetRenderState(D3DRS_FOGCOLOR, 0x00654321);
    d->ApplyStateBlock(token);
    EXPECT_EQ(Rs(d, D3DRS_ALPHAREF), 30u);
    EXPECT_EQ(Rs(d, D3DRS_FOGCOLOR), 0x00654321u);
}

TEST(D3d8StateBlocks, PixelAndVertexBlocksHoldTheirHalves) {
    // A true flag means the block must bring that state back. TEXCOORDINDEX is true in all three
    // rows because it belongs to both the pixel and the vertex half.
    struct Case {
        D3DSTATEBLOCKTYPE type;
        bool blend, lighting, colorOp, texCoordIndex;
    } cases[] = {
        {D3DSBT_PIXELSTATE, true, false, true, true},
        {D3DSBT_VERTEXSTATE, false, true, false, true},
        {D3DSBT_ALL, true, true, true, true},
    };
    for (const Case& c : cases) {
        DeviceFixture f;
        IDirect3DDevice8* d = f.device;
        IDirect3DTexture8* t = f.MakeTexture(1, 1, {0xffffffff});
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        d->SetRenderState(D3DRS_LIGHTING, TRUE);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
        d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 3);
        DWORD token = 0;
        ASSERT_EQ(d->CreateStateBlock(c.type, &token), D3D_OK);
        // From here each state holds its second value. For the pixel block, Apply must give
        // blending TRUE, COLOROP ADD and index 3 again, while lighting stays FALSE.
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        d->SetRenderState(D3DRS_LIGHTING, FALSE);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SUBTRACT);
        d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
        d->SetTexture(0, t);
        d->ApplyStateBlock(token);
        EXPECT_EQ(Rs(d, D3DRS_ALPHABLENDENABLE), DWORD(c.blend ? TRUE : FALSE)) << c.type;
        EXPECT_EQ(Rs(d, D3DRS_LIGHTING), DWORD(c.lighting ? TRUE : FALSE)) << c.type;
        EXPECT_EQ(Tss(d, 0, D3DTSS_COLOROP), DWORD(c.colorOp ? D3DTOP_ADD : D3DTOP_SUBTRACT))
            << c.type;
        EXPECT_EQ(Tss(d, 0, D3DTSS_TEXCOORDINDEX), c.texCoordIndex ? 3u : 1u) << c.type;
        // Only the whole-device block holds the textures (none was bound when it was made).
        IDirect3DBaseTexture8* bound = nullptr;
        d->GetTexture(0, &bound);
        // The block with textures puts back the empty binding and so unbinds t; the other two
        // leave t bound.
        EXPECT_EQ(bound == nullptr, c.type == D3DSBT_ALL) << c.type;
        if (bound) bound->Release();
    }
}

TEST(D3d8StateBlocks, AppliedBlockDrawsTheCapturedPicture) {
    DeviceFixture f({8, 8});
    IDirect3DDevice8* d = f.device;
    d->SetRenderState(D3DRS_TEXTUREFACTOR, 0xff204080);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    DWORD token = 0;
    ASSERT_EQ(d->CreateStateBlock(D3DSBT_PIXELSTATE, &token), D3D_OK);
    // Both states have to return for the last check. If COLORARG1 came back without the factor,
    // the quad would be white, 0xffffffff, instead of 0xff204080.
    d->SetRenderState(D3DRS_TEXTUREFACTOR, 0xffffffff);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    f.Quad(0, 0, 8, 8, 0xff00ff00);
    EXPECT_EQ(f.Pixel(3, 3), 0xff00ff00u);
    d->ApplyStateBlock(token);
    f.Quad(0, 0, 8, 8, 0xff00ff00);
    EXPECT_EQ(f.Pixel(3, 3), 0xff204080u);
}

TEST(D3d8StateBlocks, BlocksKeepTheirTexturesAliveAndRefuseMisuse) {
    DeviceFixture f;
    IDirect3DDevice8* d = f.device;
    IDirect3DTexture8* t = nullptr;
    // Created straight from the device, so the test holds the creation reference itself and can
    // count exactly.
    ASSERT_EQ(d->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
    d->SetTexture(0, t);
    DWORD token = 0;
    ASSERT_EQ(d->CreateStateBlock(D3DSBT_ALL, &token), D3D_OK);
    // Unbinding drops the device's own hold on the texture, leaving the test's reference and the
    // block's. AddRef then returns 3, counting the one it has just added.
    d->SetTexture(0, nullptr);
    // Ours and the block's.
    EXPECT_EQ(t->AddRef(), 3u);
    t->Release();
    d->DeleteStateBlock(token);
    EXPECT_EQ(t->AddRef(), 2u);
    t->Release();
    // The first Release undoes the AddRef above, the second gives up the creation reference.
    t->Release();

    DWORD other = 0;
    // The block types run from 1 to 3, so 7 names none of them.
    EXPECT_EQ(d->CreateStateBlock(D3DSTATEBLOCKTYPE(7), &other), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->CreateStateBlock(D3DSBT_ALL, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->ApplyStateBlock(0), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->CaptureStateBlock(12345), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->DeleteStateBlock(token), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->EndStateBlock(&other), D3DERR_INVALIDCALL);
    ASSERT_EQ(d->BeginStateBlock(), D3D_OK);
    // Creating a block is refused while another is being recorded, and the recording survives it:
    // the End below succeeds and returns an empty block.
    EXPECT_EQ(d->CreateStateBlock(D3DSBT_ALL, &other), D3DERR_INVALIDCALL);
    ASSERT_EQ(d->EndStateBlock(&other), D3D_OK);
    // A block recorded with nothing set applies as nothing.
    EXPECT_EQ(d->ApplyStateBlock(other), D3D_OK);
}

} // namespace
