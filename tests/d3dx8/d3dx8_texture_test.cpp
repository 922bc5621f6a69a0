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
    // BMP rows are padded to a multiple of four bytes. A width of 2 needs 6 bytes and gets 8; a
    // width of 8 needs 24 and gets no padding.
    int stride = (w * 3 + 3) & ~3;
    // 54 bytes of headers (14 for the file, 40 for the bitmap) come before the pixels, so a 2 by 2
    // picture takes 54 + 2 * 8 = 70 bytes. Header fields not written below, and the row padding,
    // rely on this zero fill.
    std::vector<unsigned char> file(54 + size_t(stride) * h, 0);
    // Writes the low byte first, as BMP requires, whatever the byte order of the machine.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    // The pixel data starts right after the headers; this offset has to agree with the 54 used for
    // the buffer size and the pixel address.
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    // A positive height means that the bottom row is stored first, which is why the loop below
    // turns the rows over.
    put32(22, static_cast<uint32_t>(h));
    // The plane count and the bits per pixel are 16-bit fields; their high bytes stay zero.
    file[26] = 1;
    file[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // y counts rows in the file, from the bottom. For a 2 by 2 picture, y = 0 reads rgb[2]
            // and rgb[3], the lower row of the picture.
            uint32_t c = rgb[size_t(h - 1 - y) * w + x];
            unsigned char* p = &file[54 + size_t(y) * stride + size_t(x) * 3];
            // Each pixel is stored blue, green, red, the reverse of how 0xRRGGBB reads.
            p[0] = c & 255;
            p[1] = c >> 8 & 255;
            p[2] = c >> 16 & 255;
        }
    // name may contain a folder, but fopen does not create one, so the caller has to make it
    // first.
    std::string path = ::testing::TempDir() + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    return path;
}

// Gives each test the device and a way to read texels back. Textures are released by the tests
// themselves; the device comes from TestDevice and is not released here.
class D3DXTexture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        device = TestDevice(&why);
        // A skip in SetUp also keeps the test body from running, so the tests can use device
        // without checking it for null.
        if (!device) GTEST_SKIP() << "no software device: " << why;
    }

    // Returns the texels of one level row by row, without row padding, and fills desc as a side
    // effect. Only R5G6B5 is read as two bytes; any other format is taken to have four bytes a
    // texel, so a new format of another size needs a change here.
    std::vector<uint32_t> ReadLevel(IDirect3DTexture8* t, UINT level, D3DSURFACE_DESC* desc) {
        t->GetLevelDesc(level, desc);
        D3DLOCKED_RECT r;
        EXPECT_EQ(S_OK, t->LockRect(level, &r, nullptr, D3DLOCK_READONLY));
        std::vector<uint32_t> out;
        int bytes = desc->Format == D3DFMT_R5G6B5 ? 2 : 4;
        for (UINT y = 0; y < desc->Height; ++y)
            for (UINT x = 0; x < desc->Width; ++x) {
                // Cleared for each texel because a two-byte format overwrites only part of it. On
                // a little-endian machine those are the low bytes, so a red R5G6B5 texel reads as
                // 0x0000f800.
                uint32_t v = 0;
                // Rows are found through Pitch, in bytes, which may be larger than Width * bytes.
                std::memcpy(&v, static_cast<unsigned char*>(r.pBits) + y * r.Pitch + x * bytes,
                            bytes);
                out.push_back(v);
            }
        // pBits is valid only while the level is locked, which is why the texels are copied out
        // first.
        t->UnlockRect(level);
        return out;
    }

    IDirect3DDevice8* device = nullptr;
};

// Four texels: red, green / blue, white.
const std::vector<uint32_t> kQuad = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};

// Loads the same four pixels in three formats with no scaling and a single level, so that each
// texel can be compared exactly.
TEST_F(D3DXTexture, ExactTexelsInTheRequestedFormat) {
    std::string path = WriteBmp("d3dx8_quad.bmp", 2, 2, kQuad);
    // The file has no alpha, so the 32-bit results are opaque. In R5G6B5 full red is 31 << 11 =
    // 0xf800, full green 63 << 5 = 0x07e0 and full blue 31 = 0x001f.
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
        // Width and height of 0 take the size from the file, and the 1 after them asks for one
        // level only.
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
        // info describes the file, not the texture: it stays a 24-bit BMP of width 2 whichever
        // format was requested.
        EXPECT_EQ(2u, info.Width);
        EXPECT_EQ(D3DXIFF_BMP, info.ImageFileFormat);
        EXPECT_EQ(D3DFMT_R8G8B8, info.Format);
        t->Release();
    }
}

// Checks the size and count of the levels, then the colours of the two smallest ones, where an
// error in the averaging would show.
TEST_F(D3DXTexture, FileSizeAndFullMipChainWithTheMipFilter) {
    // 8 by 4 pixels, each column pair a flat colour: the linear and box mips average them.
    std::vector<uint32_t> rgb(32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            rgb[y * 8 + x] = (x < 4) ? 0x804020 : 0x000000;
    std::string path = WriteBmp("d3dx8_mips.bmp", 8, 4, rgb);
    // 0 and D3DX_DEFAULT both have to mean the size of the file; the value is passed as width and
    // as height.
    for (UINT size : {0u, UINT(D3DX_DEFAULT)}) {
        IDirect3DTexture8* t = nullptr;
        ASSERT_EQ(S_OK,
                  D3DXCreateTextureFromFileExA(device, path.c_str(), size, size, 0, 0,
                                               D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_LINEAR,
                                               D3DX_FILTER_LINEAR, 0, nullptr, nullptr, &t));
        // An ASSERT, because the loop below reads levels 0 to 3. Each level halves both sides, and
        // a side that has reached 1 stays there.
        ASSERT_EQ(4u, t->GetLevelCount()); // 8x4, 4x2, 2x1, 1x1
        const UINT sizes[4][2] = {{8, 4}, {4, 2}, {2, 1}, {1, 1}};
        for (UINT level = 0; level < 4; ++level) {
            D3DSURFACE_DESC desc;
            std::vector<uint32_t> texels = ReadLevel(t, level, &desc);
            EXPECT_EQ(sizes[level][0], desc.Width);
            EXPECT_EQ(sizes[level][1], desc.Height);
            // The colour edge at x = 4 lies between two texels on levels 1 and 2 as well (at x = 2
            // and x = 1), so the halves have not mixed yet and both keep their exact colour.
            if (level == 2) {
                EXPECT_EQ((std::vector<uint32_t>{0xff804020, 0xff000000}), texels);
            }
            // The last level averages the two halves: 0x80, 0x40 and 0x20 with black give 0x40,
            // 0x20 and 0x10. Alpha stays 0xff since both texels are opaque.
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
    // A file without alpha gets the format with an unused byte; the PNG and TGA test below covers
    // the case with alpha.
    EXPECT_EQ(D3DFMT_X8R8G8B8, desc.Format);
    EXPECT_EQ(4u, t->GetLevelCount());
    t->Release();
}

// Enlarging 2 by 2 to 4 by 4 with the point filter turns each source pixel into a flat 2 by 2
// block, with no blending.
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
    // Index 5 is x = 1, y = 1, the inner corner of the red block, where a blending filter would
    // mix in the neighbours. Index 3 is the top right corner and index 15 the bottom right one.
    EXPECT_EQ(0xffff0000, texels[5]);
    EXPECT_EQ(0xff00ff00, texels[3]);
    EXPECT_EQ(0xffffffff, texels[15]);
    t->Release();
}

// The key is a full ARGB value, here opaque green, so it matches the second texel only. That texel
// becomes 0 in all four channels, alpha included, and the others stay as they were.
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

// Covers three ways to fail: a path that does not exist, a file with the BMP signature but no
// usable header, and a folder in place of a file.
TEST_F(D3DXTexture, MissingOrBrokenFileCreatesNothing) {
    std::string broken = ::testing::TempDir() + "d3dx8_broken.bmp";
    FILE* f = std::fopen(broken.c_str(), "wb");
    std::fputs("BM this is not a bitmap", f);
    std::fclose(f);
    for (const std::string& path :
         {std::string("/nonexistent/d3dx8.bmp"), broken, ::testing::TempDir()}) {
        // Starts from a value that is neither null nor a real texture, so finding null afterwards
        // proves that the loader cleared it. It is never dereferenced.
        IDirect3DTexture8* t = reinterpret_cast<IDirect3DTexture8*>(1);
        EXPECT_EQ(D3DXERR_INVALIDDATA, D3DXCreateTextureFromFileA(device, path.c_str(), &t))
            << path;
        EXPECT_EQ(nullptr, t);
    }
}

// A picture that cannot be loaded still leaves the program running, untextured: the message on
// standard error is all that tells the user which file it was and where it was looked for.
TEST_F(D3DXTexture, AFileThatCannotBeLoadedIsNamedWithWhereItWasLookedFor) {
    // Relative names are looked for from the current folder, so the expected messages need its
    // absolute path.
    const std::string cwd = fs::current_path().string();
    const std::string broken = ::testing::TempDir() + "d3dx8_named_broken.bmp";
    FILE* f = std::fopen(broken.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("BM this is not a bitmap", f);
    std::fclose(f);
    // message is the beginning of what should be printed. For the broken file it stops before the
    // decoder's reason, so the wording of that reason is free to change.
    struct Case {
        std::string path;
        std::string message;
    };
    // The name appears twice in a message for a missing file: first just as the caller wrote it,
    // backslash included, then as the path tried, absolute and with forward slashes.
    const Case cases[] = {
        {"d3dx8_no_such.bmp", "D3DXCreateTextureFromFile: d3dx8_no_such.bmp: No such file or "
                              "directory (looked for " +
                                  cwd + "/d3dx8_no_such.bmp)\n"},
        {"no_such_folder\\sky.bmp", "D3DXCreateTextureFromFile: no_such_folder\\sky.bmp: No such "
                                    "file or directory (looked for " +
                                        cwd + "/no_such_folder/sky.bmp)\n"},
        {"/nonexistent/fire.bmp", "D3DXCreateTextureFromFile: /nonexistent/fire.bmp: No such file "
                                  "or directory (looked for /nonexistent/fire.bmp)\n"},
        {broken, "D3DXCreateTextureFromFile: " + broken + ": not a picture that can be read: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        IDirect3DTexture8* t = nullptr;
        ::testing::internal::CaptureStderr();
        // An EXPECT, because an ASSERT failing here would leave the function with standard error
        // still captured.
        EXPECT_EQ(D3DXERR_INVALIDDATA, D3DXCreateTextureFromFileA(device, c.path.c_str(), &t));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(nullptr, t);
        // Compares only the leading part. If err is shorter than the message, substr returns what
        // there is and the comparison fails normally.
        EXPECT_EQ(err.substr(0, c.message.size()), c.message);
    }
}

// An 8 by 8 JPEG of flat grey 100 (written by stb_image_write at quality 90; its writer is
// not run here because it shifts negative values, which UBSan stops).
const unsigned char kFlatJpeg[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x84, 0x00, 0x03, 0x02, 0x02, 0x03, 0x02, 0x02, 0x03,
    0x03, 0x03, 0x03, 0x04, 0x03, 0x03, 0x04, 0x05, 0x08, 0x05, 0x05, 0x04, 0x04, 0x05, 0x0a, 0x07,
    0x07, 0x06, 0x08, 0x0c, 0x0a, 0x0c, 0x0c, 0x0b, 0x0a, 0x0b, 0x0b, 0x0d, 0x0e, 0x12, 0x10, 0x0d,
    0x0e, 0x11, 0x0e, 0x0b, 0x0b, 0x10, 0x16, 0x10, 0x11, 0x13, 0x14, 0x15, 0x15, 0x15, 0x0c, 0x0f,
    0x17, 0x18, 0x16, 0x14, 0x18, 0x12, 0x14, 0x15, 0x14, 0x01, 0x03, 0x04, 0x04, 0x05, 0x04, 0x05,
    0x09, 0x05, 0x05, 0x09, 0x14, 0x0d, 0x0b, 0x0d, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x00,
    0x08, 0x00, 0x08, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xff, 0xc4, 0x01,
    0xa2, 0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x10, 0x00,
    0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7d, 0x01,
    0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
    0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24,
    0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29,
    0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a,
    0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a,
    0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a,
    0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8,
    0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6,
    0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3,
    0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9,
    0xfa, 0x01, 0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x11, 0x00,
    0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77, 0x00,
    0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
    0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15,
    0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27,
    0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
    0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6,
    0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4,
    0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9,
    0xfa, 0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00, 0xf3,
    0x4a, 0x28, 0xa2, 0x80, 0x3f, 0xff, 0xd9};

// Writes three files and loads them by path alone. PNG and TGA are lossless and are compared
// exactly, while the JPEG is checked within a tolerance.
TEST_F(D3DXTexture, PngTgaAndJpegThroughTheSameLoader) {
    // Red, green / blue, half-transparent white, as R G B A bytes.
    const unsigned char rgba[16] = {255, 0, 0,   255, 0,   255, 0,   255,
                                    0,   0, 255, 255, 255, 255, 255, 128};
    // The same pixels as D3D words, with alpha in the top byte: the bytes 255, 255, 255, 128
    // become 0x80ffffff.
    const std::vector<uint32_t> argb = {0xffff0000, 0xff00ff00, 0xff0000ff, 0x80ffffff};
    std::string dir = ::testing::TempDir();
    std::string png = dir + "d3dx8_quad.png", tga = dir + "d3dx8_quad.tga";
    std::string jpg = dir + "d3dx8_flat.jpg";
    // The last argument is the length of a row in bytes, 2 pixels * 4 channels = 8. The TGA writer
    // takes none and expects packed rows.
    ASSERT_TRUE(stbi_write_png(png.c_str(), 2, 2, 4, rgba, 8));
    ASSERT_TRUE(stbi_write_tga(tga.c_str(), 2, 2, 4, rgba));
    FILE* f = std::fopen(jpg.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite(kFlatJpeg, 1, sizeof kFlatJpeg, f);
    std::fclose(f);
    struct Case {
        std::string path;
        D3DXIMAGE_FILEFORMAT kind;
    } cases[] = {{png, D3DXIFF_PNG}, {tga, D3DXIFF_TGA}};
    for (const Case& c : cases) {
        IDirect3DTexture8* t = nullptr;
        D3DXIMAGE_INFO info{};
        // D3DFMT_UNKNOWN leaves the choice of format to the loader, and a level count of 0 asks
        // for the full chain: 2x2 and 1x1.
        ASSERT_EQ(S_OK, D3DXCreateTextureFromFileExA(
                            device, c.path.c_str(), 0, 0, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                            D3DX_FILTER_NONE, D3DX_DEFAULT, 0, &info, nullptr, &t));
        EXPECT_EQ(c.kind, info.ImageFileFormat);
        EXPECT_EQ(D3DFMT_A8R8G8B8, info.Format);
        D3DSURFACE_DESC desc;
        // ReadLevel also fills desc, so this has to come before the check of desc.Format.
        EXPECT_EQ(argb, ReadLevel(t, 0, &desc)) << c.path;
        // The file has alpha, so the texture keeps it.
        EXPECT_EQ(D3DFMT_A8R8G8B8, desc.Format);
        EXPECT_EQ(2u, t->GetLevelCount());
        t->Release();
    }
    IDirect3DTexture8* t = nullptr;
    D3DXIMAGE_INFO info{};
    // Reads the file's description without creating a texture, which needs no device.
    ASSERT_EQ(S_OK, D3DXGetImageInfoFromFileA(jpg.c_str(), &info));
    EXPECT_EQ(D3DXIFF_JPG, info.ImageFileFormat);
    EXPECT_EQ(8u, info.Width);
    ASSERT_EQ(S_OK, D3DXCreateTextureFromFileA(device, jpg.c_str(), &t));
    D3DSURFACE_DESC desc;
    // JPEG is lossy, so red, green and blue may each be off by 2 from the grey of 100. The shifts
    // leave out the top byte, which holds no colour.
    for (uint32_t v : ReadLevel(t, 0, &desc))
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(100, int(v >> shift & 255), 2);
    t->Release();
}

// Fills level 0 by hand and has the smaller levels computed from it, with no file involved.
TEST_F(D3DXTexture, FilterTextureRebuildsTheChain) {
    IDirect3DTexture8* t = nullptr;
    ASSERT_EQ(S_OK, device->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t));
    // 4x4, 2x2 and 1x1: a level count of 0 makes the device create the whole chain.
    ASSERT_EQ(3u, t->GetLevelCount());
    D3DLOCKED_RECT r;
    ASSERT_EQ(S_OK, t->LockRect(0, &r, nullptr, 0));
    // A checkerboard puts two white and two black texels in each 2 by 2 block. Rows are stepped in
    // bytes through Pitch before the cast, and x then counts 32-bit texels.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(r.pBits) + y * r.Pitch)[x] =
                (x + y) % 2 ? 0xff000000 : 0xffffffff;
    t->UnlockRect(0);
    // The 0 is the source level: it is left as it is, and the levels after it are rebuilt.
    ASSERT_EQ(S_OK, D3DXFilterTexture(t, nullptr, 0, D3DX_FILTER_BOX));
    D3DSURFACE_DESC desc;
    // (255 + 255 + 0 + 0) / 4 = 127.5, which is expected to round up to 128 = 0x80. Alpha is 0xff
    // throughout and stays so.
    EXPECT_EQ((std::vector<uint32_t>{0xff808080, 0xff808080, 0xff808080, 0xff808080}),
              ReadLevel(t, 1, &desc));
    // Four equal texels average to themselves, so the last level repeats the grey.
    EXPECT_EQ(std::vector<uint32_t>{0xff808080}, ReadLevel(t, 2, &desc));
    // The levels run from 0 to 2, so 3 is the first source level that has to be refused.
    EXPECT_EQ(D3DERR_INVALIDCALL, D3DXFilterTexture(t, nullptr, 3, D3DX_FILTER_BOX));
    t->Release();
}

TEST_F(D3DXTexture, WindowsNamesFindTheirFile) {
    // Backslashes separate folders and letter case does not matter where no name matches.
    fs::path folder = fs::path(::testing::TempDir()) / "D3DX8Names";
    // Must come before WriteBmp, which opens the file but does not create the folder.
    fs::create_directories(folder);
    std::string path = WriteBmp("D3DX8Names/Quad.BMP", 2, 2, kQuad);
    // Differs from the real path in the case of both the folder and the file, and in the separator
    // between them. The temporary folder in front keeps its true spelling.
    std::string windows = ::testing::TempDir() + "d3dx8names\\quad.bmp";
    IDirect3DTexture8* t = nullptr;
    // An EXPECT, so that a failure still reaches remove_all at the end; t may then be null, hence
    // the check before Release.
    EXPECT_EQ(S_OK, D3DXCreateTextureFromFileA(device, windows.c_str(), &t)) << windows;
    if (t) t->Release();
    // The folder can be matched here but no file in it can, so the loose matching must not settle
    // for Quad.BMP.
    std::string missing = ::testing::TempDir() + "d3dx8names\\other.bmp";
    EXPECT_EQ(D3DXERR_INVALIDDATA, D3DXCreateTextureFromFileA(device, missing.c_str(), &t));
    fs::remove_all(folder);
}

// Tries each picture in a folder of sample files. Only loading and size are checked, not the
// texels, and an empty folder passes.
TEST_F(D3DXTexture, GoodBmpFilesLoadAsTextures) {
    fs::path dir = fs::path(BW_TESTDATA_DIR) / "bmp" / "good";
    // The samples are optional: without the folder the test is skipped, not failed.
    if (!fs::exists(dir)) GTEST_SKIP() << "no " << dir << " beside the project";
    // The order of the entries is unspecified, and nothing is filtered out, so a subfolder or a
    // file that is no picture would fail the test.
    for (const auto& entry : fs::directory_iterator(dir)) {
        IDirect3DTexture8* t = nullptr;
        D3DXIMAGE_INFO info{};
        // Stops at the first file that does not load and prints its path. Passing path().c_str()
        // to the narrow-character function relies on paths being stored as char, as on POSIX
        // systems.
        ASSERT_EQ(S_OK,
                  D3DXCreateTextureFromFileExA(device, entry.path().c_str(), 0, 0, 0, 0,
                                               D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_LINEAR,
                                               D3DX_FILTER_LINEAR, 0, &info, nullptr, &t))
            << entry.path();
        D3DSURFACE_DESC desc;
        t->GetLevelDesc(0, &desc);
        // With 0 passed for both sides, the texture has to come out at the size info reports for
        // the file.
        EXPECT_EQ(info.Width, desc.Width);
        EXPECT_EQ(info.Height, desc.Height);
        t->Release();
    }
}

} // namespace
