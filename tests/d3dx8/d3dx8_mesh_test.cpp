// Meshes on the software device: loading .x files, ATTRSORT, cloning to other layouts.
#include <d3dx8.h>

#include "TestDevice.h"
#include "XFixtures.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Binary mode and an explicit length write the bytes unchanged. Each test uses its own file name,
// so tests do not overwrite each other's input.
std::string WriteText(const std::string& name, const std::string& text) {
    std::string path = ::testing::TempDir() + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
}

// Supplies the device and two helpers. Without a device the tests are skipped, not failed, so
// their bodies may use the pointer unchecked.
class D3DXMeshTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        device = TestDevice(&why);
        if (!device) GTEST_SKIP() << "no software device: " << why;
    }

    // Requests no D3DXMESH_32BIT, so loaded meshes have 16-bit indices, as Indices expects. The
    // optional outputs default to null; note that their order here differs from that of
    // D3DXLoadMeshFromX.
    HRESULT Load(const std::string& path, ID3DXMesh** mesh, ID3DXBuffer** materials = nullptr,
                 DWORD* count = nullptr, ID3DXBuffer** adjacency = nullptr) {
        return D3DXLoadMeshFromX(path.c_str(), D3DXMESH_MANAGED, device, adjacency, materials,
                                 count, mesh);
    }

    // Widens the index buffer to DWORDs for easy comparison. It steps two bytes per index, so it
    // must not be given a mesh made with D3DXMESH_32BIT, whose indices would be read as separate
    // halves.
    static std::vector<DWORD> Indices(ID3DXMesh* mesh) {
        BYTE* p = nullptr;
        EXPECT_EQ(S_OK, mesh->LockIndexBuffer(D3DLOCK_READONLY, &p));
        std::vector<DWORD> out;
        for (DWORD i = 0; i < mesh->GetNumFaces() * 3; ++i) {
            WORD v;
            std::memcpy(&v, p + i * 2, 2);
            out.push_back(v);
        }
        mesh->UnlockIndexBuffer();
        return out;
    }

    IDirect3DDevice8* device = nullptr;
};

// The quad 0,1,2,3 is cut into 0,1,2 and 0,2,3, which with the triangle 1,4,2 makes three faces
// from the file's two. The file has texture coordinates but no normals, hence the vertex layout.
TEST_F(D3DXMeshTest, LoadsCountsLayoutAndMaterials) {
    std::string path = WriteText("d3dx8_two.x", kTwoMaterials);
    ID3DXMesh* mesh = nullptr;
    ID3DXBuffer* materials = nullptr;
    ID3DXBuffer* adjacency = nullptr;
    DWORD count = 0;
    ASSERT_EQ(S_OK, Load(path, &mesh, &materials, &count, &adjacency));
    EXPECT_EQ(5u, mesh->GetNumVertices());
    EXPECT_EQ(3u, mesh->GetNumFaces());
    EXPECT_EQ(DWORD(D3DFVF_XYZ | D3DFVF_TEX1), mesh->GetFVF());
    EXPECT_EQ(DWORD(D3DXMESH_MANAGED), mesh->GetOptions());
    ASSERT_EQ(2u, count);
    // The texture name is stored after the material array in the same buffer, with its terminator.
    // The materials must not be used once that buffer is released. The .x text writes the
    // backslash twice as an escape, and the loaded name has it once.
    ASSERT_EQ(2 * sizeof(D3DXMATERIAL) + sizeof("textures\\red.bmp"), materials->GetBufferSize());
    auto* m = static_cast<D3DXMATERIAL*>(materials->GetBufferPointer());
    EXPECT_STREQ("textures\\red.bmp", m[0].pTextureFilename);
    EXPECT_EQ(1.0f, m[0].MatD3D.Diffuse.r);
    EXPECT_EQ(nullptr, m[1].pTextureFilename);
    EXPECT_EQ(1.0f, m[1].MatD3D.Diffuse.b);
    // The quad's two halves are neighbours, and the triangle touches the quad's first half.
    auto* adj = static_cast<DWORD*>(adjacency->GetBufferPointer());
    ASSERT_EQ(9u * sizeof(DWORD), adjacency->GetBufferSize());
    // There are three entries per face, one for each edge from a corner to the next, with
    // 0xffffffff where no face adjoins. Face 0 has edges 0-1, 1-2 and 2-0: the first is open, the
    // second is shared with face 2 and the third with face 1.
    EXPECT_EQ((std::vector<DWORD>{0xffffffff, 2, 1, 0, 0xffffffff, 0xffffffff, 0xffffffff,
                                  0xffffffff, 0}),
              std::vector<DWORD>(adj, adj + 9));
    IDirect3DVertexBuffer8* vb = nullptr;
    ASSERT_EQ(S_OK, mesh->GetVertexBuffer(&vb));
    D3DVERTEXBUFFER_DESC desc;
    vb->GetDesc(&desc);
    // A vertex is 20 bytes: 12 for the position and 8 for one pair of texture coordinates.
    EXPECT_EQ(5u * 20u, desc.Size);
    EXPECT_EQ(D3DPOOL_MANAGED, desc.Pool);
    vb->Release();
    adjacency->Release();
    materials->Release();
    mesh->Release();
}

TEST_F(D3DXMeshTest, AttrSortGivesOneRangePerMaterial) {
    std::string path = WriteText("d3dx8_sort.x", kTwoMaterials);
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(S_OK, Load(path, &mesh));
    // Starts at a value that cannot be right, so the zero below must have been written by the
    // call.
    DWORD size = 7;
    mesh->GetAttributeTable(nullptr, &size);
    EXPECT_EQ(0u, size); // no table before an optimisation

    ID3DXMesh* sorted = nullptr;
    DWORD faceRemap[3] = {};
    ID3DXBuffer* vertexRemap = nullptr;
    ASSERT_EQ(S_OK, mesh->Optimize(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, faceRemap, &vertexRemap,
                                   &sorted));
    // Entry i is the old number of new face i. The file gives the quad material 1 and the triangle
    // material 0, so the attributes are 1, 1, 0 before sorting. The triangle, face 2, moves to the
    // front, and the quad's halves keep their order.
    EXPECT_EQ((std::vector<DWORD>{2, 0, 1}), std::vector<DWORD>(faceRemap, faceRemap + 3));
    auto* vr = static_cast<DWORD*>(vertexRemap->GetBufferPointer());
    // Vertices are renumbered in order of first use by the sorted faces. Those are 1,4,2 then
    // 0,1,2 then 0,2,3 in old numbers, so the old vertices appear as 1, 4, 2, 0, 3.
    EXPECT_EQ((std::vector<DWORD>{1, 4, 2, 0, 3}), std::vector<DWORD>(vr, vr + 5));
    vertexRemap->Release();

    ASSERT_EQ(S_OK, sorted->GetAttributeTable(nullptr, &size));
    ASSERT_EQ(2u, size);
    D3DXATTRIBUTERANGE table[2];
    sorted->GetAttributeTable(table, &size);
    EXPECT_EQ(0u, table[0].AttribId);
    EXPECT_EQ(0u, table[0].FaceStart);
    EXPECT_EQ(1u, table[0].FaceCount);
    EXPECT_EQ(0u, table[0].VertexStart);
    EXPECT_EQ(3u, table[0].VertexCount);
    EXPECT_EQ(1u, table[1].AttribId);
    EXPECT_EQ(1u, table[1].FaceStart);
    EXPECT_EQ(2u, table[1].FaceCount);
    // A vertex range runs from the lowest to the highest index used, so ranges may overlap. The
    // quad's faces use new vertices 3, 0, 2 and 4, which gives start 0 and count 5, although
    // vertex 1 belongs to the triangle alone.
    EXPECT_EQ(0u, table[1].VertexStart);
    EXPECT_EQ(5u, table[1].VertexCount);
    // The triangle of the first material now comes first, on the first three vertices.
    EXPECT_EQ((std::vector<DWORD>{0, 1, 2, 3, 0, 2, 3, 2, 4}), Indices(sorted));
    DWORD* attributes = nullptr;
    sorted->LockAttributeBuffer(D3DLOCK_READONLY, &attributes);
    EXPECT_EQ((std::vector<DWORD>{0, 1, 1}), std::vector<DWORD>(attributes, attributes + 3));
    sorted->UnlockAttributeBuffer();

    // In place gives the same order.
    ASSERT_EQ(S_OK,
              mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr));
    // The remaps and the sorted mesh came from a separate copy, so the source was still unsorted
    // until the in-place call.
    EXPECT_EQ(Indices(sorted), Indices(mesh));
    sorted->Release();
    mesh->Release();
}

// Clones one mesh to layouts that drop, add or reorder data. Each clone must keep the shared
// parts, fill new parts with zero and have its indices widened to 32 bits.
TEST_F(D3DXMeshTest, CloneToOtherLayouts) {
    std::string path = WriteText("d3dx8_clone.x", kFrames);
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(S_OK, Load(path, &mesh));
    // Only one of the two meshes in the file has normals, yet the combined mesh has room for them
    // on all its vertices.
    ASSERT_EQ(DWORD(D3DFVF_XYZ | D3DFVF_NORMAL), mesh->GetFVF());
    // The strides add up from 12 bytes for a position, 12 for a normal, 4 for a colour and 8 for a
    // texture pair. In the third case, the second texture set has three floats, so it takes 12.
    struct Case {
        DWORD fvf;
        UINT stride;
    } cases[] = {{D3DFVF_XYZ, 12},
                 {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 32},
                 {D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1), 12 + 8 + 12},
                 {D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_NORMAL, 28}};
    for (const Case& c : cases) {
        ID3DXMesh* clone = nullptr;
        ASSERT_EQ(S_OK,
                  mesh->CloneMeshFVF(D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT, c.fvf, device, &clone));
        EXPECT_EQ(c.fvf, clone->GetFVF());
        EXPECT_EQ(c.stride, D3DXGetFVFVertexSize(c.fvf));
        EXPECT_EQ(mesh->GetNumVertices(), clone->GetNumVertices());
        BYTE* p = nullptr;
        ASSERT_EQ(S_OK, clone->LockVertexBuffer(D3DLOCK_READONLY, &p));
        float v[8] = {};
        // Never copies more than the 32 bytes that v can hold.
        std::memcpy(v, p + c.stride, c.stride < 32 ? c.stride : 32); // the second vertex
        // The file's vertex 1,0,0 is scaled by 2 to 2,0,0, lifted by 5 to 2,5,0 and moved by the
        // outer frame to 12,5,0.
        EXPECT_EQ(12.0f, v[0]);
        EXPECT_EQ(5.0f, v[1]);
        if (c.fvf & D3DFVF_NORMAL) {
            EXPECT_FLOAT_EQ(-1.0f, v[5]); // normal z
        }
        if ((c.fvf & D3DFVF_TEXCOUNT_MASK) != 0) {
            // The first texture coordinate follows the normal at float 6, or the position at float
            // 3 if there is no normal. This holds only because no case has both a colour and
            // texture coordinates.
            int tex = (c.fvf & D3DFVF_NORMAL) ? 6 : 3;
            EXPECT_EQ(0.0f, v[tex]); // absent in the source: zero
        }
        clone->UnlockVertexBuffer();
        // 32-bit indices hold the same faces.
        ASSERT_EQ(S_OK, clone->LockIndexBuffer(D3DLOCK_READONLY, &p));
        DWORD last;
        std::memcpy(&last, p + 5 * 4, 4);
        // This is the sixth index, the last corner of the second mesh. It is 2 in the file and
        // becomes 5 because the first mesh's three vertices come before it.
        EXPECT_EQ(5u, last);
        clone->UnlockIndexBuffer();
        clone->Release();
    }
    DWORD decl[MAX_FVF_DECL_SIZE];
    ASSERT_EQ(S_OK, mesh->GetDeclaration(decl));
    EXPECT_EQ(D3DVSD_STREAM(0), decl[0]);
    EXPECT_EQ(DWORD(D3DVSD_REG(D3DVSDE_POSITION, D3DVSDT_FLOAT3)), decl[1]);
    EXPECT_EQ(DWORD(D3DVSD_REG(D3DVSDE_NORMAL, D3DVSDT_FLOAT3)), decl[2]);
    EXPECT_EQ(D3DVSD_END(), decl[3]);
    mesh->Release();
}

TEST_F(D3DXMeshTest, BrokenAndMissingFilesCreateNothing) {
    std::string text = kTwoMaterials;
    std::string truncated = WriteText("d3dx8_cut.x", text.substr(0, text.size() / 2));
    std::string binary = WriteText("d3dx8_bin.x", "xof 0303bin 0032\x01\x02\x03");
    std::string empty = WriteText("d3dx8_empty.x", "xof 0303txt 0032\nHeader { 1; 0; 1; }\n");
    // The first file stops halfway, the second declares the binary format and the third does not
    // exist. All three must give the same error code.
    for (const std::string& path : {truncated, binary, std::string("/nonexistent/map.x")}) {
        // The outputs start as values that are neither null nor zero, so the checks show that a
        // failed load clears them. The pointers are compared and never followed.
        ID3DXMesh* mesh = reinterpret_cast<ID3DXMesh*>(1);
        ID3DXBuffer* materials = reinterpret_cast<ID3DXBuffer*>(1);
        DWORD count = 9;
        EXPECT_EQ(D3DXERR_INVALIDDATA, Load(path, &mesh, &materials, &count)) << path;
        EXPECT_EQ(nullptr, mesh);
        EXPECT_EQ(nullptr, materials);
        EXPECT_EQ(0u, count);
    }
    ID3DXMesh* mesh = nullptr;
    // This file is well formed but contains no mesh, which has an error code of its own.
    EXPECT_EQ(D3DXERR_LOADEDMESHHASNODATA, Load(empty, &mesh));
    EXPECT_EQ(nullptr, mesh);
}

TEST_F(D3DXMeshTest, CreateMeshFVFChecksItsArguments) {
    ID3DXMesh* mesh = nullptr;
    // 16-bit indices cannot name more than 65535 vertices.
    EXPECT_EQ(D3DXERR_INVALIDMESH,
              D3DXCreateMeshFVF(1, 70000, D3DXMESH_MANAGED, D3DFVF_XYZ, device, &mesh));
    EXPECT_EQ(nullptr, mesh);
    // Each of these three calls has one wrong argument: no faces, a layout without a position, and
    // no device.
    EXPECT_EQ(D3DERR_INVALIDCALL, D3DXCreateMeshFVF(0, 3, 0, D3DFVF_XYZ, device, &mesh));
    EXPECT_EQ(D3DERR_INVALIDCALL, D3DXCreateMeshFVF(1, 3, 0, D3DFVF_NORMAL, device, &mesh));
    EXPECT_EQ(D3DERR_INVALIDCALL, D3DXCreateMeshFVF(1, 3, 0, D3DFVF_XYZ, nullptr, &mesh));
    ASSERT_EQ(S_OK, D3DXCreateMeshFVF(2, 70000, D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT,
                                      D3DFVF_XYZ | D3DFVF_TEX1, device, &mesh));
    EXPECT_EQ(70000u, mesh->GetNumVertices());
    IDirect3DIndexBuffer8* ib = nullptr;
    ASSERT_EQ(S_OK, mesh->GetIndexBuffer(&ib));
    D3DINDEXBUFFER_DESC desc;
    ib->GetDesc(&desc);
    EXPECT_EQ(D3DFMT_INDEX32, desc.Format);
    // Two faces of three indices at four bytes each make 24 bytes.
    EXPECT_EQ(24u, desc.Size);
    ib->Release();
    mesh->Release();
}

TEST_F(D3DXMeshTest, DrawSubsetDrawsItsRanges) {
    std::string path = WriteText("d3dx8_draw.x", kTwoMaterials);
    ID3DXMesh* mesh = nullptr;
    ASSERT_EQ(S_OK, Load(path, &mesh));
    ID3DXMesh* sorted = nullptr;
    // One argument carries both the optimisation and the options of the new mesh. Only the mesh
    // options may show up in GetOptions afterwards.
    ASSERT_EQ(S_OK, mesh->Optimize(DWORD(D3DXMESHOPT_ATTRSORT) | DWORD(D3DXMESH_MANAGED), nullptr,
                                   nullptr, nullptr, nullptr, &sorted));
    EXPECT_EQ(DWORD(D3DXMESH_MANAGED), sorted->GetOptions());
    device->BeginScene();
    EXPECT_EQ(S_OK, sorted->DrawSubset(0));
    EXPECT_EQ(S_OK, sorted->DrawSubset(1));
    EXPECT_EQ(S_OK, mesh->DrawSubset(1)); // unsorted: ranges found from the attributes
    device->EndScene();
    IDirect3DVertexBuffer8* stream = nullptr;
    UINT stride = 0;
    // Drawing leaves the mesh's vertex buffer bound, so its stride can be read back here. The call
    // adds a reference to the stream, which has to be released.
    device->GetStreamSource(0, &stream, &stride);
    EXPECT_EQ(20u, stride);
    if (stream) stream->Release();
    // Unbinds the buffers before the meshes are released, so the device keeps no hold on them
    // after this test.
    device->SetStreamSource(0, nullptr, 0);
    device->SetIndices(nullptr, 0);
    sorted->Release();
    mesh->Release();
}

// ---- The real files of the test data -------------------------------------------------------

class D3DXRealFiles : public D3DXMeshTest {
  protected:
    void SetUp() override {
        D3DXMeshTest::SetUp();
        // GTEST_SKIP in the base SetUp returns from that function only, so the skip has to be
        // checked here before going on.
        if (IsSkipped()) return;
        dir = fs::path(BW_TESTDATA_DIR) / "x";
        if (!fs::exists(dir)) GTEST_SKIP() << "no " << dir << " beside the project";
    }
    fs::path dir;
};

TEST_F(D3DXRealFiles, CubeWithTemplatesSkinAndAReferencedMaterial) {
    ID3DXMesh* mesh = nullptr;
    DWORD count = 0;
    ID3DXBuffer* materials = nullptr;
    ASSERT_EQ(S_OK, Load((dir / "test_cube_text.x").string(), &mesh, &materials, &count));
    // A cube whose sides do not share vertices has 6 times 4 of them, and two triangles per side
    // make 12 faces.
    EXPECT_EQ(24u, mesh->GetNumVertices());
    EXPECT_EQ(12u, mesh->GetNumFaces());
    EXPECT_EQ(1u, count);
    auto* m = static_cast<D3DXMATERIAL*>(materials->GetBufferPointer());
    EXPECT_NEAR(0.639216f, m[0].MatD3D.Diffuse.r, 1e-6f);
    materials->Release();
    mesh->Release();
}

TEST_F(D3DXRealFiles, MayaCubeWithAWindowsTexturePath) {
    ID3DXMesh* mesh = nullptr;
    DWORD count = 0;
    ID3DXBuffer* materials = nullptr;
    ASSERT_EQ(S_OK, Load((dir / "test.x").string(), &mesh, &materials, &count));
    EXPECT_EQ(24u, mesh->GetNumVertices());
    EXPECT_EQ(12u, mesh->GetNumFaces());
    ASSERT_EQ(1u, count);
    auto* m = static_cast<D3DXMATERIAL*>(materials->GetBufferPointer());
    ASSERT_NE(nullptr, m[0].pTextureFilename);
    EXPECT_STREQ(".\\test.png", m[0].pTextureFilename);
    // The name, relative to the model's folder, opens the texture as it would on Windows.
    char* previous = getcwd(nullptr, 0);
    ASSERT_EQ(0, chdir(dir.c_str()));
    IDirect3DTexture8* texture = nullptr;
    HRESULT hr = D3DXCreateTextureFromFileA(device, m[0].pTextureFilename, &texture);
    // The folder is changed for the whole process, so it is restored before the result is checked.
    // Nothing between the two chdir calls may leave the test early.
    EXPECT_EQ(0, chdir(previous));
    std::free(previous);
    EXPECT_EQ(S_OK, hr);
    if (texture) texture->Release();
    materials->Release();
    mesh->Release();
}

TEST_F(D3DXRealFiles, CubeWithVertexColoursAndThreeMaterials) {
    ID3DXMesh* mesh = nullptr;
    DWORD count = 0;
    ASSERT_EQ(S_OK,
              Load((dir / "kwxport_test_cubewithvcolors.x").string(), &mesh, nullptr, &count));
    // The file's vertex colours do not reach the layout: there is no D3DFVF_DIFFUSE here.
    EXPECT_EQ(DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1), mesh->GetFVF());
    EXPECT_EQ(3u, count);
    ID3DXMesh* sorted = nullptr;
    ASSERT_EQ(S_OK,
              mesh->Optimize(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr, &sorted));
    DWORD size = 0;
    sorted->GetAttributeTable(nullptr, &size);
    ASSERT_EQ(3u, size);
    D3DXATTRIBUTERANGE table[3];
    sorted->GetAttributeTable(table, &size);
    // Running total of faces. Each range must start where the one before it ended, and the final
    // sum must cover the whole mesh, so there are neither gaps nor overlaps.
    DWORD faces = 0;
    for (DWORD i = 0; i < 3; ++i) {
        EXPECT_EQ(i, table[i].AttribId);
        EXPECT_EQ(faces, table[i].FaceStart);
        faces += table[i].FaceCount;
        EXPECT_LE(table[i].VertexStart + table[i].VertexCount, sorted->GetNumVertices());
    }
    EXPECT_EQ(sorted->GetNumFaces(), faces);
    sorted->Release();
    mesh->Release();
}

TEST_F(D3DXRealFiles, BinaryAndCompressedFilesAreRefused) {
    for (const char* name : {"test_cube_binary.x", "test_cube_compressed.x"}) {
        // A non-null start value shows that the refused load resets the pointer.
        ID3DXMesh* mesh = reinterpret_cast<ID3DXMesh*>(1);
        EXPECT_EQ(D3DXERR_INVALIDDATA, Load((dir / name).string(), &mesh)) << name;
        EXPECT_EQ(nullptr, mesh);
    }
}

} // namespace
