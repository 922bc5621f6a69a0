// ID3DXBuffer: a counted block of bytes handed out by the assembler and the mesh loader.
#include "d3dx8_internal.h"

#include <cerrno>
#include <dirent.h>
#include <strings.h>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Provides a reference-counted byte block and reads whole files whose names may come from Windows.
// MakeBuffer creates the blocks, and D3DXCreateBuffer is its API entry for zeroed ones.
// ReadWholeFile tries the name as given, then with slashes, then through CaseBlindPath, and hands
// whichever file opened to ReadOpenedFile for checking and reading. LookedFor only builds a full
// path for messages and does not test that the file exists.
class Buffer final : public ID3DXBuffer {
  public:
    // The vector zero-fills its bytes, which is what MakeBuffer relies on when it gets no data.
    explicit Buffer(size_t size) : bytes_(size) {}

    HRESULT QueryInterface(REFIID, void** ppvObj) override {
        if (ppvObj) *ppvObj = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is kept in a local because refs_ no longer exists after the delete.
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    LPVOID GetBufferPointer() override { return bytes_.empty() ? nullptr : bytes_.data(); }
    DWORD GetBufferSize() override { return static_cast<DWORD>(bytes_.size()); }

  private:
    std::vector<unsigned char> bytes_;
    // Starts at 1: the creator owns the first reference, so one Release frees the block.
    ULONG refs_ = 1;
};

bool ReadOpenedFile(FILE* file, std::vector<unsigned char>* out, size_t maxBytes,
                    std::string* error) {
    struct stat info;
    // Checked on the open stream because fopen can succeed on a folder, and pipes or devices have
    // no usable size.
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = "not a regular file";
        return false;
    }
    // Must precede the resize, so that maxBytes bounds the allocation; a file of exactly maxBytes
    // passes.
    if (static_cast<unsigned long long>(info.st_size) > maxBytes) {
        *error = "file too large";
        return false;
    }
    out->resize(static_cast<size_t>(info.st_size));
    size_t got = out->empty() ? 0 : fread(out->data(), 1, out->size(), file);
    if (got != out->size()) {
        *error = "read error";
        return false;
    }
    return true;
}

// The path with each component that does not exist replaced by the one entry of its folder
// that differs only in letter case, as names made on Windows expect; empty when none matches.
std::string CaseBlindPath(const std::string& path) {
    if (path.empty()) return std::string();
    std::string resolved = path[0] == '/' ? "/" : "";
    size_t at = path[0] == '/' ? 1 : 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(at, slash - at);
        at = slash + 1;
        if (part.empty()) continue;
        std::string candidate = resolved + part;
        struct stat info;
        // An exact name wins; the folder is searched only for a component that does not exist.
        if (stat(candidate.c_str(), &info) != 0) {
            DIR* dir = opendir(resolved.empty() ? "." : resolved.c_str());
            if (!dir) return std::string();
            bool found = false;
            while (dirent* entry = readdir(dir)) {
                if (strcasecmp(entry->d_name, part.c_str()) == 0) {
                    candidate = resolved + entry->d_name;
                    found = true;
                    break;
                }
            }
            // Closed only after the name is copied into candidate, since the entry belongs to the
            // open folder.
            closedir(dir);
            if (!found) return std::string();
        }
        resolved = candidate;
        // Added only while path remains, so "Data/a.x" gets one after "Data" and none after "a.x".
        if (at <= path.size()) resolved += '/';
    }
    return resolved;
}

} // namespace

namespace bwd3dx {

LPD3DXBUFFER MakeBuffer(const void* data, size_t size) {
    Buffer* buffer = new (std::nothrow) Buffer(size);
    if (buffer && data && size) std::memcpy(buffer->GetBufferPointer(), data, size);
    return buffer;
}

bool ReadWholeFile(const char* path, std::vector<unsigned char>* out, std::string* error,
                   size_t maxBytes) {
    std::string unused;
    if (!error) error = &unused;
    if (!path || !*path) {
        *error = "no file name";
        return false;
    }
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        // Saved because the retries overwrite errno; the message then gives the reason for the
        // name as passed.
        int openError = errno;
        std::string unix(path);
        for (char& c : unix)
            if (c == '\\') c = '/';
        if (unix != path) file = std::fopen(unix.c_str(), "rb");
        if (!file) {
            std::string blind = CaseBlindPath(unix);
            if (!blind.empty()) file = std::fopen(blind.c_str(), "rb");
        }
        if (!file) {
            *error = std::strerror(openError);
            return false;
        }
    }
    bool ok = ReadOpenedFile(file, out, maxBytes, error);
    std::fclose(file);
    return ok;
}

std::string LookedFor(const char* path) {
    std::string unix(path ? path : "");
    for (char& c : unix)
        if (c == '\\') c = '/';
    if (!unix.empty() && unix[0] == '/') return unix;
    std::vector<char> folder(4096);
    // ERANGE means the path did not fit, so the buffer doubles (4096, 8192, ...); another error
    // leaves the name relative.
    while (getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) return unix;
        folder.resize(folder.size() * 2);
    }
    std::string full = folder.data();
    if (full.empty() || full.back() != '/') full += '/';
    return full + unix;
}

} // namespace bwd3dx

// Zero bytes still gives a valid buffer object, whose pointer is null and size 0.
HRESULT WINAPI D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer) {
    if (!ppBuffer) return D3DERR_INVALIDCALL;
    *ppBuffer = bwd3dx::MakeBuffer(nullptr, NumBytes);
    return *ppBuffer ? S_OK : E_OUTOFMEMORY;
}
