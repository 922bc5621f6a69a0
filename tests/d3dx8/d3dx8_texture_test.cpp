// Texture loading on the software device: sizes, mip chains, formats, exact texels.
#include <d3dx8.h>

#include "TestDevice.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A 24-bit bottom-up BMP of the given pixels (0xRRGGBB, rows top to bottom).
std::string WriteBmp(const std::string& name, int w, int h, const std::vector<uint32_t>& rgb) {
    int stride = (w * 3 + 3) & ~3;
    std::vector<unsigned char> file(54 + size_t(stride) * h, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    put32(22, static_cast<uint32_t>(h));
    file[26] = 1;
    file[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t c = rgb[size_t(h - 1 - y) * w + x];
            unsigned char* p = &file[54 + size_t(y) * stride + size_t(x) * 3];
            p[0] = c & 255;
            p[1] = c >> 8 & 255;
            p[2] = c >> 16 & 255;
        }
    std::string path = ::testing::TempDir() + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    return path;
}

class D3DXTexture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        device = TestDevice(&why);
        if (!device) GTEST_SKIP() << "no software device: " << why;
    }

    std::vector<uint32_t> ReadLevel(IDirect3DTexture8* t, UINT level, D3DSURFACE_DESC* desc) {
        t->GetLevelDesc(level, desc);
        D3DLOCKED_RECT r;
        EXPECT_EQ(S_OK, t->LockRect(level, &r, nullptr, D3DLOCK_READONLY));
        std::vector<uint32_t> out;
        int bytes = desc->Format == D3DFMT_R5G6B5 ? 2 : 4;
        for (UINT y = 0; y < desc->Height; ++y)
            for (UINT x = 0; x < desc->Width; ++x) {
                uint32_t v = 0;
                std::memcpy(&v, static_cast<unsigned char*>(r.pBits) + y * r.Pitch + x * bytes,
                            bytes);
                out.push_back(v);
            }
        t->UnlockRect(level);
        return out;
    }

    IDirect3DDevice8* device = nullptr;
};

// Four texels: red, green / blue, white.
const std::vector<uint32_t> kQuad = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};

TEST_F(D3DXTexture, ExactTexelsInTheRequestedFormat) {
    std::string path = WriteBmp("d3dx8_quad.bmp", 2, 2, kQuad);
    struct Case {
        D3DFORMAT format;
        std::vector<uint32_t> texels;
    } cases[] = {
        {D3DFMT_A8R8G8B8, {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff}},
        {D3DFMT_X8R8G8B8, {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff}},
        {D3DFMT_R5G6B5, {0xf800, 0x07e0, 0x001f, 0xffff}},
    };
    for (const Case& c : cases) {
        IDirect3DTexture8* t = nullptr;
        D3DXIMAGE_INFO info{};
        ASSERT_EQ(S_OK, D3DXCreateTextureFromFileExA(device, path.c_str(), 0, 0, 1, 0, c.format,
                                                     D3DPOOL_MANAGED, D3DX_FILTER_NONE,
                                                     D3DX_FILTER_NONE, 0, &info, nullptr, &t));
        D3DSURFACE_DESC desc;
        std::vector<uint32_t> texels = ReadLevel(t, 0, &desc);
        EXPECT_EQ(c.format, desc.Format);
        if (c.format == D3DFMT_X8R8G8B8)
            for (uint32_t& v : texels)
                v |= 0xff000000u; // the unused byte is free
        EXPECT_EQ(c.texels, texels) << c.format;
        EXPECT_EQ(2u, info.Width);
        EXPECT_EQ(D3DXIFF_BMP, info.ImageFileFormat);
        EXPECT_EQ(D3DFMT_R8G8B8, info.Format);
        t->Release();
    }
}

TEST_F(D3DXTexture, FileSizeAndFullMipChainWithTheMipFilter) {
    // 8 by 4 pixels, each column pair a flat colour: the linear and box mips average them.
    std::vector<uint32_t> rgb(32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            rgb[y * 8 + x] = (x < 4) ? 0x804020 : 0x000000;
    std::string path = WriteBmp("d3dx8_mips.bmp", 8, 4, rgb);
    for (UINT size : {0u, UINT(D3DX_DEFAULT)}) {
        IDirect3DTexture8* t = nullptr;
        ASSERT_EQ(S_OK,
                  D3DXCreateTextureFromFileExA(device, path.c_str(), size, size, 0, 0,
                                               D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_LINEAR,
                                               D3DX_FILTER_LINEAR, 0, nullptr, nullptr, &t));
        ASSERT_EQ(4u, t->GetLevelCount()); // 8x4, 4x2, 2x1, 1x1
        const UINT sizes[4][2] = {{8, 4}, {4, 2}, {2, 1}, {1, 1}};
        for (UINT level = 0; level < 4; ++level) {
            D3DSURFACE_DESC desc;
            std::vector<uint32_t> texels = ReadLevel(t, level, &desc);
            EXPECT_EQ(sizes[level][0], desc.Width);
            EXPECT_EQ(sizes[level][1], desc.Height);
            if (level == 2) {
                EXPECT_EQ((std::vector<uint32_t>{0xff804020, 0xff000000}), texels);
            }
            if (level == 3) {
                EXPECT_EQ(std::vector<uint32_t>{0xff402010}, texels);
            }
        }
        t->Release();
    }
    // The default loader: file size, full chain, the file's kind of format.
    IDirect3DTexture8* t = nullptr;
    ASSERT_EQ(S_OK, D3DXCreateTextureFromFileA(device, path.c_str(), &t));
    D3DSURFACE_DESC desc;
    t->GetLevelDesc(0, &desc);
    EXPECT_EQ(8u, desc.Width);
    EXPECT_EQ(4u, desc.Height);
    EXPECT_EQ(D3DFMT_X8R8G8B8, desc.Format);
    EXPECT_EQ(4u, t->GetLevelCount());
    t->Release();
}

TEST_F(D3DXTexture, ScalingToARequestedSize) {
    std::string path = WriteBmp("d3dx8_scale.bmp", 2, 2, kQuad);
    IDirect3DTexture8* t = nullptr;
    ASSERT_EQ(S_OK, D3DXCreateTextureFromFileExA(device, path.c_str(), 4, 4, 1, 0, D3DFMT_A8R8G8B8,
                                                 D3DPOOL_MANAGED, D3DX_FILTER_POINT,
                                                 D3DX_FILTER_NONE, 0, nullptr, nullptr, &t));
    D3DSURFACE_DESC desc;
    std::vector<uint32_t> texels = ReadLevel(t, 0, &desc);
    EXPECT_EQ(4u, desc.Width);
    EXPECT_EQ(0xffff0000, texels[0]);
    EXPECT_EQ(0xffff0000, texels[5]);
    EXPECT_EQ(0xff00ff00, texels[3]);
    EXPECT_EQ(0xffffffff, texels[15]);
    t->Release();
}

TEST_F(D3DXTexture, ColorKeyBecomesTransparentBlack) {
    std::string path = WriteBmp("d3dx8_key.bmp", 2, 2, kQuad);
    IDirect3DTexture8* t = nullptr;
    ASSERT_EQ(S_OK, D3DXCreateTextureFromFileExA(
                        device, path.c_str(), 0, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                        D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0xff00ff00, nullptr, nullptr, &t));
    D3DSURFACE_DESC desc;
    EXPECT_EQ((std::vector<uint32_t>{0xffff0000, 0, 0xff0000ff, 0xffffffff}),
              ReadLevel(t, 0, &desc));
    t->Release();
}

TEST_F(D3DXTexture, MissingOrBrokenFileCreatesNothing) {
    std::string broken = ::testing::TempDir() + "d3dx8_broken.bmp";
    FILE* f = std::fopen(broken.c_str(), "wb");
    std::fputs("BM this is not a bitmap", f);
    std::fclose(f);
    for (const std::string& path :
         {std::string("/nonexistent/d3dx8.bmp"), broken, ::testing::TempDir()}) {
        IDirect3DTexture8* t = reinterpret_cast<IDirect3DTexture8*>(1);
        EXPECT_EQ(D3DXERR_INVALIDDATA, D3DXCreateTextureFromFileA(device, path.c_str(), &t))
            << path;
        EXPECT_EQ(nullptr, t);
    }
}

TEST_F(D3DXTexture, PngTgaAndJpegThroughTheSameLoader) {
    // Red, green / blue, half-transparent white, as R G B A bytes.
    const unsigned char rgba[16] = {255, 0, 0,   255, 0,   255, 0,   255,
                                    0,   0, 255, 255, 255, 255, 255, 128};
    const std::vector<uint32_t> argb = {0xffff0000, 0xff00ff00, 0xff0000ff, 0x80ffffff};
    std::string dir = ::testing::TempDir();
    std::string png = dir + "d3dx8_quad.png", tga = dir + "d3dx8_quad.tga";
    std::string jpg = dir + "d3dx8_flat.jpg";
    ASSERT_TRUE(stbi_write_png(png.c_str(), 2, 2, 4, rgba, 8));
    ASSERT_TRUE(stbi_write_tga(tga.c_str(), 2, 2, 4, rgba));
    // JPEG is lossy: a flat 8 by 8 grey block survives within a step or two.
    std::vector<unsigned char> grey(8 * 8 * 3, 100);
    ASSERT_TRUE(stbi_write_jpg(jpg.c_str(), 8, 8, 3, grey.data(), 100));
    struct Case {
        std::string path;
        D3DXIMAGE_FILEFORMAT kind;
    } cases[] = {{png, D3DXIFF_PNG}, {tga, D3DXIFF_TGA}};
    for (const Case& c : cases) {
        IDirect3DTexture8* t = nullptr;
        D3DXIMAGE_INFO info{};
        ASSERT_EQ(S_OK, D3DXCreateTextureFromFileExA(
                            device, c.path.c_str(), 0, 0, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                            D3DX_FILTER_NONE, D3DX_DEFAULT, 0, &info, nullptr, &t));
        EXPECT_EQ(c.kind, info.ImageFileFormat);
        EXPECT_EQ(D3DFMT_A8R8G8B8, info.Format);
        D3DSURFACE_DESC desc;
        EXPECT_EQ(argb, ReadLevel(t, 0, &desc)) << c.path;
        // The file has alpha, so the texture keeps it.
        EXPECT_EQ(D3DFMT_A8R8G8B8, desc.Format);
        EXPECT_EQ(2u, t->GetLevelCount());
        t->Release();
    }
    IDirect3DTexture8* t = nullptr;
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(S_OK, D3DXGetImageInfoFromFileA(jpg.c_str(), &info));
    EXPECT_EQ(D3DXIFF_JPG, info.ImageFileFormat);
    EXPECT_EQ(8u, info.Width);
    ASSERT_EQ(S_OK, D3DXCreateTextureFromFileA(device, jpg.c_str(), &t));
    D3DSURFACE_DESC desc;
    for (uint32_t v : ReadLevel(t, 0, &desc))
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(100, int(v >> shift & 255), 2);
    t->Release();
}

TEST_F(D3DXTexture, FilterTextureRebuildsTheChain) {
    IDirect3DTexture8* t = nullptr;
    ASSERT_EQ(S_OK, device->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t));
    ASSERT_EQ(3u, t->GetLevelCount());
    D3DLOCKED_RECT r;
    ASSERT_EQ(S_OK, t->LockRect(0, &r, nullptr, 0));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(r.pBits) + y * r.Pitch)[x] =
                (x + y) % 2 ? 0xff000000 : 0xffffffff;
    t->UnlockRect(0);
    ASSERT_EQ(S_OK, D3DXFilterTexture(t, nullptr, 0, D3DX_FILTER_BOX));
    D3DSURFACE_DESC desc;
    EXPECT_EQ((std::vector<uint32_t>{0xff808080, 0xff808080, 0xff808080, 0xff808080}),
              ReadLevel(t, 1, &desc));
    EXPECT_EQ(std::vector<uint32_t>{0xff808080}, ReadLevel(t, 2, &desc));
    EXPECT_EQ(D3DERR_INVALIDCALL, D3DXFilterTexture(t, nullptr, 3, D3DX_FILTER_BOX));
    t->Release();
}

TEST_F(D3DXTexture, WindowsNamesFindTheirFile) {
    // Backslashes separate folders and letter case does not matter where no name matches.
    fs::path folder = fs::path(::testing::TempDir()) / "D3DX8Names";
    fs::create_directories(folder);
    std::string path = WriteBmp("D3DX8Names/Quad.BMP", 2, 2, kQuad);
    std::string windows = ::testing::TempDir() + "d3dx8names\\quad.bmp";
    IDirect3DTexture8* t = nullptr;
    EXPECT_EQ(S_OK, D3DXCreateTextureFromFileA(device, windows.c_str(), &t)) << windows;
    if (t) t->Release();
    std::string missing = ::testing::TempDir() + "d3dx8names\\other.bmp";
    EXPECT_EQ(D3DXERR_INVALIDDATA, D3DXCreateTextureFromFileA(device, missing.c_str(), &t));
    fs::remove_all(folder);
}

TEST_F(D3DXTexture, GoodBmpFilesLoadAsTextures) {
    fs::path dir = fs::path(BW_TESTDATA_DIR) / "bmp" / "good";
    if (!fs::exists(dir)) GTEST_SKIP() << "no " << dir << " beside the project";
    for (const auto& entry : fs::directory_iterator(dir)) {
        IDirect3DTexture8* t = nullptr;
        D3DXIMAGE_INFO info{};
        ASSERT_EQ(S_OK,
                  D3DXCreateTextureFromFileExA(device, entry.path().c_str(), 0, 0, 0, 0,
                                               D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_LINEAR,
                                               D3DX_FILTER_LINEAR, 0, &info, nullptr, &t))
            << entry.path();
        D3DSURFACE_DESC desc;
        t->GetLevelDesc(0, &desc);
        EXPECT_EQ(info.Width, desc.Width);
        EXPECT_EQ(info.Height, desc.Height);
        t->Release();
    }
}

} // namespace
