// The image decoders behind the texture loader, on real BMP files of every common kind.
#include "d3dx8_internal.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// BW_TESTDATA_DIR comes from the build. The tests that read this folder skip themselves when it
// does not exist.
fs::path BmpDir() {
    return fs::path(BW_TESTDATA_DIR) / "bmp";
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed read is
// therefore recorded and the caller still goes on with whatever bytes there are.
std::vector<unsigned char> ReadFile(const fs::path& path) {
    std::vector<unsigned char> bytes;
    std::string error;
    EXPECT_TRUE(bwd3dx::ReadWholeFile(path.c_str(), &bytes, &error)) << path << ": " << error;
    return bytes;
}

// Each table row names a file in "good" and its picture in "reference". Fields are split at white
// space, so names cannot contain spaces, and rows with fewer than two fields are passed over.
TEST(D3DXImage, GoodBmpFilesMatchTheirReferences) {
    if (!fs::exists(BmpDir())) GTEST_SKIP() << "no " << BmpDir() << " beside the project";
    std::ifstream table(BmpDir() / "expected.tsv");
    std::string line;
    std::getline(table, line); // heading
    int checked = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string bmp, png;
        if (!(fields >> bmp >> png)) continue;
        SCOPED_TRACE(bmp);
        std::vector<unsigned char> bytes = ReadFile(BmpDir() / "good" / bmp);
        bwd3dx::Image image;
        std::string error;
        ASSERT_TRUE(bwd3dx::DecodeImage(bytes.data(), bytes.size(), &image, &error)) << error;

        int w = 0, h = 0, n = 0;
        std::string refPath = (BmpDir() / "reference" / png).string();
        // The final 4 forces four bytes per pixel whatever the file holds, which the i * 4 + c
        // indexing below depends on.
        stbi_uc* ref = stbi_load(refPath.c_str(), &w, &h, &n, 4);
        ASSERT_NE(nullptr, ref) << refPath;
        ASSERT_EQ(w, image.width);
        ASSERT_EQ(h, image.height);
        ASSERT_EQ(size_t(w) * size_t(h), image.pixels.size());
        int worst = 0;
        for (size_t i = 0; i < image.pixels.size(); ++i) {
            // Decoded pixels are packed with red in bits 16 to 23, then green, then blue. The top
            // byte is left out of the comparison.
            uint32_t p = image.pixels[i];
            int got[3] = {int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(got[c] - ref[i * 4 + c]));
        }
        stbi_image_free(ref);
        // Two steps leave room for different rounding when a narrow channel is widened: the 5-bit
        // value 3 becomes 24 by repeating bits but 25 by scaling.
        EXPECT_LE(worst, 2) << "largest channel difference";
        ++checked;
    }
    // Without this, a missing or empty table would let the test pass with nothing compared.
    EXPECT_GT(checked, 0) << "expected.tsv lists no files";
}

// Either outcome is accepted, but it must be consistent: success gives exactly width times height
// pixels, failure gives a message and no pixels.
TEST(D3DXImage, BadBmpFilesFailCleanlyOrDecode) {
    if (!fs::exists(BmpDir())) GTEST_SKIP() << "no " << BmpDir() << " beside the project";
    for (const auto& entry : fs::directory_iterator(BmpDir() / "bad")) {
        SCOPED_TRACE(entry.path().filename().string());
        std::vector<unsigned char> bytes = ReadFile(entry.path());
        bwd3dx::Image image;
        std::string error;
        if (bwd3dx::DecodeImage(bytes.data(), bytes.size(), &image, &error)) {
            EXPECT_EQ(size_t(image.width) * size_t(image.height), image.pixels.size());
        } else {
            EXPECT_FALSE(error.empty());
            EXPECT_TRUE(image.pixels.empty());
        }
    }
    // The enormous declared size is refused from the header, before any allocation.
    std::vector<unsigned char> big = ReadFile(BmpDir() / "bad" / "reallybig.bmp");
    bwd3dx::Image image;
    std::string error;
    EXPECT_FALSE(bwd3dx::ReadImageInfo(big.data(), big.size(), &image, &error));
    EXPECT_NE(std::string::npos, error.find("too large")) << error;
}

TEST(D3DXImage, TruncatedAndForeignDataIsRefused) {
    const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0};
    // Ends two bytes into the info header, just after the 14-byte file header.
    const unsigned char bmp[] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0};
    const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    const unsigned char text[] = "just some text, not a picture";
    for (auto [data, size] :
         {std::pair{png, sizeof png}, std::pair{bmp, sizeof bmp}, std::pair{gif, sizeof gif},
          std::pair{static_cast<const unsigned char*>(text), sizeof text}}) {
        bwd3dx::Image image;
        std::string error;
        EXPECT_FALSE(bwd3dx::DecodeImage(data, size, &image, &error));
        EXPECT_FALSE(error.empty());
    }
    bwd3dx::Image image;
    std::string error;
    EXPECT_FALSE(bwd3dx::DecodeImage(nullptr, 0, &image, &error));
}

} // namespace
