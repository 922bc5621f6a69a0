// The text .x file reader behind D3DXLoadMeshFromX. The file is read into a tree of data
// objects (templates are skipped: the meaning of the standard ones is known here), then the
// meshes are collected from the frames and merged.
//
// The separators ',' and ';' are not needed to read the standard templates, whose arrays all
// carry their counts, so the reader takes numbers in order and checks every count against
// what the object holds. That also accepts the many exporters that are loose with separators.
#include "d3dx8_internal.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

namespace {

using bwd3dx::XMaterial;
using bwd3dx::XMeshData;

// Thrown by Fail from any depth of the lexer, the tree reader or the mesh collector, and caught in
// ParseXFile, which hands the text to its caller.
struct ParseError {
    std::string text;
};

// Being noreturn, it lets functions such as Resolve end in a call to it without a return value,
// and switch cases end in it without a break.
[[noreturn]] void Fail(int line, const std::string& text) {
    throw ParseError{"line " + std::to_string(line) + ": " + text};
}

enum class Tok { Name, Number, String, Guid, Open, Close, Separator, End };

// The default kind is End, so a token returned untouched means the end of the input. number has a
// meaning only for Tok::Number, while text also keeps a number's spelling, since an object may be
// named with digits.
struct Token {
    Tok kind = Tok::End;
    std::string text;
    double number = 0;
    int line = 0;
};

// Splits the bytes from p up to end into tokens. The buffer needs no terminating zero because each
// read is bounded by end_, but it must outlive the lexer, which keeps only pointers into it.
class Lexer {
  public:
    Lexer(const char* p, const char* end, int line) : p_(p), end_(end), line_(line) {}

    Token Next() {
        SkipBlanks();
        Token t;
        // Taken after the blanks, so the token carries the line it starts on.
        t.line = line_;
        if (p_ >= end_) return t;
        char c = *p_;
        if (c == '{' || c == '}') {
            ++p_;
            t.kind = c == '{' ? Tok::Open : Tok::Close;
            return t;
        }
        if (c == ';' || c == ',') {
            ++p_;
            t.kind = Tok::Separator;
            return t;
        }
        if (c == '"') return String(t);
        if (c == '<') {
            const char* close = static_cast<const char*>(std::memchr(p_, '>', end_ - p_));
            if (!close) Fail(line_, "unterminated GUID");
            t.kind = Tok::Guid;
            t.text.assign(p_ + 1, close);
            p_ = close + 1;
            return t;
        }
        const char* start = p_;
        // A word runs up to the next delimiter and is classified only afterwards, so "1.5;" gives
        // the number 1.5 and leaves the semicolon for the next call.
        while (p_ < end_ && !IsDelimiter(*p_))
            ++p_;
        if (p_ == start) Fail(line_, std::string("unexpected character '") + c + "'");
        t.text.assign(start, p_);
        const char* first = start;
        // std::from_chars accepts a leading minus but not a plus.
        if (*first == '+') ++first;
        auto [ptr, ec] = std::from_chars(first, p_, t.number);
        // Only a word that is consumed whole is a number. "1e5" is one, while "3DMesh" stops after
        // the 3 and becomes a name.
        t.kind = (ec == std::errc() && ptr == p_) ? Tok::Number : Tok::Name;
        // A value such as 1e999 ends the parse instead of passing on as a name.
        if (ec == std::errc::result_out_of_range) Fail(line_, "number out of range: " + t.text);
        return t;
    }

  private:
    static bool IsDelimiter(char c) {
        // A slash is not in this list, so "//" starts a comment only where a token could begin; in
        // the middle of a word it belongs to the word.
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' ||
               c == '{' || c == '}' || c == ';' || c == ',' || c == '"' || c == '<' || c == '#';
    }

    void SkipBlanks() {
        while (p_ < end_) {
            char c = *p_;
            if (c == '\n') {
                ++line_;
                ++p_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\0') {
                // Zero bytes count as blanks, so padding after the text does no harm.
                ++p_;
            } else if (c == '#' || (c == '/' && p_ + 1 < end_ && p_[1] == '/')) {
                // Stops on the newline without consuming it, so that the loop above counts the
                // line.
                while (p_ < end_ && *p_ != '\n')
                    ++p_;
            } else {
                return;
            }
        }
    }

    // Strings escape a backslash or a quote with a backslash, as exporters write Windows paths
    // (".\\test.png"); any other backslash stays as it is.
    Token String(Token& t) {
        ++p_;
        t.kind = Tok::String;
        while (true) {
            // Reports the line of the opening quote, because line_ may have moved far on by the
            // time the end is reached.
            if (p_ >= end_) Fail(t.line, "unterminated string");
            char c = *p_++;
            if (c == '"') break;
            if (c == '\n') ++line_;
            if (c == '\\' && p_ < end_ && (*p_ == '\\' || *p_ == '"')) c = *p_++;
            t.text += c;
        }
        return t;
    }

    const char* p_;
    const char* end_;
    int line_;
};

// One data object with the objects nested in it, which it owns. Numbers, strings and children go
// into separate lists, so the order is kept within each list but not between them.
struct Node {
    std::string type; // template name, e.g. "Mesh"; empty for a reference
    std::string name; // object name, or the name a reference points to
    int line = 0;
    std::vector<double> numbers;
    std::vector<std::string> strings;
    std::vector<std::unique_ptr<Node>> children; // objects and references, in file order
    bool IsReference() const { return type.empty(); }
};

// Compares template names without regard to case. The cast to unsigned char is needed because
// std::tolower is undefined for negative values other than EOF. Object names are matched exactly
// instead, through the map in MeshCollector.
bool SameName(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A recursive descent reader with one token of lookahead. tok_ is the first token not yet used:
// the constructor loads it, and each reading method leaves it just after what it has read.
class TreeReader {
  public:
    explicit TreeReader(Lexer& lexer) : lexer_(lexer) { Advance(); }

    std::vector<std::unique_ptr<Node>> ReadFile() {
        std::vector<std::unique_ptr<Node>> top;
        while (tok_.kind != Tok::End) {
            if (tok_.kind == Tok::Separator) {
                Advance();
            } else if (tok_.kind == Tok::Name && tok_.text == "template") {
                SkipTemplate();
            } else if (tok_.kind == Tok::Name) {
                top.push_back(ReadObject(0));
            } else {
                Fail(tok_.line, "expected a data object, found '" + Describe() + "'");
            }
        }
        return top;
    }

  private:
    // Deep nesting is no part of any real file; the limit keeps the reader's stack bounded.
    static constexpr int kMaxDepth = 64;

    void Advance() { tok_ = lexer_.Next(); }

    std::string Describe() const {
        switch (tok_.kind) {
        case Tok::End:
            return "end of file";
        case Tok::Open:
            return "{";
        case Tok::Close:
            return "}";
        case Tok::Separator:
            return "separator";
        default:
            return tok_.text;
        }
    }

    void SkipTemplate() {
        int line = tok_.line;
        Advance();
        if (tok_.kind == Tok::Name) Advance();
        if (tok_.kind != Tok::Open) Fail(line, "template without a body");
        // tok_ is the opening brace here, so the first pass raises depth to 1. The loop ends once
        // the matching brace has been consumed, whatever lies between.
        int depth = 0;
        do {
            if (tok_.kind == Tok::End) Fail(line, "unterminated template");
            if (tok_.kind == Tok::Open) ++depth;
            if (tok_.kind == Tok::Close) --depth;
            Advance();
        } while (depth > 0);
    }

    std::unique_ptr<Node> ReadObject(int depth) {
        // The limit on depth also bounds the collector's functions that walk the tree recursively,
        // and the destruction of the nodes.
        if (depth > kMaxDepth) Fail(tok_.line, "data objects nested too deeply");
        auto node = std::make_unique<Node>();
        node->type = tok_.text;
        node->line = tok_.line;
        Advance();
        // The name is optional. The lexer reports a name made of digits as a number, so both kinds
        // are accepted and the spelling is kept.
        if (tok_.kind == Tok::Name || tok_.kind == Tok::Number) {
            node->name = tok_.text;
            Advance();
        }
        if (tok_.kind != Tok::Open)
            Fail(node->line, "expected '{' after '" + node->type + "', found '" + Describe() + "'");
        Advance();
        if (tok_.kind == Tok::Guid) Advance();
        while (tok_.kind != Tok::Close) {
            switch (tok_.kind) {
            case Tok::End:
                Fail(node->line, "'" + node->type + "' is not closed before the end of the file");
            case Tok::Number:
                node->numbers.push_back(tok_.number);
                Advance();
                break;
            case Tok::String:
                node->strings.push_back(tok_.text);
                Advance();
                break;
            case Tok::Separator:
            // Separators and stray GUIDs carry nothing that is used, so they are dropped between
            // values.
            case Tok::Guid:
                Advance();
                break;
            // A brace with no type before it opens a reference such as "{ Name }". The node's type
            // stays empty, which is how IsReference recognises it. With only a GUID inside, the
            // name is empty too and matches no object.
            case Tok::Open: {
                auto ref = std::make_unique<Node>();
                ref->line = tok_.line;
                Advance();
                if (tok_.kind == Tok::Name || tok_.kind == Tok::Number) {
                    ref->name = tok_.text;
                    Advance();
                }
                if (tok_.kind == Tok::Guid) Advance();
                if (tok_.kind != Tok::Close) Fail(ref->line, "bad reference");
                Advance();
                node->children.push_back(std::move(ref));
                break;
            }
            case Tok::Name:
                // A word inside an object can only be the type of a nested object, so it starts
                // one, one level deeper.
                node->children.push_back(ReadObject(depth + 1));
                break;
            case Tok::Close:
                break;
            }
        }
        // Consumes the closing brace, so the caller continues with the token after this object.
        Advance();
        return node;
    }

    Lexer& lexer_;
    Token tok_;
};

// ---- From the tree to the merged mesh -----------------------------------------------------

// Reads counted values from an object's numbers, checking every count against what is there.
class Numbers {
  public:
    explicit Numbers(const Node& node) : node_(node) {}

    double Next() {
        if (at_ >= node_.numbers.size()) Fail(node_.line, "'" + node_.type + "' is too short");
        return node_.numbers[at_++];
    }
    // A count of items of `width` numbers each that must still follow.
    size_t Count(size_t width, const char* what) {
        double v = Next();
        // The value is bounded by the size of the list before the cast, so the cast cannot
        // overflow. A NaN is refused as well, because it is not equal to its own floor.
        if (v < 0 || v != std::floor(v) || v > double(node_.numbers.size()))
            Fail(node_.line, std::string("bad ") + what + " count in '" + node_.type + "'");
        size_t n = static_cast<size_t>(v);
        // Dividing what is left avoids overflow in n * width. With 24 numbers left and a width of
        // 3, a count of 8 passes and 9 fails. A width of 0 skips the test, for items that are not
        // numbers.
        if (width && n > (node_.numbers.size() - at_) / width)
            Fail(node_.line,
                 std::string("'") + node_.type + "' holds fewer " + what + " than it declares");
        return n;
    }
    // Accepts whole values from 0 to limit - 1, so with a limit of 0 every index fails. Callers
    // can use the result as a subscript without another test.
    uint32_t Index(size_t limit, const char* what) {
        double v = Next();
        if (v < 0 || v != std::floor(v) || v >= double(limit))
            Fail(node_.line, std::string(what) + " index out of range in '" + node_.type + "'");
        return static_cast<uint32_t>(v);
    }
    float Float() { return static_cast<float>(Next()); }

  private:
    const Node& node_;
    size_t at_ = 0;
};

XMaterial ReadMaterial(const Node& node) {
    Numbers n(node);
    XMaterial m;
    D3DMATERIAL8& d = m.material;
    // The calls inside braces are evaluated from left to right, so the numbers are taken in file
    // order: four for diffuse, one for power, then three each for specular and emissive, whose
    // alpha is set to 1.
    d.Diffuse = {n.Float(), n.Float(), n.Float(), n.Float()};
    d.Power = n.Float();
    d.Specular = {n.Float(), n.Float(), n.Float(), 1.0f};
    d.Emissive = {n.Float(), n.Float(), n.Float(), 1.0f};
    // The file has no ambient colour; D3DX leaves it black.
    d.Ambient = {0.0f, 0.0f, 0.0f, 0.0f};
    for (const auto& child : node.children) {
        // Exporters that write several texture layers put the diffuse one first.
        if (m.hasTexture || child->IsReference() || !SameName(child->type, "TextureFilename"))
            continue;
        if (child->strings.empty()) Fail(child->line, "TextureFilename without a name");
        m.textureFilename = child->strings[0];
        m.hasTexture = true;
    }
    return m;
}

// Used for a mesh without a material list, and to fill up a list that holds fewer materials than
// it declares.
XMaterial DefaultMaterial() {
    XMaterial m;
    m.material.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    return m;
}

// Walks the tree and appends each mesh it places to one XMeshData. The maps keep bare pointers to
// nodes, so the tree must outlive the collector.
class MeshCollector {
  public:
    explicit MeshCollector(XMeshData* out) : out_(out) {}

    // The order of the passes matters. All names are indexed before any reference is followed, so
    // a reference may point forward in the file, and the referenced meshes are known before the
    // top level is placed.
    void Collect(const std::vector<std::unique_ptr<Node>>& top) {
        for (const auto& node : top)
            Index(*node);
        // Meshes placed by reference from a frame are not also placed at the top level.
        for (const auto& node : top)
            FindReferencedMeshes(*node);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        for (const auto& node : top) {
            if (SameName(node->type, "Frame"))
                AddFrame(*node, identity, 0);
            else if (SameName(node->type, "Mesh") && !referencedMeshes_.count(node.get()))
                AddMesh(*node, identity);
        }
    }

  private:
    void Index(const Node& node) {
        // A multimap, because objects of different types may share a name; each lookup then
        // filters by type. Objects without a name are left out.
        if (!node.IsReference() && !node.name.empty()) named_.emplace(node.name, &node);
        for (const auto& child : node.children)
            Index(*child);
    }

    // Gives the first object in file order with this name and type, and ends the parse if there is
    // none.
    const Node* Resolve(const Node& ref, const char* type) {
        auto [first, last] = named_.equal_range(ref.name);
        for (auto it = first; it != last; ++it)
            if (SameName(it->second->type, type)) return it->second;
        Fail(ref.line, std::string("reference to an unknown ") + type + " '" + ref.name + "'");
    }

    void FindReferencedMeshes(const Node& node) {
        for (const auto& child : node.children) {
            // Only a reference directly inside a frame places a mesh, so references in other
            // objects, such as those to materials, are passed over here.
            if (child->IsReference() && SameName(node.type, "Frame")) {
                auto [first, last] = named_.equal_range(child->name);
                for (auto it = first; it != last; ++it)
                    if (SameName(it->second->type, "Mesh")) referencedMeshes_.insert(it->second);
            } else if (!child->IsReference()) {
                FindReferencedMeshes(*child);
            }
        }
    }

    void AddFrame(const Node& frame, const D3DXMATRIX& parent, int depth) {
        D3DXMATRIX world = parent;
        // The matrix is looked for before any mesh is placed, so it may stand anywhere in the
        // frame. If there are several, the last one holds; without one, the frame keeps its
        // parent's transform.
        for (const auto& child : frame.children) {
            if (child->IsReference() || !SameName(child->type, "FrameTransformMatrix")) continue;
            Numbers n(*child);
            D3DXMATRIX local;
            // Fills the matrix row by row, starting at _11.
            for (int i = 0; i < 16; ++i)
                (&local._11)[i] = n.Float();
            // Row vectors: the frame's own transform first, then its parent's.
            world = local * parent;
        }
        for (const auto& child : frame.children) {
            if (child->IsReference()) {
                // Every frame that refers to a mesh gets a copy of its own under that frame's
                // transform. Unlike Resolve, a name that matches no mesh is ignored here without
                // an error.
                auto [first, last] = named_.equal_range(child->name);
                for (auto it = first; it != last; ++it)
                    if (SameName(it->second->type, "Mesh")) AddMesh(*it->second, world);
            } else if (SameName(child->type, "Frame")) {
                AddFrame(*child, world, depth + 1);
            } else if (SameName(child->type, "Mesh")) {
                AddMesh(*child, world);
            }
        }
    }

    // Reads and checks everything the mesh holds before it appends to *out_. Then it assigns
    // output vertices, splits polygons into triangles, and writes positions, normals and texture
    // coordinates as parallel arrays with one entry per vertex.
    void AddMesh(const Node& mesh, const D3DXMATRIX& world) {
        Numbers n(mesh);
        size_t vertexCount = n.Count(3, "vertex");
        std::vector<float> positions(vertexCount * 3);
        for (float& v : positions)
            v = n.Float();
        size_t faceCount = n.Count(1, "face");
        std::vector<std::vector<uint32_t>> faces(faceCount);
        for (auto& face : faces) {
            // Each face starts with its own corner count, as in "4;0,1,2,3", which is why the face
            // count above asks for at least one number per face.
            size_t corners = n.Count(1, "face index");
            if (corners < 3) Fail(mesh.line, "a face of the mesh has fewer than three corners");
            face.resize(corners);
            for (uint32_t& i : face)
                i = n.Index(vertexCount, "vertex");
        }

        const Node* normalsNode = nullptr;
        const Node* texNode = nullptr;
        const Node* materialsNode = nullptr;
        for (const auto& child : mesh.children) {
            if (child->IsReference()) continue;
            // If the mesh holds several objects of one of these types, the last one is used.
            if (SameName(child->type, "MeshNormals")) normalsNode = child.get();
            if (SameName(child->type, "MeshTextureCoords")) texNode = child.get();
            if (SameName(child->type, "MeshMaterialList")) materialsNode = child.get();
        }

        // Normals are indexed per face corner; a position met with two normals is split.
        std::vector<float> normals;
        std::vector<std::vector<uint32_t>> faceNormals;
        if (normalsNode) {
            Numbers nn(*normalsNode);
            size_t normalCount = nn.Count(3, "normal");
            normals.resize(normalCount * 3);
            for (float& v : normals)
                v = nn.Float();
            size_t faceNormalCount = nn.Count(1, "face");
            if (faceNormalCount != faceCount)
                Fail(normalsNode->line,
                     "MeshNormals has a different number of faces than its mesh");
            faceNormals.resize(faceCount);
            for (size_t f = 0; f < faceCount; ++f) {
                size_t corners = nn.Count(1, "face index");
                // Faces and normal faces are later read with the same face and corner subscripts,
                // so their shapes must agree exactly.
                if (corners != faces[f].size())
                    Fail(normalsNode->line, "a face of MeshNormals does not match its mesh");
                faceNormals[f].resize(corners);
                for (uint32_t& i : faceNormals[f])
                    i = nn.Index(normalCount, "normal");
            }
        }
        std::vector<float> texcoords;
        if (texNode) {
            Numbers nt(*texNode);
            size_t count = nt.Count(2, "texture coordinate");
            // Coordinates belong to vertices and not to corners, so a split vertex can simply copy
            // those of the vertex it came from.
            if (count != vertexCount)
                Fail(texNode->line, "MeshTextureCoords does not have one entry per vertex");
            texcoords.resize(count * 2);
            for (float& v : texcoords)
                v = nt.Float();
        }
        std::vector<uint32_t> faceMaterial(faceCount, 0);
        std::vector<XMaterial> materials;
        if (materialsNode) {
            Numbers nm(*materialsNode);
            // The width is 0 because materials are child objects and not numbers.
            size_t materialCount = nm.Count(0, "material");
            size_t indexCount = nm.Count(1, "material index");
            for (size_t f = 0; f < indexCount; ++f) {
                // A list that declares no materials still accepts index 0, which the default
                // material added below will answer.
                uint32_t m = nm.Index(std::max<size_t>(materialCount, 1), "material");
                // Indices beyond the last face are still checked, but then dropped.
                if (f < faceCount) faceMaterial[f] = m;
            }
            // Fewer indices than faces: the last one holds for the rest.
            for (size_t f = indexCount; f < faceCount && indexCount > 0; ++f)
                faceMaterial[f] = faceMaterial[indexCount - 1];
            // Materials given in place and by reference are kept in file order, since the indices
            // read above count them that way.
            for (const auto& child : materialsNode->children) {
                if (child->IsReference())
                    materials.push_back(ReadMaterial(*Resolve(*child, "Material")));
                else if (SameName(child->type, "Material"))
                    materials.push_back(ReadMaterial(*child));
            }
            // Afterwards each index in faceMaterial has a material behind it, even if the list
            // held fewer than it declared.
            while (materials.size() < std::max<size_t>(materialCount, 1))
                materials.push_back(DefaultMaterial());
        } else {
            materials.push_back(DefaultMaterial());
        }

        // Vertices of this mesh in the output: the file's own vertices first, then the splits.
        size_t base = out_->positions.size() / 3;
        // -1 marks a vertex that no face corner has used yet. The first corner to use it settles
        // its normal.
        std::vector<int64_t> normalOf(vertexCount, -1);
        // Maps a file vertex and a normal index to the extra vertex made for that pair, so that
        // equal corners share one.
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> splits;
        // Leads from each output vertex of this mesh back to the file vertex that supplies its
        // position and texture coordinates. It grows with every split, in step with normalIndexOf.
        std::vector<uint32_t> sourceOf(vertexCount);
        std::vector<uint32_t> normalIndexOf(vertexCount, 0);
        for (uint32_t v = 0; v < vertexCount; ++v)
            sourceOf[v] = v;
        // Returns the vertex for a face corner, relative to base. In a cube of 8 vertices, let
        // vertex 0 meet normals 0, 1 and 2 in that order: it stays 0 for the first, and becomes 8
        // and 9 for the others. Meeting normal 1 again gives 8 again. Normals are compared by
        // index, not by value.
        auto outputVertex = [&](uint32_t v, size_t f, size_t corner) -> uint32_t {
            if (!normalsNode) return v;
            uint32_t nIndex = faceNormals[f][corner];
            if (normalOf[v] < 0) {
                normalOf[v] = nIndex;
                normalIndexOf[v] = nIndex;
                return v;
            }
            if (normalOf[v] == nIndex) return v;
            // The size is taken before the push below, so the new number is the slot the vertex is
            // about to fill.
            auto [it, added] = splits.emplace(std::pair{v, nIndex}, uint32_t(sourceOf.size()));
            if (added) {
                sourceOf.push_back(v);
                normalIndexOf.push_back(nIndex);
            }
            return it->second;
        };
        // Material indices in the file count from 0 for each mesh, so they are shifted past the
        // materials of the meshes already merged. This must be read before this mesh's own are
        // appended.
        uint32_t attributeBase = static_cast<uint32_t>(out_->materials.size());
        for (size_t f = 0; f < faceCount; ++f) {
            const auto& face = faces[f];
            uint32_t first = outputVertex(face[0], f, 0);
            // A face of n corners gives n - 2 triangles: a quad 0, 1, 2, 3 becomes 0, 1, 2 and 0,
            // 2, 3. Each triangle gets one attribute, so all parts of a polygon keep its material.
            for (size_t c = 1; c + 1 < face.size(); ++c) {
                // A polygon becomes a fan around its first corner.
                out_->indices.push_back(static_cast<uint32_t>(base + first));
                out_->indices.push_back(static_cast<uint32_t>(base + outputVertex(face[c], f, c)));
                out_->indices.push_back(
                    static_cast<uint32_t>(base + outputVertex(face[c + 1], f, c + 1)));
                out_->attributes.push_back(attributeBase + faceMaterial[f]);
            }
        }

        // Normals follow the inverse transpose, so that scaled frames keep them perpendicular.
        D3DXMATRIX normalMatrix;
        bool moved = !D3DXMatrixIsIdentity(&world);
        if (moved) {
            D3DXMATRIX inverse;
            // D3DXMatrixInverse returns null when the matrix has no inverse, for instance with a
            // scale of zero on one axis; the world matrix then serves for the normals too.
            if (D3DXMatrixInverse(&inverse, nullptr, &world))
                D3DXMatrixTranspose(&normalMatrix, &inverse);
            else
                normalMatrix = world;
        }
        bool hadNormals = out_->hasNormals, hadTex = out_->hasTexcoords;
        // All the file's vertices are written, including those no face uses, because the indices
        // were computed on that numbering.
        for (size_t v = 0; v < sourceOf.size(); ++v) {
            uint32_t src = sourceOf[v];
            D3DXVECTOR3 p(positions[src * 3], positions[src * 3 + 1], positions[src * 3 + 2]);
            if (moved) D3DXVec3TransformCoord(&p, &p, &world);
            out_->positions.insert(out_->positions.end(), {p.x, p.y, p.z});
            D3DXVECTOR3 normal(0, 0, 0);
            // A vertex that no face uses has no normal to take, so it keeps the zero vector.
            if (normalsNode && normalOf[src] >= 0) {
                // Looked up by output vertex and not by source, since this is where a split
                // differs from its original.
                uint32_t ni = normalIndexOf[v];
                normal = D3DXVECTOR3(normals[ni * 3], normals[ni * 3 + 1], normals[ni * 3 + 2]);
                if (moved) {
                    D3DXVec3TransformNormal(&normal, &normal, &normalMatrix);
                    // The matrix can change the length when the frame is scaled, so the normal is
                    // brought back to unit length.
                    D3DXVec3Normalize(&normal, &normal);
                }
            }
            out_->normals.insert(out_->normals.end(), {normal.x, normal.y, normal.z});
            // A mesh without coordinates still adds zeros, or the array would fall out of step
            // with the positions once meshes are merged.
            if (texNode)
                out_->texcoords.insert(out_->texcoords.end(),
                                       {texcoords[src * 2], texcoords[src * 2 + 1]});
            else
                out_->texcoords.insert(out_->texcoords.end(), {0.0f, 0.0f});
        }
        // Set as soon as one merged mesh has normals, so a vertex from another mesh can still
        // carry a zero normal.
        out_->hasNormals = hadNormals || normalsNode;
        out_->hasTexcoords = hadTex || texNode;
        out_->materials.insert(out_->materials.end(), materials.begin(), materials.end());
    }

    // Owned by the caller, who also clears it before collecting starts.
    XMeshData* out_;
    std::multimap<std::string, const Node*> named_;
    std::set<const Node*> referencedMeshes_;
};

} // namespace

namespace bwd3dx {

const char kNoMeshInFile[] = "the file holds no mesh with faces";

// Checks the fixed 16-byte header, such as "xof 0302txt 0032", then parses the text after it. On
// every failure the result is false, *out is empty and *error says why; error may be null.
bool ParseXFile(const unsigned char* data, size_t size, XMeshData* out, std::string* error) {
    std::string unused;
    if (!error) error = &unused;
    *out = XMeshData();
    // The size test comes first because all the header fields below are compared at fixed offsets
    // within these 16 bytes.
    if (!data || size < 16 || std::memcmp(data, "xof ", 4) != 0) {
        *error = "not a .x file (no \"xof \" header)";
        return false;
    }
    const char* format = reinterpret_cast<const char*>(data + 8);
    if (std::memcmp(format, "bin ", 4) == 0) {
        *error = "binary .x files are not supported; save the file in the text format";
        return false;
    }
    if (std::memcmp(format, "tzip", 4) == 0 || std::memcmp(format, "bzip", 4) == 0) {
        *error = "compressed .x files are not supported; save the file in the text format";
        return false;
    }
    if (std::memcmp(format, "txt ", 4) != 0) {
        *error = "unknown .x file format '" + std::string(format, 4) + "'";
        return false;
    }
    const char* version = reinterpret_cast<const char*>(data + 4);
    const char* floats = reinterpret_cast<const char*>(data + 12);
    // The major version must be 03, while any two digits will do for the minor one.
    if (std::memcmp(version, "03", 2) != 0 ||
        !std::isdigit(static_cast<unsigned char>(version[2])) ||
        !std::isdigit(static_cast<unsigned char>(version[3]))) {
        *error = "unsupported .x file version '" + std::string(version, 4) + "'";
        return false;
    }
    // Only checked: numbers in a text file are read as double whatever size is declared here.
    if (std::memcmp(floats, "0032", 4) != 0 && std::memcmp(floats, "0064", 4) != 0) {
        *error = "bad float size '" + std::string(floats, 4) + "' in the .x header";
        return false;
    }
    try {
        const char* text = reinterpret_cast<const char*>(data);
        // The text starts on the header's own line, so counting from 1 gives the line numbers an
        // editor shows.
        Lexer lexer(text + 16, text + size, 1);
        TreeReader reader(lexer);
        std::vector<std::unique_ptr<Node>> top = reader.ReadFile();
        // The tree lives in this block, so it is still there while the collector follows its
        // pointers.
        MeshCollector(out).Collect(top);
    } catch (const ParseError& e) {
        *error = e.text;
        *out = XMeshData();
        return false;
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        *out = XMeshData();
        return false;
    }
    // A file can parse well and still give no triangles, for example if it has only frames or its
    // meshes have no faces. Any vertices collected are discarded.
    if (out->indices.empty()) {
        *error = kNoMeshInFile;
        *out = XMeshData();
        return false;
    }
    return true;
}

} // namespace bwd3dx
