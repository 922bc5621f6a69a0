// Texture formats: the texels of each format after they are written, and what a stage samples
// from them; signed V8U8 in a bump stage; DXT1 to DXT5 blocks decoded on unlock.
#include "d3d8_fixture.h"

#include <cstring>
#include <vector>

using bwtest::DeviceFixture;

namespace {

// Writes `bytes` as the first texels of row 0 of a 4 x 1 texture, draws it over a 4 x 4 target
// with point sampling (pixel x reads texel x) and returns the pixels of row 0.
std::vector<uint32_t> SampleRow(DeviceFixture& f, D3DFORMAT format,
                                const std::vector<uint8_t>& bytes, std::vector<uint8_t>* back) {
    IDirect3DTexture8* t = nullptr;
    EXPECT_EQ(f.device->CreateTexture(4, 1, 1, 0, format, D3DPOOL_MANAGED, &t), D3D_OK);
    // ASSERT macros need a function that returns void, so a failed create is reported by EXPECT
    // and ends here with an empty row, which the caller's comparison then rejects as well.
    if (!t) return {};
    f.owned.push_back(t);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // The texture has a single row, so the copy can ignore the pitch. The count is four texels in
    // the format's own size: 4 bytes for L8, 8 for A4R4G4B4, 12 for R8G8B8.
    std::memcpy(lr.pBits, bytes.data(), bytes.size());
    t->UnlockRect(0);
    // A second, read-only lock fetches the bytes again. They must come back in the texture's own
    // format, so a device that converts texels for sampling still has to return what was written.
    t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY);
    back->assign(static_cast<uint8_t*>(lr.pBits), static_cast<uint8_t*>(lr.pBits) + bytes.size());
    t->UnlockRect(0);
    // The clear colour equals none of the expected samples, so a pixel the quad missed cannot pass
    // for a texel.
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x12345678, 1.f, 0);
    f.device->SetTexture(0, t);
    f.UseTexture();
    f.Quad(0, 0, 4, 4, 0xffffffff);
    std::vector<uint32_t> row;
    // The one texel row is stretched over the four target rows, so target row 1 shows the same
    // four texels as any other.
    for (int x = 0; x < 4; ++x)
        row.push_back(f.Pixel(x, 1));
    return row;
}

TEST(D3d8Formats, TexelsAfterLoadAndAfterSampling) {
    struct Case {
        const char* name;
        D3DFORMAT format;
        // Memory order, with the low byte of a 16-bit texel first: 0x30, 0x8f is 0x8f30, so alpha
        // 8, red 15, green 3, blue 0. Each nibble is doubled, which gives 0x88ff3300.
        std::vector<uint8_t> bytes; // four texels
        // As 0xAARRGGBB. R8G8B8 lies in memory as blue, green, red: 0x10, 0x20, 0x30 samples as
        // 0xff302010, with alpha filled in as 255.
        std::vector<uint32_t> sampled;
    } cases[] = {
        // 1:5:5:5: 0xfc10 is alpha 1, red 31, green 0, blue 16 (16 << 3 | 16 >> 2 = 0x84).
        {"A1R5G5B5",
         D3DFMT_A1R5G5B5,
         {0x10, 0xfc, 0xff, 0x7f, 0x00, 0x80, 0xe0, 0x03},
         {0xffff0084, 0x00ffffff, 0xff000000, 0x0000ff00}},
        {"X1R5G5B5: alpha always 1",
         D3DFMT_X1R5G5B5,
         {0x10, 0x7c, 0xff, 0x7f, 0x00, 0x00, 0x1f, 0x00},
         {0xffff0084, 0xffffffff, 0xff000000, 0xff0000ff}},
        {"A4R4G4B4",
         D3DFMT_A4R4G4B4,
         {0x30, 0x8f, 0x5a, 0x0f, 0xff, 0xff, 0x00, 0x00},
         {0x88ff3300, 0x00ff55aa, 0xffffffff, 0x00000000}},
        {"R8G8B8",
         D3DFMT_R8G8B8,
         {0x10, 0x20, 0x30, 0xff, 0x00, 0x80, 0x01, 0x02, 0x03, 0, 0, 0},
         {0xff302010, 0xff8000ff, 0xff030201, 0xff000000}},
        {"L8",
         D3DFMT_L8,
         {0x40, 0xff, 0x00, 0x7f},
         {0xff404040, 0xffffffff, 0xff000000, 0xff7f7f7f}},
        {"A8: black with its alpha",
         D3DFMT_A8,
         {0x80, 0xff, 0x00, 0x01},
         {0x80000000, 0xff000000, 0x00000000, 0x01000000}},
        {"A8L8",
         D3DFMT_A8L8,
         {0x40, 0x80, 0xff, 0x00, 0x00, 0xff, 0x12, 0x34},
         {0x80404040, 0x00ffffff, 0xff000000, 0x34121212}},
    };
    for (const Case& c : cases) {
        // A new device for each format keeps texture and stage state from one case out of the
        // next.
        DeviceFixture f({4, 4});
        std::vector<uint8_t> back;
        const std::vector<uint32_t> got = SampleRow(f, c.format, c.bytes, &back);
        // The two checks separate the causes: a mismatch here concerns the stored bytes, one in
        // the next line the decoding or sampling.
        EXPECT_EQ(back, c.bytes) << c.name;
        EXPECT_EQ(got, c.sampled) << c.name;
    }
}

TEST(D3d8Formats, WhereEachFormatIsAllowed) {
    DeviceFixture f;
    // Two answers per format: whether a plain managed texture can be created, and whether a render
    // target can. UYVY is refused for both and A8R8G8B8 accepted for both.
    struct Case {
        D3DFORMAT format;
        bool texture, renderTarget;
    } cases[] = {
        {D3DFMT_R8G8B8, true, false},  {D3DFMT_A1R5G5B5, true, false}, {D3DFMT_V8U8, true, false},
        {D3DFMT_DXT1, true, false},    {D3DFMT_DXT3, true, false},     {D3DFMT_DXT5, true, false},
        {D3DFMT_A8R8G8B8, true, true}, {D3DFMT_UYVY, false, false},
    };
    for (const Case& c : cases) {
        IDirect3DTexture8* t = nullptr;
        // Success is compared as a bool, so a refusal may carry any error code.
        EXPECT_EQ(f.device->CreateTexture(8, 8, 1, 0, c.format, D3DPOOL_MANAGED, &t) == D3D_OK,
                  c.texture)
            << c.format;
        if (t) t->Release();
        // Cleared so that a refused second create leaves null here, not the pointer just released,
        // which the next Release would otherwise use again.
        t = nullptr;
        // Direct3D 8 accepts render targets in the default pool only, so the pool changes together
        // with the usage flag.
        EXPECT_EQ(f.device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, c.format, D3DPOOL_DEFAULT,
                                          &t) == D3D_OK,
                  c.renderTarget)
            << c.format;
        if (t) t->Release();
        // The capability query with usage 0 has to agree with what the plain create above did.
        EXPECT_EQ(f.d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE,
                                           c.format) == D3D_OK,
                  c.texture)
            << c.format;
    }
}

TEST(D3d8Formats, SignedV8U8DisplacesABumpMappedStage) {
    // Stage 0 bump-maps with one V8U8 texel; stage 1 samples a row of four texels at u = 0.1
    // moved by m00 * du (m00 = 0.5, m11 = 0.5).
    const std::vector<uint32_t> row = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff};
    // Texel n of the row covers u from n / 4 to (n + 1) / 4. So 0.1 is red, 0.352 green, 0.6 blue
    // and 0.848 white, and each expected colour tells how far the coordinate moved.
    struct Case {
        const char* name;
        // dv is 0 in every case, so the displacement acts along u alone.
        int8_t du, dv;
        uint32_t want;
    } cases[] = {
        {"zero: no move", 0, 0, row[0]},
        {"+127: a whole 1, half of it by the matrix", 127, 0, row[2]}, // 0.1 + 0.5
        {"+64: 64 / 127 halved", 64, 0, row[1]},                       // 0.1 + 0.252
        {"-64 wraps back", -64, 0, row[3]},                            // 0.1 - 0.252 + 1
        {"-128 clamps to -1", -128, 0, row[2]},                        // 0.1 - 0.5 + 1
    };
    for (const Case& c : cases) {
        DeviceFixture f({4, 4});
        f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
        IDirect3DTexture8* bump = nullptr;
        ASSERT_EQ(f.device->CreateTexture(1, 1, 1, 0, D3DFMT_V8U8, D3DPOOL_MANAGED, &bump), D3D_OK);
        f.owned.push_back(bump);
        D3DLOCKED_RECT lr;
        bump->LockRect(0, &lr, nullptr, 0);
        // Byte 0 of a V8U8 texel is the signed U displacement and byte 1 the V displacement.
        // Swapping them would put du on the v axis, where the one-row texture shows no change.
        static_cast<int8_t*>(lr.pBits)[0] = c.du;
        static_cast<int8_t*>(lr.pBits)[1] = c.dv;
        bump->UnlockRect(0);
        f.device->SetTexture(0, bump);
        f.device->SetTexture(1, f.MakeTexture(4, 1, row));
        // This stage yields no colour of its own. Its texel goes through the 2 x 2 matrix and is
        // added to the texture coordinates of stage 1.
        f.device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP);
        f.device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        const float half = 0.5f, zero = 0.f;
        DWORD h, z;
        // Stage states are DWORDs, so the matrix entries travel as the bit patterns of floats:
        // 0.5f is passed as 0x3f000000. A plain numeric conversion would turn 0.5 into 0.
        std::memcpy(&h, &half, 4);
        std::memcpy(&z, &zero, 4);
        f.device->SetTextureStageState(0, D3DTSS_BUMPENVMAT00, h);
        f.device->SetTextureStageState(0, D3DTSS_BUMPENVMAT01, z);
        f.device->SetTextureStageState(0, D3DTSS_BUMPENVMAT10, z);
        f.device->SetTextureStageState(0, D3DTSS_BUMPENVMAT11, h);
        f.device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        f.device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        f.device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        f.device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        // Stage 1 takes coordinate set 1 by default. Index 0 makes it start from the same set as
        // stage 0.
        f.device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
        // The corners share one coordinate, so the whole quad samples a single point and the pixel
        // read below could be any that it covers.
        f.Quad(0, 0, 4, 4, 0xffffffff, 0.5f, 0.1f, 0.1f, 0.1f, 0.1f);
        EXPECT_EQ(f.Pixel(2, 2), c.want) << c.name;
    }
}

// A DXT texture of w x h texels from its blocks, drawn over a target of the same size so that
// pixel (x, y) reads texel (x, y).
std::vector<uint32_t> DrawDxt(D3DFORMAT format, UINT w, UINT h,
                              const std::vector<uint8_t>& blocks) {
    DeviceFixture f({w, h});
    IDirect3DTexture8* t = nullptr;
    EXPECT_EQ(f.device->CreateTexture(w, h, 1, 0, format, D3DPOOL_MANAGED, &t), D3D_OK);
    // Callers get an empty vector when the create fails, so they have to check the size before
    // they index.
    if (!t) return {};
    f.owned.push_back(t);
    D3DSURFACE_DESC desc;
    t->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, format);
    // The level size counts whole blocks: 8 bytes each for DXT1 and 16 for the others. An 8 x 8
    // DXT1 level is 4 * 8 = 32 bytes.
    EXPECT_EQ(desc.Size, blocks.size());
    D3DLOCKED_RECT lr;
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // The pitch of a compressed level spans a row of blocks, not of texels. For 8 x 8 DXT1 that is
    // 32 bytes over (8 + 3) / 4 = 2 block rows, so 16. With no padding between the rows, one
    // memcpy fills the level.
    const size_t rowBytes = blocks.size() / ((h + 3) / 4);
    EXPECT_EQ(size_t(lr.Pitch), rowBytes);
    std::memcpy(lr.pBits, blocks.data(), blocks.size());
    EXPECT_EQ(t->UnlockRect(0), D3D_OK);
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x12345678, 1.f, 0);
    f.device->SetTexture(0, t);
    f.UseTexture();
    f.Quad(0, 0, float(w), float(h), 0xffffffff);
    return f.Pixels(f.backBuffer);
}

TEST(D3d8Formats, DxtBlocksDecodeOnUnlock) {
    // Colour end points: red 0xf800, blue 0x001f. Four-colour mode (c0 > c1): thirds between,
    // (2 * 255 + 1) / 3 = 170 and (255 + 1) / 3 = 85. Indices 0, 1, 2, 3 on the first row.
    const uint32_t red = 0xffff0000, blue = 0xff0000ff, third1 = 0xffaa0055, third2 = 0xff5500aa;
    // The end points are stored low byte first. The index byte 0xe4 is binary 11 10 01 00 and is
    // read from the low bits up, so texels 0 to 3 get indices 0 to 3. The three zero bytes give
    // the other rows index 0.
    const std::vector<uint8_t> four = {0x00, 0xf8, 0x1f, 0x00, 0xe4, 0x00, 0x00, 0x00};
    // Three-colour mode (c0 <= c1): the midpoint (128) and transparent black.
    const std::vector<uint8_t> three = {0x1f, 0x00, 0x00, 0xf8, 0xe4, 0x00, 0x00, 0x00};
    // Explicit alpha: texel 0 is 15 (255), texel 1 is 8 (136), texel 2 is 0, texel 3 is 1.
    std::vector<uint8_t> dxt3 = {0x8f, 0x10, 0, 0, 0, 0, 0, 0};
    // A 16-byte block is 8 bytes of alpha followed by a DXT1-style colour block. The alpha nibbles
    // are read low first and widened by 17: 0x8f gives 15 * 17 = 255, then 8 * 17 = 136.
    dxt3.insert(dxt3.end(), four.begin(), four.end());
    // Interpolated alpha, a0 = 255 > a1 = 0: index 2 = (6 * 255 + 3) / 7 = 219, 7 = 36,
    // 0 = 255, 1 = 0 for texels 0, 1, 2, 3.
    std::vector<uint8_t> dxt5 = {0xff, 0x00, 0x3a, 0x02, 0, 0, 0, 0};
    // Alpha indices are 3 bits wide, packed from the low end. Bytes 0x3a, 0x02 form 0x023a, which
    // splits into 2, 7, 0, 1.
    dxt5.insert(dxt5.end(), four.begin(), four.end());
    // a0 = 0 <= a1 = 255: index 2 = (255 + 2) / 5 = 51, 6 = 0, 7 = 255, 1 = 255.
    std::vector<uint8_t> dxt5six = {0x00, 0xff, 0xf2, 0x03, 0, 0, 0, 0};
    // Likewise 0xf2, 0x03 form 0x03f2, which splits into 2, 6, 7, 1. Indices 6 and 7 are the fixed
    // ends 0 and 255 in this mode.
    dxt5six.insert(dxt5six.end(), four.begin(), four.end());
    // Swaps the top byte of a colour for the given alpha; the shift binds tighter than the |.
    auto alpha = [](uint32_t c, uint32_t a) { return (c & 0xffffffu) | a << 24; };
    struct Case {
        const char* name;
        D3DFORMAT format;
        std::vector<uint8_t> blocks;
        uint32_t row0[4];
    } cases[] = {
        {"DXT1, four colours", D3DFMT_DXT1, four, {red, blue, third1, third2}},
        {"DXT1, three colours and transparent",
         D3DFMT_DXT1,
         three,
         {blue, red, 0xff800080, 0x00000000}},
        {"DXT3",
         D3DFMT_DXT3,
         dxt3,
         {alpha(red, 255), alpha(blue, 136), alpha(third1, 0), alpha(third2, 17)}},
        {"DXT2 decodes as DXT3",
         D3DFMT_DXT2,
         dxt3,
         {alpha(red, 255), alpha(blue, 136), alpha(third1, 0), alpha(third2, 17)}},
        {"DXT5, eight alphas",
         D3DFMT_DXT5,
         dxt5,
         {alpha(red, 219), alpha(blue, 36), alpha(third1, 255), alpha(third2, 0)}},
        {"DXT4 decodes as DXT5",
         D3DFMT_DXT4,
         dxt5,
         {alpha(red, 219), alpha(blue, 36), alpha(third1, 255), alpha(third2, 0)}},
        {"DXT5, six alphas and the ends",
         D3DFMT_DXT5,
         dxt5six,
         {alpha(red, 51), alpha(blue, 0), alpha(third1, 255), alpha(third2, 255)}},
    };
    // DXT2 and DXT4 reuse the blocks and results of DXT3 and DXT5: the colours are returned as
    // stored, with no alpha divided out.
    for (const Case& c : cases) {
        const std::vector<uint32_t> px = DrawDxt(c.format, 4, 4, c.blocks);
        // Stops before the indexing below if DrawDxt returned an empty vector.
        ASSERT_EQ(px.size(), 16u) << c.name;
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(px[size_t(x)], c.row0[x]) << c.name << " texel " << x;
        // The other rows use index 0 throughout (DXT3 alpha 0, DXT5 alpha index 0 or ...).
        EXPECT_EQ(px[4] & 0xffffffu,
                  c.format == D3DFMT_DXT1 && c.blocks == three ? 0x0000ffu : 0xff0000u)
            << c.name;
    }
}

TEST(D3d8Formats, DxtBlocksLieRowByRow) {
    // 8 x 8 DXT1: four blocks of one colour each (all indices 0), and a rectangle lock of the
    // block at (4, 4) rewriting it.
    auto solid = [](uint16_t c) {
        // End point c0 is the colour, low byte first, and c1 is 0. Index 0 selects c0 in both the
        // three-colour and the four-colour mode, so the block is uniform.
        return std::vector<uint8_t>{uint8_t(c), uint8_t(c >> 8), 0, 0, 0, 0, 0, 0};
    };
    std::vector<uint8_t> blocks;
    // In block order: red top left, green top right, blue bottom left, white bottom right.
    for (uint16_t c : {uint16_t(0xf800), uint16_t(0x07e0), uint16_t(0x001f), uint16_t(0xffff)}) {
        const std::vector<uint8_t> b = solid(c);
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    const std::vector<uint32_t> px = DrawDxt(D3DFMT_DXT1, 8, 8, blocks);
    ASSERT_EQ(px.size(), 64u);
    // Indexed as y * 8 + x, with one probe inside each of the four blocks.
    EXPECT_EQ(px[0 * 8 + 1], 0xffff0000u);
    EXPECT_EQ(px[2 * 8 + 6], 0xff00ff00u);
    EXPECT_EQ(px[5 * 8 + 3], 0xff0000ffu);
    EXPECT_EQ(px[7 * 8 + 7], 0xffffffffu);

    DeviceFixture f({8, 8});
    IDirect3DTexture8* t = nullptr;
    // A level count of 0 asks for the full chain: 8, 4, 2 and 1 texels wide, so four levels.
    ASSERT_EQ(f.device->CreateTexture(8, 8, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &t), D3D_OK);
    f.owned.push_back(t);
    EXPECT_EQ(t->GetLevelCount(), 4u);
    D3DSURFACE_DESC desc;
    t->GetLevelDesc(3, &desc); // 1 x 1: still a whole block
    EXPECT_EQ(desc.Size, 8u);
    D3DLOCKED_RECT lr;
    // The left edge at 2 cuts through a block, and locks of compressed levels must start on
    // multiples of 4.
    const RECT unaligned = {2, 0, 4, 4};
    EXPECT_EQ(t->LockRect(0, &lr, &unaligned, 0), D3DERR_INVALIDCALL);
    const RECT block = {4, 4, 8, 8};
    ASSERT_EQ(t->LockRect(0, &lr, &block, 0), D3D_OK);
    // The pitch stays that of the full level, two 8-byte blocks, although the locked rectangle is
    // one block wide.
    EXPECT_EQ(lr.Pitch, 16);
    std::memcpy(lr.pBits, solid(0xf800).data(), 8);
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    // Cleared to 0 with alpha 0, so the opaque black expected at (1, 1) has to come from the
    // texture and not from the clear.
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    f.device->SetTexture(0, t);
    f.UseTexture();
    f.Quad(0, 0, 8, 8, 0xffffffff);
    EXPECT_EQ(f.Pixel(6, 6), 0xffff0000u);
    EXPECT_EQ(f.Pixel(1, 1), 0xff000000u); // never written: zero blocks decode as black
}

} // namespace

namespace {

TEST(D3d8Formats, DrawsBetweenLockAndUnlockSeeTheOldBlocks) {
    // A draw made while the blocks are locked shows the level as decoded before the lock; a
    // draw after the unlock shows the new blocks.
    DeviceFixture f({4, 4});
    IDirect3DTexture8* t = nullptr;
    ASSERT_EQ(f.device->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &t), D3D_OK);
    f.owned.push_back(t);
    D3DLOCKED_RECT lr;
    const uint8_t red[8] = {0x00, 0xf8, 0, 0, 0, 0, 0, 0}, blue[8] = {0x1f, 0x00, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    std::memcpy(lr.pBits, red, 8);
    t->UnlockRect(0);
    f.device->SetTexture(0, t);
    f.UseTexture();
    // Without the depth test the second quad, at the same depth, replaces the first whatever the
    // depth buffer holds; the clear below can then leave depth out.
    f.device->SetRenderState(D3DRS_ZENABLE, FALSE);
    f.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    std::memcpy(lr.pBits, blue, 8);
    f.Quad(0, 0, 4, 4, 0xffffffff); // queued while locked
    t->UnlockRect(0);
    // The pixel is read after the unlock, when the blue blocks are already in place, so red shows
    // that the queued draw kept the earlier contents.
    EXPECT_EQ(f.Pixel(1, 1), 0xffff0000u);
    // The texture is still bound and is not set again: the unlock alone must make the new blocks
    // visible to this draw.
    f.Quad(0, 0, 4, 4, 0xffffffff);
    EXPECT_EQ(f.Pixel(1, 1), 0xff0000ffu);
}

} // namespace
