// The text .x reader on its own: what it keeps of a file, and how it refuses broken ones.
#include "d3dx8_internal.h"

#include "XFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Feeds .x texts held in memory to ParseXFile and checks either the mesh arrays it fills or the
// error text it returns. The good inputs cover fans, frames, merged meshes and split corners; the
// bad ones are a table of small faulty texts, very deep nesting and a fixture cut at successive
// lengths. Parse adapts a std::string to the reader's pointer and size, so embedded line breaks
// and early ends reach it as they are. Tests start from a new XMeshData and error string for each
// call, so no result leaks from one input into the next.
bool Parse(const std::string& text, bwd3dx::XMeshData* data, std::string* error) {
    return bwd3dx::ParseXFile(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                              data, error);
}

TEST(XFileReader, PolygonsBecomeFansWithTheirMaterials) {
    bwd3dx::XMeshData d;
    std::string error;
    ASSERT_TRUE(Parse(kTwoMaterials, &d, &error)) << error;
    // Positions are flat x, y, z floats, so 15 of them are 5 vertices.
    EXPECT_EQ(15u, d.positions.size());
    EXPECT_FALSE(d.hasNormals);
    EXPECT_TRUE(d.hasTexcoords);
    // The four-cornered face 0, 1, 2, 3 fans out from its first corner into 0, 1, 2 and 0, 2, 3;
    // the triangle 1, 4, 2 passes through unchanged.
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 1, 4, 2}), d.indices);
    // One entry per triangle, not per face of the file: both halves of the quad carry material 1.
    EXPECT_EQ((std::vector<uint32_t>{1, 1, 0}), d.attributes);
    ASSERT_EQ(2u, d.materials.size());
    EXPECT_EQ(1.0f, d.materials[0].material.Diffuse.r);
    EXPECT_EQ(5.0f, d.materials[0].material.Power);
    EXPECT_TRUE(d.materials[0].hasTexture);
    // The file's escaped backslash is one backslash of the stored name.
    EXPECT_EQ("textures\\red.bmp", d.materials[0].textureFilename);
    EXPECT_EQ(0.5f, d.materials[1].material.Diffuse.a);
    EXPECT_FALSE(d.materials[1].hasTexture);
    // Texture coordinates are pairs, so elements 8 and 9 are u and v of vertex 4.
    EXPECT_EQ(0.5f, d.texcoords[8]);
    EXPECT_EQ(0.25f, d.texcoords[9]);
}

TEST(XFileReader, FramesTransformAndMeshesMerge) {
    bwd3dx::XMeshData d;
    std::string error;
    ASSERT_TRUE(Parse(kFrames, &d, &error)) << error;
    ASSERT_EQ(18u, d.positions.size());
    // The first nine floats are the first mesh's three vertices, the other nine the second mesh's,
    // with the frame transforms already applied.
    const float expected[18] = {10, 5, 0, 12, 5, 0, 10, 7, 0, 10, 0, 0, 10, 0, 1, 11, 0, 0};
    for (int i = 0; i < 18; ++i)
        EXPECT_FLOAT_EQ(expected[i], d.positions[i]) << i;
    EXPECT_TRUE(d.hasNormals);
    // Scaled frames keep unit normals; the mesh without normals gets zero ones.
    EXPECT_FLOAT_EQ(-1.0f, d.normals[2]);
    // Element 8 is z of vertex 2; a normal scaled along with its frame would not have length 1
    // here.
    EXPECT_FLOAT_EQ(1.0f, d.normals[8]);
    EXPECT_EQ(0.0f, d.normals[9 + 2]);
    // The second mesh's indices are moved up by the three vertices before it, so its triangle
    // becomes 3, 4, 5.
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5}), d.indices);
    // Each mesh without a material list gets a default material of its own.
    EXPECT_EQ((std::vector<uint32_t>{0, 1}), d.attributes);
    EXPECT_EQ(2u, d.materials.size());
}

TEST(XFileReader, CornersWithTwoNormalsAreSplit) {
    bwd3dx::XMeshData d;
    std::string error;
    ASSERT_TRUE(Parse(kSplitNormals, &d, &error)) << error;
    ASSERT_EQ(18u, d.positions.size()); // 4 + 2 split corners
    // The copies are appended behind the four original vertices, so the first triangle keeps 0, 1,
    // 2. The second takes copies 4 and 5, while vertex 3, used by it alone, needs no copy.
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 4, 5, 3}), d.indices);
    EXPECT_EQ(0.0f, d.positions[4 * 3]); // vertex 4 is vertex 0 again
    EXPECT_EQ(1.0f, d.positions[5 * 3 + 1]);
    // Vertex 0 keeps the normal of the first triangle (z is -1), and its copy, vertex 4, holds the
    // other one (y is 1).
    EXPECT_EQ(-1.0f, d.normals[0 * 3 + 2]);
    EXPECT_EQ(1.0f, d.normals[4 * 3 + 1]);
    EXPECT_EQ(1.0f, d.normals[3 * 3 + 1]);
}

TEST(XFileReader, AFramePlacesAMeshByReference) {
    // The mesh is defined at the top level and placed by the frame only, not twice.
    const char text[] = "xof 0303txt 0032\n"
                        "Mesh Shared { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n"
                        "Frame Place {\n"
                        " FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,7,1;; }\n"
                        " { Shared }\n"
                        "}\n";
    bwd3dx::XMeshData d;
    std::string error;
    ASSERT_TRUE(Parse(text, &d, &error)) << error;
    // Nine floats are one copy of the triangle; drawing both the definition and the reference
    // would give 18.
    ASSERT_EQ(9u, d.positions.size());
    // The translation stands in the last row of the matrix, so its 7 is added to z: elements 2 and
    // 8 are z of vertices 0 and 2.
    EXPECT_EQ(7.0f, d.positions[2]);
    EXPECT_EQ(7.0f, d.positions[8]);
}

struct BadCase {
    const char* text;
    const char* message; // part of the error
};

// The first 16 characters are the header: magic, version, format and float size, four each. The
// cases after the header ones vary a small one-triangle mesh or break the syntax, such as index 3
// in a mesh whose three vertices allow 0 to 2.
const BadCase kBadFiles[] = {
    {"xof 0303bin 0032", "binary"},
    {"xof 0303tzip0032", "compressed"},
    {"xof 0303bzip0032", "compressed"},
    {"xof 0303foo 0032", "unknown"},
    {"xof 0101txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }", "version"},
    {"xof 0303txt 0016\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }", "float size"},
    {"MZ this is not a mesh file at all", "xof"},
    {"xof", "xof"},
    {"xof 0303txt 0032\nMesh { 4; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }", "fewer"},
    {"xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,3;; }", "out of range"},
    {"xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 2;0,1;; }", "three"},
    {"xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
     " MeshMaterialList { 1; 1; 3;; } }",
     "out of range"},
    {"xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
     " MeshMaterialList { 1; 1; 0;; {Nowhere} } }",
     "Nowhere"},
    {"xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
     " MeshTextureCoords { 2; 0;0;, 1;1;; } }",
     "MeshTextureCoords"},
    {"xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
     " MeshNormals { 1; 0;0;1;; 2; 3;0,0,0;, 3;0,0,0;; } }",
     "MeshNormals"},
    {"xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;", "not closed"},
    {"xof 0303txt 0032\nMesh { 1e999; }", "range"},
    {"xof 0303txt 0032\nMesh { -3; }", "count"},
    {"xof 0303txt 0032\nMesh { 2.5; }", "count"},
    {"xof 0303txt 0032\nMaterial M { \"unterminated ; }", "unterminated"},
    {"xof 0303txt 0032\nHeader { 1; 0; 1; }", "no mesh"},
    {"xof 0303txt 0032\n}", "expected"},
    {"xof 0303txt 0032\ntemplate Broken { <guid", "GUID"},
    {"xof 0303txt 0032\nFrame F { FrameTransformMatrix { 1,0,0,0; }\n"
     " Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } }",
     "too short"},
};

TEST(XFileReader, BrokenFilesFailWithAReason) {
    for (const BadCase& c : kBadFiles) {
        bwd3dx::XMeshData d;
        std::string error;
        EXPECT_FALSE(Parse(c.text, &d, &error)) << c.text;
        EXPECT_NE(std::string::npos, error.find(c.message)) << c.text << "\n -> " << error;
        // A refused file must not leave triangles behind that a caller could take for a mesh.
        EXPECT_TRUE(d.indices.empty());
    }
}

TEST(XFileReader, DeepNestingIsRefusedNotRecursedInto) {
    std::string text = "xof 0303txt 0032\n";
    // None of the frames is closed, so the text is also faulty at its end; looking for "nested"
    // below proves that the depth limit stopped the reader first.
    for (int i = 0; i < 100000; ++i)
        text += "Frame {";
    bwd3dx::XMeshData d;
    std::string error;
    EXPECT_FALSE(Parse(text, &d, &error));
    EXPECT_NE(std::string::npos, error.find("nested")) << error;
}

TEST(XFileReader, EveryTruncationFailsCleanlyOrParses) {
    std::string full = kTwoMaterials;
    // The cut lengths run from the empty text to one character short of the whole, so the complete
    // fixture is not among them.
    for (size_t n = 0; n < full.size(); ++n) {
        bwd3dx::XMeshData d;
        std::string error;
        std::string cut = full.substr(0, n);
        // Either outcome is allowed, but a success must hold all three triangles, 9 indices, and a
        // failure must say why.
        if (Parse(cut, &d, &error)) {
            // Only a file cut after the last closing brace still holds the whole mesh.
            EXPECT_EQ(9u, d.indices.size()) << n;
        } else {
            EXPECT_FALSE(error.empty()) << n;
        }
    }
}

} // namespace
