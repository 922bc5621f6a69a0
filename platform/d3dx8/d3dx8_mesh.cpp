// ID3DXMesh over the device's vertex and index buffers, D3DXCreateMeshFVF, D3DXLoadMeshFromX
// and the flexible-vertex-format helpers.
#include "d3dx8_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <unordered_map>

namespace {

// Where each part of a flexible vertex format lies in a vertex, in bytes; -1 when absent.
struct Layout {
    // Size of the whole vertex in bytes. LayoutOf fills it even when valid is false, so a nonzero
    // stride does not prove the format is usable.
    UINT stride = 0;
    int position = -1;
    int positionFloats = 0; // 3, or 4 with XYZRHW, plus blend weights
    int normal = -1;
    int pointSize = -1;
    int diffuse = -1;
    int specular = -1;
    // Byte offset of each texture coordinate set. texFloats holds the matching float count, which
    // stays 0 for an absent set.
    int tex[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int texFloats[8] = {};
    // Cleared for more than eight texture sets or for reserved bits. Mesh::Create and
    // D3DXDeclaratorFromFVF refuse such a format.
    bool valid = true;
};

// Walks the parts in the fixed order Direct3D 8 lays them out, with `at` as the running offset.
// For XYZ | NORMAL | TEX1 the position lies at 0, the normal at 12 and the texture set at 24,
// giving a stride of 32.
Layout LayoutOf(DWORD fvf) {
    Layout l;
    UINT at = 0;
    switch (fvf & D3DFVF_POSITION_MASK) {
    case 0:
        break;
    case D3DFVF_XYZ:
        l.positionFloats = 3;
        break;
    case D3DFVF_XYZRHW:
        l.positionFloats = 4;
        break;
    default: // XYZB1 .. XYZB5: position and 1 to 5 blend weights
        // The position codes go up in steps of 2, so XYZB1 gives 3 + 1 = 4 floats and XYZB3 gives
        // 3 + 3 = 6. XYZB1 and XYZRHW thus both end up with 4 floats, and only the format bits
        // tell them apart.
        l.positionFloats = 3 + int(((fvf & D3DFVF_POSITION_MASK) - D3DFVF_XYZB1) / 2 + 1);
        break;
    }
    // Without position bits `position` stays -1, which Mesh::Create rejects.
    if (l.positionFloats) {
        l.position = int(at);
        at += 4 * UINT(l.positionFloats);
    }
    if (fvf & D3DFVF_NORMAL) {
        l.normal = int(at);
        at += 12;
    }
    if (fvf & D3DFVF_PSIZE) {
        l.pointSize = int(at);
        at += 4;
    }
    if (fvf & D3DFVF_DIFFUSE) {
        l.diffuse = int(at);
        at += 4;
    }
    if (fvf & D3DFVF_SPECULAR) {
        l.specular = int(at);
        at += 4;
    }
    DWORD count = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // The count field can hold more than eight. The format is marked invalid and the loop below
    // stops at eight to stay inside the arrays.
    if (count > 8) l.valid = false;
    for (DWORD i = 0; i < count && i < 8; ++i) {
        static const int floats[4] = {2, 3, 4, 1}; // D3DFVF_TEXTUREFORMAT2, 3, 4, 1
        // Each set has a two-bit size code, starting at bit 16. The codes are not in order of
        // size: 0 means 2 floats, 1 means 3, 2 means 4 and 3 means 1. Set 1 with code 1 is read
        // from bits 18 and 19 and takes 12 bytes.
        l.texFloats[i] = floats[(fvf >> (16 + 2 * i)) & 3];
        l.tex[i] = int(at);
        at += 4 * UINT(l.texFloats[i]);
    }
    if (fvf & (D3DFVF_RESERVED0 | D3DFVF_RESERVED2)) l.valid = false;
    l.stride = at;
    return l;
}

// Picks the memory pool separately for the vertex buffer and the index buffer. If both the managed
// and the system memory bits are set, managed wins; with neither, the buffer goes to the default
// pool.
D3DPOOL PoolFor(DWORD options, bool vertex) {
    DWORD managed = vertex ? D3DXMESH_VB_MANAGED : D3DXMESH_IB_MANAGED;
    DWORD system = vertex ? D3DXMESH_VB_SYSTEMMEM : D3DXMESH_IB_SYSTEMMEM;
    if (options & managed) return D3DPOOL_MANAGED;
    if (options & system) return D3DPOOL_SYSTEMMEM;
    return D3DPOOL_DEFAULT;
}

// Write-only, dynamic and software processing have separate option bits for vertex and index
// buffers, chosen by `vertex`. The four options at the end apply to both buffers alike.
DWORD UsageFor(DWORD options, bool vertex) {
    DWORD usage = 0;
    if (options & (vertex ? D3DXMESH_VB_WRITEONLY : D3DXMESH_IB_WRITEONLY))
        usage |= D3DUSAGE_WRITEONLY;
    if (options & (vertex ? D3DXMESH_VB_DYNAMIC : D3DXMESH_IB_DYNAMIC)) usage |= D3DUSAGE_DYNAMIC;
    if (options & (vertex ? D3DXMESH_VB_SOFTWAREPROCESSING : D3DXMESH_IB_SOFTWAREPROCESSING))
        usage |= D3DUSAGE_SOFTWAREPROCESSING;
    if (options & D3DXMESH_DONOTCLIP) usage |= D3DUSAGE_DONOTCLIP;
    if (options & D3DXMESH_POINTS) usage |= D3DUSAGE_POINTS;
    if (options & D3DXMESH_RTPATCHES) usage |= D3DUSAGE_RTPATCHES;
    if (options & D3DXMESH_NPATCHES) usage |= D3DUSAGE_NPATCHES;
    return usage;
}

// Neighbours across each edge of each face (0xffffffff for none), by shared positions.
std::vector<DWORD> Adjacency(const std::vector<DWORD>& indices,
                             const std::vector<float>& positions) {
    size_t faces = indices.size() / 3;
    // Maps each vertex to the first vertex with the same position. Vertices split for their
    // normals or texture coordinates then count as one corner, and faces on either side of such a
    // seam still become neighbours.
    std::vector<DWORD> rep(positions.size() / 3);
    std::unordered_map<std::string, DWORD> seen;
    for (size_t v = 0; v < rep.size(); ++v) {
        // The key is the raw 12 bytes of the position, so only bit-identical coordinates match.
        // There is no tolerance, and 0.0 and -0.0 count as different.
        std::string key(reinterpret_cast<const char*>(&positions[v * 3]), 12);
        // emplace leaves an existing entry alone, so every duplicate gets the lowest vertex number
        // at that position.
        rep[v] = seen.emplace(key, DWORD(v)).first->second;
    }
    std::unordered_map<uint64_t, DWORD> edges; // directed edge -> face
    // Packs both ends into 64 bits with the start in the high half, so a to b and b to a are
    // different keys.
    auto key = [](DWORD a, DWORD b) { return uint64_t(a) << 32 | b; };
    for (size_t f = 0; f < faces; ++f)
        for (int e = 0; e < 3; ++e) {
            DWORD a = rep[indices[f * 3 + e]], b = rep[indices[f * 3 + (e + 1) % 3]];
            // If several faces run along the same edge in the same direction, only the first is
            // kept as a possible neighbour.
            edges.emplace(key(a, b), DWORD(f));
        }
    std::vector<DWORD> adjacency(faces * 3, 0xffffffffu);
    for (size_t f = 0; f < faces; ++f)
        for (int e = 0; e < 3; ++e) {
            DWORD a = rep[indices[f * 3 + e]], b = rep[indices[f * 3 + (e + 1) % 3]];
            // The neighbour is the face that runs along the edge the other way, as two faces with
            // the same winding do. With faces (0,1,2) and (2,1,3), edge 1 of face 0 goes 1 to 2
            // and edge 0 of face 1 goes 2 to 1, so adjacency[1] = 1 and adjacency[3] = 0.
            auto it = edges.find(key(b, a));
            // A degenerate face with two corners at one position can find its own edge reversed;
            // the comparison with f keeps it from becoming its own neighbour.
            if (it != edges.end() && it->second != f) adjacency[f * 3 + e] = it->second;
        }
    return adjacency;
}

// A reference-counted mesh made only through Create, which hands it out with both buffers in
// place; the methods therefore use vb_ and ib_ without a null check. Vertices and indices live in
// device buffers, while the attribute of each face and the attribute table are kept in ordinary
// memory. layout_ always describes fvf_, and positions are always present.
class Mesh final : public ID3DXMesh {
  public:
    static HRESULT Create(IDirect3DDevice8* device, DWORD faces, DWORD vertices, DWORD options,
                          DWORD fvf, Mesh** out) {
        *out = nullptr;
        Layout layout = LayoutOf(fvf);
        if (!device || faces == 0 || vertices == 0 || !layout.valid || layout.position < 0)
            return D3DERR_INVALIDCALL;
        // 16-bit indices reach 65535 vertices at most.
        if (!(options & D3DXMESH_32BIT) && vertices > 0xffff) return D3DXERR_INVALIDMESH;
        // The products are formed in 64 bits so that they cannot wrap, and the limit keeps the
        // 32-bit sizes passed to the device below in range. Faces are counted at 12 bytes, three
        // 32-bit indices, even for a 16-bit mesh. At a stride of 32 the most vertices allowed is
        // 67108863.
        if (uint64_t(vertices) * layout.stride > 0x7fffffffu || uint64_t(faces) * 12 > 0x7fffffffu)
            return E_OUTOFMEMORY;
        Mesh* mesh = new Mesh(device, faces, vertices, options, fvf, layout);
        // The buffers are stored straight into the mesh, so its destructor owns whatever was made
        // before a failure.
        HRESULT hr = device->CreateVertexBuffer(vertices * layout.stride, UsageFor(options, true),
                                                fvf, PoolFor(options, true), &mesh->vb_);
        if (SUCCEEDED(hr))
            hr = device->CreateIndexBuffer(faces * 3 * mesh->IndexSize(), UsageFor(options, false),
                                           (options & D3DXMESH_32BIT) ? D3DFMT_INDEX32
                                                                      : D3DFMT_INDEX16,
                                           PoolFor(options, false), &mesh->ib_);
        if (FAILED(hr)) {
            // Drops the only reference. The destructor skips a buffer that was never created and
            // releases the other one and the device.
            mesh->Release();
            return hr;
        }
        *out = mesh;
        return S_OK;
    }

    // ---- IUnknown ----
    HRESULT QueryInterface(REFIID, void** ppvObj) override {
        if (ppvObj) *ppvObj = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is copied to a local because refs_ no longer exists after the delete.
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // ---- ID3DXBaseMesh ----
    HRESULT DrawSubset(DWORD AttribId) override {
        // The stored table is used when there is one. Otherwise the ranges are worked out anew on
        // each call, which locks and reads the index buffer.
        std::vector<D3DXATTRIBUTERANGE> ranges = table_;
        if (ranges.empty()) ranges = RangesFromAttributes();
        device_->SetVertexShader(fvf_);
        device_->SetStreamSource(0, vb_, layout_.stride);
        // The base vertex is 0, so the stored indices are absolute and VertexStart only tells the
        // device which vertices are in use.
        device_->SetIndices(ib_, 0);
        // Stays S_OK when no range has this attribute; drawing an absent subset is not an error.
        HRESULT hr = S_OK;
        for (const D3DXATTRIBUTERANGE& r : ranges) {
            // No early exit after a match, since in an unsorted mesh one attribute can own several
            // separate ranges.
            if (r.AttribId != AttribId || r.FaceCount == 0) continue;
            hr = device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, r.VertexStart, r.VertexCount,
                                               r.FaceStart * 3, r.FaceCount);
            if (FAILED(hr)) break;
        }
        return hr;
    }
    DWORD GetNumFaces() override { return faces_; }
    DWORD GetNumVertices() override { return vertices_; }
    DWORD GetFVF() override { return fvf_; }
    HRESULT GetDeclaration(DWORD Declaration[MAX_FVF_DECL_SIZE]) override {
        return D3DXDeclaratorFromFVF(fvf_, Declaration);
    }
    DWORD GetOptions() override { return options_; }
    HRESULT GetDevice(LPDIRECT3DDEVICE8* ppDevice) override {
        if (!ppDevice) return D3DERR_INVALIDCALL;
        // The caller receives its own reference and must release it, as with the two buffer
        // getters below.
        device_->AddRef();
        *ppDevice = device_;
        return S_OK;
    }
    HRESULT CloneMeshFVF(DWORD Options, DWORD FVF, LPDIRECT3DDEVICE8 pD3DDevice,
                         LPD3DXMESH* ppCloneMesh) override;
    HRESULT GetVertexBuffer(LPDIRECT3DVERTEXBUFFER8* ppVB) override {
        if (!ppVB) return D3DERR_INVALIDCALL;
        vb_->AddRef();
        *ppVB = vb_;
        return S_OK;
    }
    HRESULT GetIndexBuffer(LPDIRECT3DINDEXBUFFER8* ppIB) override {
        if (!ppIB) return D3DERR_INVALIDCALL;
        ib_->AddRef();
        *ppIB = ib_;
        return S_OK;
    }
    HRESULT LockVertexBuffer(DWORD Flags, BYTE** ppData) override {
        if (!ppData) return D3DERR_INVALIDCALL;
        // Locks the whole buffer. ReadVertices and WriteVertices both go through here.
        return vb_->Lock(0, vertices_ * layout_.stride, ppData, Flags);
    }
    HRESULT UnlockVertexBuffer() override { return vb_->Unlock(); }
    HRESULT LockIndexBuffer(DWORD Flags, BYTE** ppData) override {
        if (!ppData) return D3DERR_INVALIDCALL;
        return ib_->Lock(0, faces_ * 3 * IndexSize(), ppData, Flags);
    }
    HRESULT UnlockIndexBuffer() override { return ib_->Unlock(); }
    HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* pAttribTable, DWORD* pAttribTableSize) override {
        // Either pointer may be null. A caller can ask for the size first, then pass an array of
        // at least that many entries; the size passed in is not read as a limit. The table is
        // empty for a mesh that was never sorted.
        if (pAttribTableSize) *pAttribTableSize = static_cast<DWORD>(table_.size());
        if (pAttribTable) std::copy(table_.begin(), table_.end(), pAttribTable);
        return S_OK;
    }

    // ---- ID3DXMesh ----
    HRESULT LockAttributeBuffer(DWORD /*Flags*/, DWORD** ppData) override {
        // Hands out the vector's own storage, one DWORD per face, so writes take effect at once
        // and unlocking has nothing to do. The pointer must not be kept across OptimizeInplace,
        // which exchanges the vector.
        if (!ppData) return D3DERR_INVALIDCALL;
        *ppData = attributes_.data();
        return S_OK;
    }
    HRESULT UnlockAttributeBuffer() override { return S_OK; }
    HRESULT Optimize(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut,
                     DWORD* pFaceRemap, LPD3DXBUFFER* ppVertexRemap,
                     LPD3DXMESH* ppOptMesh) override;
    HRESULT OptimizeInplace(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut,
                            DWORD* pFaceRemap, LPD3DXBUFFER* ppVertexRemap) override;

    // ---- Helpers for the loader ----
    std::vector<DWORD>& Attributes() { return attributes_; }
    const Layout& VertexLayout() const { return layout_; }
    HRESULT ReadVertices(std::vector<unsigned char>* out);
    HRESULT ReadIndices(std::vector<DWORD>* out);
    HRESULT WriteVertices(const std::vector<unsigned char>& data);
    HRESULT WriteIndices(const std::vector<DWORD>& data);
    HRESULT Positions(std::vector<float>* out);

  private:
    Mesh(IDirect3DDevice8* device, DWORD faces, DWORD vertices, DWORD options, DWORD fvf,
         const Layout& layout)
        : device_(device), faces_(faces), vertices_(vertices), options_(options), fvf_(fvf),
          layout_(layout), attributes_(faces, 0) {
        // The mesh holds the device for its whole life, because drawing and cloning use it later.
        // The destructor gives the reference back after the buffers.
        device_->AddRef();
    }
    ~Mesh() {
        if (vb_) vb_->Release();
        if (ib_) ib_->Release();
        device_->Release();
    }
    UINT IndexSize() const { return (options_ & D3DXMESH_32BIT) ? 4 : 2; }
    std::vector<D3DXATTRIBUTERANGE> RangesFromAttributes();
    // Reorders faces and vertices for the optimisation flags; the new mesh gets `options`.
    HRESULT Reordered(DWORD flags, DWORD options, DWORD* faceRemap, LPD3DXBUFFER* vertexRemap,
                      DWORD* adjacencyOut, Mesh** out);

    // Starts at 1: the reference that Create passes to its caller.
    ULONG refs_ = 1;
    IDirect3DDevice8* device_;
    DWORD faces_;
    DWORD vertices_;
    DWORD options_;
    DWORD fvf_;
    Layout layout_;
    // Null only while Create is still at work or after it fails.
    IDirect3DVertexBuffer8* vb_ = nullptr;
    IDirect3DIndexBuffer8* ib_ = nullptr;
    // One entry per face, indexed by face number, so its size must stay equal to faces_.
    std::vector<DWORD> attributes_;
    // Filled by a sorting Reordered or copied by CloneMeshFVF; empty otherwise, which makes
    // DrawSubset derive the ranges itself.
    std::vector<D3DXATTRIBUTERANGE> table_;
};

// Copies the vertices out so that callers can work on them without holding a lock. An unlock
// failure is reported as the result too.
HRESULT Mesh::ReadVertices(std::vector<unsigned char>* out) {
    BYTE* p = nullptr;
    HRESULT hr = LockVertexBuffer(D3DLOCK_READONLY, &p);
    if (FAILED(hr)) return hr;
    out->assign(p, p + size_t(vertices_) * layout_.stride);
    return UnlockVertexBuffer();
}

// Widens the indices to 32 bits whatever the buffer holds, so the callers need only one form.
// WriteIndices does the reverse.
HRESULT Mesh::ReadIndices(std::vector<DWORD>* out) {
    BYTE* p = nullptr;
    HRESULT hr = LockIndexBuffer(D3DLOCK_READONLY, &p);
    if (FAILED(hr)) return hr;
    out->resize(size_t(faces_) * 3);
    for (size_t i = 0; i < out->size(); ++i) {
        if (IndexSize() == 4) {
            std::memcpy(&(*out)[i], p + i * 4, 4);
        } else {
            uint16_t v;
            std::memcpy(&v, p + i * 2, 2);
            (*out)[i] = v;
        }
    }
    return UnlockIndexBuffer();
}

HRESULT Mesh::WriteVertices(const std::vector<unsigned char>& data) {
    BYTE* p = nullptr;
    HRESULT hr = LockVertexBuffer(0, &p);
    if (FAILED(hr)) return hr;
    // Copies no more than the buffer holds; shorter data leaves the rest of the buffer as it was.
    std::memcpy(p, data.data(), std::min(data.size(), size_t(vertices_) * layout_.stride));
    return UnlockVertexBuffer();
}

HRESULT Mesh::WriteIndices(const std::vector<DWORD>& data) {
    BYTE* p = nullptr;
    HRESULT hr = LockIndexBuffer(0, &p);
    if (FAILED(hr)) return hr;
    for (size_t i = 0; i < data.size() && i < size_t(faces_) * 3; ++i) {
        if (IndexSize() == 4) {
            std::memcpy(p + i * 4, &data[i], 4);
        } else {
            // Keeps the low 16 bits. This loses nothing for an index below the vertex count, since
            // Create allows at most 65535 vertices without D3DXMESH_32BIT.
            uint16_t v = static_cast<uint16_t>(data[i]);
            std::memcpy(p + i * 2, &v, 2);
        }
    }
    return UnlockIndexBuffer();
}

// Gathers three floats per vertex, the form Adjacency takes.
HRESULT Mesh::Positions(std::vector<float>* out) {
    std::vector<unsigned char> bytes;
    HRESULT hr = ReadVertices(&bytes);
    if (FAILED(hr)) return hr;
    out->resize(size_t(vertices_) * 3);
    // The first 12 bytes of the position part are x, y and z in every format; a reciprocal w or
    // blend weights come after them and are left out. The offset cannot be -1, as Create demands a
    // position.
    for (size_t v = 0; v < vertices_; ++v)
        std::memcpy(&(*out)[v * 3], &bytes[v * layout_.stride + layout_.position], 12);
    return S_OK;
}

// Turns the attributes into runs of consecutive faces and finds the span of vertices each run
// uses. Returns an empty list if the indices cannot be read.
std::vector<D3DXATTRIBUTERANGE> Mesh::RangesFromAttributes() {
    std::vector<D3DXATTRIBUTERANGE> ranges;
    std::vector<DWORD> indices;
    if (FAILED(ReadIndices(&indices))) return ranges;
    for (DWORD f = 0; f < faces_; ++f) {
        // A new run starts whenever the attribute changes, so attributes 0, 0, 1, 0 give three
        // runs, two of them for attribute 0. Only sorted faces give one run per attribute.
        if (ranges.empty() || ranges.back().AttribId != attributes_[f])
            ranges.push_back({attributes_[f], f, 0, 0, 0});
        ranges.back().FaceCount++;
    }
    for (D3DXATTRIBUTERANGE& r : ranges) {
        // The opposite extremes let the first index set both bounds. Each run has at least one
        // face, so they are always replaced.
        DWORD lo = 0xffffffffu, hi = 0;
        for (DWORD i = r.FaceStart * 3; i < (r.FaceStart + r.FaceCount) * 3; ++i) {
            lo = std::min(lo, indices[i]);
            hi = std::max(hi, indices[i]);
        }
        r.VertexStart = lo;
        // Counts the whole span, including vertices in between that the run does not use. Indices
        // 4, 5, 6, 6, 5, 7 give start 4 and count 7 - 4 + 1 = 4.
        r.VertexCount = hi - lo + 1;
    }
    return ranges;
}

// Builds a new mesh from a copy of this one's data and leaves this one untouched, so a failure
// costs the caller nothing. Optimize returns the result; OptimizeInplace takes over its contents.
HRESULT Mesh::Reordered(DWORD flags, DWORD options, DWORD* faceRemap, LPD3DXBUFFER* vertexRemap,
                        DWORD* adjacencyOut, Mesh** out) {
    *out = nullptr;
    std::vector<unsigned char> vertices;
    std::vector<DWORD> indices;
    HRESULT hr = ReadVertices(&vertices);
    if (SUCCEEDED(hr)) hr = ReadIndices(&indices);
    if (FAILED(hr)) return hr;

    // Faces sorted by attribute, keeping their order within an attribute.
    std::vector<DWORD> faceOrder(faces_);
    std::iota(faceOrder.begin(), faceOrder.end(), 0);
    // Any of the three flags leads to the same stable sort by attribute.
    bool sort = flags & (D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_STRIPREORDER);
    if (sort)
        std::stable_sort(faceOrder.begin(), faceOrder.end(),
                         [&](DWORD a, DWORD b) { return attributes_[a] < attributes_[b]; });

    // Vertices in the order the sorted faces first use them, so that each attribute's vertices
    // lie together; unused ones follow unless COMPACT drops them.
    std::vector<DWORD> vertexOrder;
    // Old vertex number to new one, with 0xffffffff for not yet placed; vertexOrder is the
    // inverse, new to old. If the first sorted face uses vertices 3, 4, 5, then newIndexOf[3] = 0
    // and vertexOrder[0] = 3.
    std::vector<DWORD> newIndexOf(vertices_, 0xffffffffu);
    // IGNOREVERTS overrules COMPACT, so no vertex is moved or dropped when both are given.
    bool moveVertices =
        !(flags & D3DXMESHOPT_IGNOREVERTS) && (sort || (flags & D3DXMESHOPT_COMPACT));
    if (moveVertices) {
        for (DWORD f : faceOrder)
            for (int c = 0; c < 3; ++c) {
                DWORD v = indices[f * 3 + c];
                if (newIndexOf[v] == 0xffffffffu) {
                    newIndexOf[v] = static_cast<DWORD>(vertexOrder.size());
                    vertexOrder.push_back(v);
                }
            }
        if (!(flags & D3DXMESHOPT_COMPACT))
            for (DWORD v = 0; v < vertices_; ++v)
                if (newIndexOf[v] == 0xffffffffu) {
                    newIndexOf[v] = static_cast<DWORD>(vertexOrder.size());
                    vertexOrder.push_back(v);
                }
    } else {
        // Both maps become the identity, so the copying below needs no separate case for vertices
        // that stay put.
        vertexOrder.resize(vertices_);
        std::iota(vertexOrder.begin(), vertexOrder.end(), 0);
        std::iota(newIndexOf.begin(), newIndexOf.end(), 0);
    }
    if (vertexOrder.empty()) return D3DXERR_INVALIDMESH;

    Mesh* mesh = nullptr;
    // Made with the final vertex count, which COMPACT may have lowered.
    hr = Create(device_, faces_, static_cast<DWORD>(vertexOrder.size()), options, fvf_, &mesh);
    if (FAILED(hr)) return hr;
    std::vector<unsigned char> newVertices(vertexOrder.size() * layout_.stride);
    for (size_t v = 0; v < vertexOrder.size(); ++v)
        std::memcpy(&newVertices[v * layout_.stride], &vertices[vertexOrder[v] * layout_.stride],
                    layout_.stride);
    std::vector<DWORD> newIndices(indices.size());
    for (size_t f = 0; f < faceOrder.size(); ++f) {
        // Two steps: faceOrder finds the old face that goes in slot f, then newIndexOf renumbers
        // its corners. With attributes 1, 0, 1 the face order is 1, 0, 2, so new face 0 is old
        // face 1.
        for (int c = 0; c < 3; ++c)
            newIndices[f * 3 + c] = newIndexOf[indices[faceOrder[f] * 3 + c]];
        // Attributes must move with their faces, or each subset would draw the wrong triangles.
        mesh->attributes_[f] = attributes_[faceOrder[f]];
    }
    hr = mesh->WriteVertices(newVertices);
    if (SUCCEEDED(hr)) hr = mesh->WriteIndices(newIndices);
    if (FAILED(hr)) {
        mesh->Release();
        return hr;
    }
    // Has to follow WriteIndices, because the ranges are read back from the new mesh's index
    // buffer. An unsorted result keeps an empty table.
    if (sort) mesh->table_ = mesh->RangesFromAttributes();
    // Entry f is the old number of new face f. The caller's array needs room for one DWORD per
    // face.
    if (faceRemap) std::copy(faceOrder.begin(), faceOrder.end(), faceRemap);
    // The remap also runs from new to old, with one DWORD for each vertex that was kept.
    if (vertexRemap)
        *vertexRemap = bwd3dx::MakeBuffer(vertexOrder.data(), vertexOrder.size() * sizeof(DWORD));
    if (adjacencyOut) {
        std::vector<float> positions;
        mesh->Positions(&positions);
        // Worked out from the reordered data, so both the slots and the neighbours use new face
        // numbers. The caller's array needs three DWORDs per face.
        std::vector<DWORD> adjacency = Adjacency(newIndices, positions);
        std::copy(adjacency.begin(), adjacency.end(), adjacencyOut);
    }
    *out = mesh;
    return S_OK;
}

HRESULT Mesh::Optimize(DWORD Flags, const DWORD* /*pAdjacencyIn*/, DWORD* pAdjacencyOut,
                       DWORD* pFaceRemap, LPD3DXBUFFER* ppVertexRemap, LPD3DXMESH* ppOptMesh) {
    // Cleared before the argument check, so the caller finds null here after any failure that
    // comes before the remap is made.
    if (ppVertexRemap) *ppVertexRemap = nullptr;
    if (!ppOptMesh) return D3DERR_INVALIDCALL;
    *ppOptMesh = nullptr;
    // The low bits of the flags are the new mesh's options; the index size stays.
    DWORD options = (Flags & 0x00ffffffu) | (options_ & D3DXMESH_32BIT);
    Mesh* mesh = nullptr;
    // The new mesh's single reference passes to the caller through ppOptMesh.
    HRESULT hr = Reordered(Flags, options, pFaceRemap, ppVertexRemap, pAdjacencyOut, &mesh);
    if (SUCCEEDED(hr)) *ppOptMesh = mesh;
    return hr;
}

HRESULT Mesh::OptimizeInplace(DWORD Flags, const DWORD* /*pAdjacencyIn*/, DWORD* pAdjacencyOut,
                              DWORD* pFaceRemap, LPD3DXBUFFER* ppVertexRemap) {
    if (ppVertexRemap) *ppVertexRemap = nullptr;
    Mesh* mesh = nullptr;
    // Passing the mesh's own options makes a replacement with the same index size, format and face
    // count. That is why options_, fvf_, layout_ and faces_ need no swap below.
    HRESULT hr = Reordered(Flags, options_, pFaceRemap, ppVertexRemap, pAdjacencyOut, &mesh);
    if (FAILED(hr)) return hr;
    // Take over the reordered buffers; this object stays the one the caller holds.
    std::swap(vb_, mesh->vb_);
    std::swap(ib_, mesh->ib_);
    // The vertex count must change along with the buffer, since COMPACT may have shortened it and
    // the locks compute their size from it.
    std::swap(vertices_, mesh->vertices_);
    std::swap(attributes_, mesh->attributes_);
    std::swap(table_, mesh->table_);
    // After the swaps the temporary mesh holds the old buffers, and this releases them. Buffers
    // obtained earlier from the getters are no longer the ones this mesh draws.
    mesh->Release();
    return S_OK;
}

HRESULT Mesh::CloneMeshFVF(DWORD Options, DWORD FVF, LPDIRECT3DDEVICE8 pD3DDevice,
                           LPD3DXMESH* ppCloneMesh) {
    if (!ppCloneMesh) return D3DERR_INVALIDCALL;
    *ppCloneMesh = nullptr;
    Mesh* clone = nullptr;
    // A null device means this mesh's own. Create checks the new format and the 16-bit vertex
    // limit before anything is read.
    HRESULT hr = Create(pD3DDevice ? pD3DDevice : device_, faces_, vertices_, Options, FVF, &clone);
    if (FAILED(hr)) return hr;
    std::vector<unsigned char> src;
    std::vector<DWORD> indices;
    hr = ReadVertices(&src);
    if (SUCCEEDED(hr)) hr = ReadIndices(&indices);
    if (FAILED(hr)) {
        clone->Release();
        return hr;
    }
    // Parts present in both layouts are copied, the rest is zero.
    const Layout& from = layout_;
    const Layout& to = clone->layout_;
    std::vector<unsigned char> dst(size_t(vertices_) * to.stride, 0);
    auto copy = [&](int fromOffset, int toOffset, int bytes, size_t v) {
        // A negative offset means the part is missing on one side; the zero fill of dst then
        // stands.
        if (fromOffset < 0 || toOffset < 0 || bytes <= 0) return;
        std::memcpy(&dst[v * to.stride + toOffset], &src[v * from.stride + fromOffset], bytes);
    };
    for (size_t v = 0; v < vertices_; ++v) {
        // Position and weights are copied as one block, up to the shorter of the two. Going from
        // XYZB2 with 5 floats to XYZ with 3 copies 12 bytes and drops the weights.
        copy(from.position, to.position, 4 * std::min(from.positionFloats, to.positionFloats), v);
        copy(from.normal, to.normal, 12, v);
        copy(from.pointSize, to.pointSize, 4, v);
        copy(from.diffuse, to.diffuse, 4, v);
        copy(from.specular, to.specular, 4, v);
        for (int t = 0; t < 8; ++t)
            copy(from.tex[t], to.tex[t], 4 * std::min(from.texFloats[t], to.texFloats[t]), v);
    }
    hr = clone->WriteVertices(dst);
    // The indices pass through 32-bit form, so the clone may have a different index size from this
    // mesh.
    if (SUCCEEDED(hr)) hr = clone->WriteIndices(indices);
    if (FAILED(hr)) {
        clone->Release();
        return hr;
    }
    clone->attributes_ = attributes_;
    // The table still fits because cloning keeps the order of both faces and vertices.
    clone->table_ = table_;
    *ppCloneMesh = clone;
    return S_OK;
}

LPD3DXBUFFER MaterialsBuffer(const std::vector<bwd3dx::XMaterial>& materials) {
    // The records first, then the texture names they point to, all in the one buffer.
    size_t size = materials.size() * sizeof(D3DXMATERIAL);
    // The +1 is for the terminating zero. Two materials of which one has the texture "a.bmp" need
    // two records plus 6 bytes.
    for (const auto& m : materials)
        if (m.hasTexture) size += m.textureFilename.size() + 1;
    LPD3DXBUFFER buffer = bwd3dx::MakeBuffer(nullptr, size);
    if (!buffer) return nullptr;
    char* base = static_cast<char*>(buffer->GetBufferPointer());
    D3DXMATERIAL* records = reinterpret_cast<D3DXMATERIAL*>(base);
    // The names start right after the last record. Putting the records first keeps them aligned,
    // which the characters do not need.
    char* names = base + materials.size() * sizeof(D3DXMATERIAL);
    for (size_t i = 0; i < materials.size(); ++i) {
        records[i].MatD3D = materials[i].material;
        records[i].pTextureFilename = nullptr;
        if (materials[i].hasTexture) {
            std::memcpy(names, materials[i].textureFilename.c_str(),
                        materials[i].textureFilename.size() + 1);
            // Points into the same buffer, so the name is valid only as long as the buffer is, and
            // the caller frees everything with one Release.
            records[i].pTextureFilename = names;
            names += materials[i].textureFilename.size() + 1;
        }
    }
    return buffer;
}

} // namespace

// Adds up the parts without looking at `valid`, so an unsupported format still yields a size
// rather than an error.
UINT WINAPI D3DXGetFVFVertexSize(DWORD FVF) {
    return LayoutOf(FVF).stride;
}

// Translates the layout into vertex shader declaration tokens for stream 0. The parts must come in
// the same order as in LayoutOf, since each token's offset follows from the sizes of those before
// it.
HRESULT WINAPI D3DXDeclaratorFromFVF(DWORD FVF, DWORD Declaration[MAX_FVF_DECL_SIZE]) {
    if (!Declaration) return D3DERR_INVALIDCALL;
    Layout l = LayoutOf(FVF);
    if (!l.valid) return D3DERR_INVALIDCALL;
    DWORD* d = Declaration;
    *d++ = D3DVSD_STREAM(0);
    // The format bits are checked as well because XYZB1 also has 4 floats, but means a 3-float
    // position and one weight.
    if (l.positionFloats == 4 && (FVF & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW) {
        *d++ = D3DVSD_REG(D3DVSDE_POSITION, D3DVSDT_FLOAT4);
    } else if (l.positionFloats >= 3) {
        *d++ = D3DVSD_REG(D3DVSDE_POSITION, D3DVSDT_FLOAT3);
        int weights = l.positionFloats - 3;
        // With LASTBETA_UBYTE4 the last weight slot holds four packed indices instead of a float.
        // Three slots become a FLOAT2 weight and a UBYTE4; a single slot becomes only the UBYTE4.
        if (weights > 0 && (FVF & D3DFVF_LASTBETA_UBYTE4)) {
            if (weights > 1) *d++ = D3DVSD_REG(D3DVSDE_BLENDWEIGHT, D3DVSDT_FLOAT1 + weights - 2);
            *d++ = D3DVSD_REG(D3DVSDE_BLENDINDICES, D3DVSDT_UBYTE4);
        } else if (weights > 0) {
            // More than four weights have no declaration type.
            if (weights > 4) return D3DERR_INVALIDCALL;
            *d++ = D3DVSD_REG(D3DVSDE_BLENDWEIGHT, D3DVSDT_FLOAT1 + weights - 1);
        }
    }
    if (l.normal >= 0) *d++ = D3DVSD_REG(D3DVSDE_NORMAL, D3DVSDT_FLOAT3);
    if (l.pointSize >= 0) *d++ = D3DVSD_REG(D3DVSDE_PSIZE, D3DVSDT_FLOAT1);
    if (l.diffuse >= 0) *d++ = D3DVSD_REG(D3DVSDE_DIFFUSE, D3DVSDT_D3DCOLOR);
    if (l.specular >= 0) *d++ = D3DVSD_REG(D3DVSDE_SPECULAR, D3DVSDT_D3DCOLOR);
    // The float types are numbered in sequence, so a set of 2 floats gives FLOAT1 + 1, which is
    // FLOAT2.
    for (int t = 0; t < 8; ++t)
        if (l.tex[t] >= 0)
            *d++ = D3DVSD_REG(D3DVSDE_TEXCOORD0 + t, D3DVSDT_FLOAT1 + l.texFloats[t] - 1);
    *d++ = D3DVSD_END();
    // Fills the rest of the caller's array with end tokens, so no entry is left unset. The tokens
    // above number at most 17.
    while (d < Declaration + MAX_FVF_DECL_SIZE)
        *d++ = D3DVSD_END();
    return S_OK;
}

HRESULT WINAPI D3DXCreateMeshFVF(DWORD NumFaces, DWORD NumVertices, DWORD Options, DWORD FVF,
                                 LPDIRECT3DDEVICE8 pD3D, LPD3DXMESH* ppMesh) {
    if (!ppMesh) return D3DERR_INVALIDCALL;
    *ppMesh = nullptr;
    Mesh* mesh = nullptr;
    HRESULT hr = Mesh::Create(pD3D, NumFaces, NumVertices, Options, FVF, &mesh);
    if (SUCCEEDED(hr)) *ppMesh = mesh;
    return hr;
}

HRESULT WINAPI D3DXLoadMeshFromX(LPCSTR pFilename, DWORD Options, LPDIRECT3DDEVICE8 pD3D,
                                 LPD3DXBUFFER* ppAdjacency, LPD3DXBUFFER* ppMaterials,
                                 DWORD* pNumMaterials, LPD3DXMESH* ppMesh) {
    // Every output is cleared before the arguments are checked, so a caller that ignores the
    // result sees null and 0 rather than old values.
    if (ppAdjacency) *ppAdjacency = nullptr;
    if (ppMaterials) *ppMaterials = nullptr;
    if (pNumMaterials) *pNumMaterials = 0;
    if (ppMesh) *ppMesh = nullptr;
    if (!pFilename || !pD3D || !ppMesh) return D3DERR_INVALIDCALL;

    std::vector<unsigned char> bytes;
    std::string error;
    bwd3dx::XMeshData data;
    // Files above 512 MiB are refused by the size argument.
    if (!bwd3dx::ReadWholeFile(pFilename, &bytes, &error, size_t(512) << 20)) {
        // The debug output of the original library; here the process's standard error.
        std::fprintf(stderr, "D3DXLoadMeshFromX: %s: %s (looked for %s)\n", pFilename,
                     error.c_str(), bwd3dx::LookedFor(pFilename).c_str());
        return D3DXERR_INVALIDDATA;
    }
    if (!bwd3dx::ParseXFile(bytes.data(), bytes.size(), &data, &error)) {
        std::fprintf(stderr, "D3DXLoadMeshFromX: %s: %s\n", pFilename, error.c_str());
        // The parser reports a file without a mesh through one particular error text; it gets its
        // own result code, and all other parse errors count as invalid data.
        return error == bwd3dx::kNoMeshInFile ? D3DXERR_LOADEDMESHHASNODATA : D3DXERR_INVALIDDATA;
    }
    bytes.clear();

    // The format holds only what the file supplied. With normals and texture coordinates a vertex
    // takes 12 + 12 + 8 = 32 bytes, with positions alone 12.
    DWORD fvf =
        D3DFVF_XYZ | (data.hasNormals ? D3DFVF_NORMAL : 0) | (data.hasTexcoords ? D3DFVF_TEX1 : 0);
    DWORD vertexCount = static_cast<DWORD>(data.positions.size() / 3);
    DWORD faceCount = static_cast<DWORD>(data.indices.size() / 3);
    Mesh* mesh = nullptr;
    HRESULT hr = Mesh::Create(pD3D, faceCount, vertexCount, Options, fvf, &mesh);
    if (FAILED(hr)) {
        // Create itself returns this code only when a mesh without D3DXMESH_32BIT has more than
        // 65535 vertices, so the message can name the remedy.
        if (hr == D3DXERR_INVALIDMESH)
            std::fprintf(stderr,
                         "D3DXLoadMeshFromX: %s: %u vertices need 32-bit indices "
                         "(D3DXMESH_32BIT)\n",
                         pFilename, static_cast<unsigned>(vertexCount));
        return hr;
    }
    // Refers to a member of the mesh, so it must not be used after the mesh is released.
    const Layout& l = mesh->VertexLayout();
    std::vector<unsigned char> vertices(size_t(vertexCount) * l.stride, 0);
    for (size_t v = 0; v < vertexCount; ++v) {
        unsigned char* p = &vertices[v * l.stride];
        std::memcpy(p + l.position, &data.positions[v * 3], 12);
        // Normals and texture coordinates are indexed by the same vertex number as positions, so
        // the parsed data must hold 3 and 2 floats per vertex for them.
        if (l.normal >= 0) std::memcpy(p + l.normal, &data.normals[v * 3], 12);
        if (l.tex[0] >= 0) std::memcpy(p + l.tex[0], &data.texcoords[v * 2], 8);
    }
    std::vector<DWORD> indices(data.indices.begin(), data.indices.end());
    hr = mesh->WriteVertices(vertices);
    if (SUCCEEDED(hr)) hr = mesh->WriteIndices(indices);
    if (FAILED(hr)) {
        mesh->Release();
        return hr;
    }
    // Replaces the zeros set by the constructor. data.attributes must have one entry per face,
    // because the drawing and sorting code indexes it by face number.
    mesh->Attributes().assign(data.attributes.begin(), data.attributes.end());

    if (ppMaterials) {
        *ppMaterials = MaterialsBuffer(data.materials);
        if (!*ppMaterials) {
            // The mesh has not been handed out yet, so it has to be released here; ppMesh stays
            // null and the material count stays 0.
            mesh->Release();
            return E_OUTOFMEMORY;
        }
    }
    if (pNumMaterials) *pNumMaterials = static_cast<DWORD>(data.materials.size());
    if (ppAdjacency) {
        // Uses the parsed arrays, which match what was just written, so the buffers need not be
        // locked and read back.
        std::vector<DWORD> adjacency = Adjacency(indices, data.positions);
        *ppAdjacency = bwd3dx::MakeBuffer(adjacency.data(), adjacency.size() * sizeof(DWORD));
    }
    *ppMesh = mesh;
    return S_OK;
}
