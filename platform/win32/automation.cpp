// The automation options and the work the window side does at every Present for them.
#include "automation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include <stb_image_write.h>

#include "bw_platform.h"
#include "d3d8.h"
#include "user32_internal.h"

namespace bw::automation {
namespace {

// Makes a run repeatable from command-line options and an input script. ParseOptions builds an
// Options value and Install makes it current and resets the counters kept here; from then on
// BwOnPresent advances the frame count that the rest is keyed to. DeliverScriptedMessages queues
// the input for the coming frame, FixedClock derives the time from the count, and BwOnPresent
// writes the pictures that are due and queues the close after the last frame. A failed write does
// not stop the run: it is noted, and Finish turns it into the exit code.
Options g_options;
int g_framesPresented = 0;
size_t g_nextScripted = 0; // first script entry not yet delivered
// Filled only with --stats, and only for frames with a usable start time, so it can hold fewer
// entries than g_framesPresented.
std::vector<double> g_frameMs;
bool g_outputFailed = false;
bool g_finished = false;

// Accepts the text only if the whole of it is a decimal number within lo and hi: "12x" fails on
// the leftover character, and a number too big for long long fails through errno, which is cleared
// first because strtoll does not reset it. On failure *out is untouched.
bool ParseInt(const std::string& text, long long lo, long long hi, long long* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// "FRAME:REST" with FRAME a frame number (from 1) and REST not empty.
bool ParseFrameAndPath(const std::string& text, int* frame, std::string* rest) {
    // Splits at the first colon, so a path may contain more of them: "3:a:b.png" gives frame 3 and
    // "a:b.png".
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    long long f;
    if (!ParseInt(text.substr(0, colon), 1, INT32_MAX, &f)) return false;
    *frame = int(f);
    *rest = text.substr(colon + 1);
    return !rest->empty();
}

// An input script is a few hundred hand-written lines; these bounds leave ample room for
// generated ones and stop a device or a runaway file (/dev/zero) from filling the memory.
constexpr size_t kMaxScriptBytes = size_t(16) << 20;
// Counted in bytes, before the comment is removed, so a long remark after '#' is refused as well.
constexpr size_t kMaxScriptLine = 1024;

// Inside this namespace the name hides the Win32 ReadFile. The data is appended to *text, so the
// caller passes an empty string.
bool ReadFile(const std::string& path, std::string* text, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot read input script '" + path + "': " + std::strerror(errno);
        return false;
    }
    char buf[4096];
    size_t n;
    bool tooLarge = false;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // Checked before appending, so the text never grows beyond the 16777216 bytes allowed; a
        // file of exactly that size still passes.
        if (text->size() + n > kMaxScriptBytes) {
            tooLarge = true;
            break;
        }
        text->append(buf, n);
    }
    // fread returns 0 both at the end of the file and on an error; ferror tells which. It has to
    // be asked before fclose.
    bool bad = !tooLarge && std::ferror(f);
    std::fclose(f);
    if (tooLarge) {
        *error = "input script '" + path + "' is larger than " +
                 std::to_string(kMaxScriptBytes >> 20) + " MiB";
        text->clear();
        return false;
    }
    if (bad) *error = "cannot read input script '" + path + "'";
    return !bad;
}

struct KeyName {
    const char* name;
    int vk;
};
const KeyName kKeys[] = {
    {"space", VK_SPACE},     {"return", VK_RETURN}, {"enter", VK_RETURN},   {"escape", VK_ESCAPE},
    {"esc", VK_ESCAPE},      {"tab", VK_TAB},       {"backspace", VK_BACK}, {"shift", VK_SHIFT},
    {"control", VK_CONTROL}, {"ctrl", VK_CONTROL},  {"alt", VK_MENU},       {"left", VK_LEFT},
    {"right", VK_RIGHT},     {"up", VK_UP},         {"down", VK_DOWN},      {"home", VK_HOME},
    {"end", VK_END},         {"pageup", VK_PRIOR},  {"pagedown", VK_NEXT},  {"insert", VK_INSERT},
    {"delete", VK_DELETE},
};

// A key by name ("space", "a", "7", "f5") or as a number ("0x20", "32").
bool ParseKey(const std::string& name, int* vk) {
    std::string k = name;
    for (char& c : k)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // Names go first, then single characters, function keys, hexadecimal and decimal. The order
    // decides what "7" means: the 7 key (code 55), not virtual key 7, which has to be written as
    // 0x07.
    for (const KeyName& kn : kKeys)
        if (k == kn.name) {
            *vk = kn.vk;
            return true;
        }
    if (k.size() == 1 && ((k[0] >= 'a' && k[0] <= 'z') || (k[0] >= '0' && k[0] <= '9'))) {
        *vk = std::toupper(static_cast<unsigned char>(k[0]));
        return true;
    }
    long long n;
    // "f5" gives 0x70 + 5 - 1 = 0x74. A lone "f" was already taken as the letter, and "f25" is out
    // of range and fails the later forms too.
    if (k.size() >= 2 && k[0] == 'f' && ParseInt(k.substr(1), 1, 24, &n)) {
        *vk = VK_F1 + int(n) - 1;
        return true;
    }
    if (k.rfind("0x", 0) == 0 && k.size() > 2) {
        char* end = nullptr;
        long v = std::strtol(k.c_str() + 2, &end, 16);
        // Zero is refused along with anything above 255, so the accepted range is the same as for
        // decimal numbers.
        if (*end == 0 && v > 0 && v < 256) {
            *vk = int(v);
            return true;
        }
        return false;
    }
    if (ParseInt(k, 1, 255, &n)) {
        *vk = int(n);
        return true;
    }
    return false;
}

// Narrowing to 16 bits keeps negative values in two's complement, as GET_X_LPARAM expects: (-5,
// 10) becomes 0x000AFFFB. Values must already fit a SHORT, which ParseScript checks.
LPARAM PackPoint(long long x, long long y) {
    return MAKELPARAM(WORD(SHORT(x)), WORD(SHORT(y)));
}

// The callback for stb_image_write, which may hand over the PNG in several pieces; context is the
// vector that collects them in order.
void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// One write may take only part of the data, as on a pipe, so the loop advances past what was
// accepted and retries when a signal interrupts. On failure errno holds the reason for the
// caller's message.
bool WriteAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, and without this the message would name some older
            // error.
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Locks a surface-like object and hands its rows, as 32-bit pixels, to a PNG file.
bool WritePng(const std::string& path, const D3DLOCKED_RECT& lr, int width, int height,
              D3DFORMAT format, std::string* error) {
    // The pixels are already locked by the caller, who also unlocks them. Both accepted formats
    // have the same 32-bit layout and differ only in whether the top byte is alpha.
    if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8) {
        *error = "unsupported surface format " + std::to_string(int(format));
        return false;
    }
    std::vector<unsigned char> rgba(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        // Pitch is in bytes and may exceed width * 4, so the row address is computed on a char
        // pointer before it is read as pixels.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<const char*>(lr.pBits) +
                                                                ptrdiff_t(y) * lr.Pitch);
        for (int x = 0; x < width; ++x) {
            // A pixel is 0xAARRGGBB as a number, while PNG wants the bytes R, G, B, A: 0x80FF4000
            // becomes 255, 64, 0, 128.
            uint32_t p = row[x];
            unsigned char* o = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            o[0] = (p >> 16) & 0xFF;
            o[1] = (p >> 8) & 0xFF;
            o[2] = p & 0xFF;
            // X8R8G8B8's top byte means nothing; the picture is opaque.
            o[3] = format == D3DFMT_A8R8G8B8 ? (p >> 24) & 0xFF : 0xFF;
        }
    }
    // Encoded in memory first: the file is then written by code that checks every write.
    std::vector<unsigned char> png;
    if (!stbi_write_png_to_func(AppendBytes, &png, width, height, 4, rgba.data(), width * 4)) {
        *error = "cannot encode the PNG for '" + path + "'";
        return false;
    }
    return WriteWholeFile(path, png, error);
}

bool CaptureSurface(IDirect3DSurface8* surface, const std::string& path, bool forceOpaque,
                    std::string* error) {
    D3DSURFACE_DESC desc{};
    if (!surface || FAILED(surface->GetDesc(&desc))) {
        *error = "no surface to capture";
        return false;
    }
    D3DLOCKED_RECT lr{};
    if (FAILED(surface->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
        *error = "cannot lock the surface";
        return false;
    }
    D3DFORMAT fmt = desc.Format;
    // Alpha left in a back buffer by blending would make the picture partly transparent. Treating
    // it as X8R8G8B8 keeps the colours and writes 255 instead.
    if (forceOpaque && fmt == D3DFMT_A8R8G8B8) fmt = D3DFMT_X8R8G8B8;
    bool ok = WritePng(path, lr, int(desc.Width), int(desc.Height), fmt, error);
    surface->UnlockRect();
    return ok;
}

// Unlike CaptureSurface, this passes the format on unchanged, so an A8R8G8B8 texture keeps its
// alpha in the PNG. Only mip level 0 is written.
bool CaptureTexture(IDirect3DTexture8* texture, const std::string& path, std::string* error) {
    D3DSURFACE_DESC desc{};
    if (!texture || FAILED(texture->GetLevelDesc(0, &desc))) {
        *error = "no texture to dump";
        return false;
    }
    D3DLOCKED_RECT lr{};
    if (FAILED(texture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY))) {
        *error = "cannot lock the texture";
        return false;
    }
    bool ok = WritePng(path, lr, int(desc.Width), int(desc.Height), desc.Format, error);
    texture->UnlockRect(0);
    return ok;
}

// Creates each leading part in turn: "a/b/c" makes "a", "a/b" and "a/b/c". For an absolute path
// the first part is empty and is skipped.
bool MakeDirs(const std::string& dir, std::string* error) {
    std::string partial;
    size_t pos = 0;
    while (pos <= dir.size()) {
        size_t next = dir.find('/', pos);
        if (next == std::string::npos) next = dir.size();
        partial = dir.substr(0, next);
        if (!partial.empty() && mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = "cannot create '" + partial + "': " + std::strerror(errno);
            return false;
        }
        pos = next + 1;
    }
    // EEXIST was accepted above, but it is also what mkdir reports when a plain file has the name,
    // so the result is checked to be a folder.
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "'" + dir + "' is not a folder";
        return false;
    }
    return true;
}

// Does not stop the run: the remaining captures are still tried, and the flag makes Finish return
// 3.
void Fail(const std::string& what) {
    std::fprintf(stderr, "brandwake: %s\n", what.c_str());
    g_outputFailed = true;
}

} // namespace

bool WriteWholeFile(const std::string& path, const std::vector<unsigned char>& bytes,
                    std::string* error) {
    // Takes the error number as an argument because close or unlink may change errno before the
    // message is built. It returns false, so callers can return its result directly.
    auto fail = [&](int code) {
        *error = "cannot write '" + path + "': " + std::strerror(code);
        return false;
    };
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return fail(EISDIR);
        // A device or a pipe (/dev/stdout, /dev/null) is written where it is: it cannot, and
        // must not, be replaced by a file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return fail(errno);
        const bool written = WriteAll(fd, bytes.data(), bytes.size());
        // Saved before close can overwrite it; a close error is reported only if the write itself
        // succeeded, so the first cause is the one shown.
        const int writeError = errno;
        if (::close(fd) != 0 && written) return fail(errno);
        return written ? true : fail(writeError);
    }
    // A new name in the same folder, renamed over the target only once every byte is on disk:
    // a full disk or a crash never leaves a cut-off file under the name asked for.
    std::vector<char> temp(path.begin(), path.end());
    // mkstemp replaces the six X characters in place, hence the writable vector. sizeof counts the
    // terminating zero, so the name is a complete C string.
    const char suffix[] = ".XXXXXX";
    temp.insert(temp.end(), suffix, suffix + sizeof suffix);
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return fail(errno);
    // The mask can be read only by setting it, so it is put back at once. It is needed because
    // mkstemp creates the file for its owner alone: with a mask of 022, fchmod widens that to
    // 0644, as for an ordinary new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The chain stops at the first step that fails, so errno read next belongs to that step. fsync
    // comes before the rename so that the new name does not point to data still waiting to be
    // written.
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0 && WriteAll(fd, bytes.data(), bytes.size()) &&
              ::fsync(fd) == 0;
    int code = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    // Within one folder rename swaps the name in a single step, so a reader sees either the old
    // file or the complete new one.
    if (ok && ::rename(temp.data(), path.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temp.data());
        return fail(code);
    }
    return true;
}

const char* Usage() {
    // Nothing ties this text to the parsers: a change to the options in ParseOptions, the script
    // format in ParseScript or the codes returned by Finish has to be repeated here.
    return "usage: brandwake [options]\n"
           "With no options: the demo in a 512x512 window.\n"
           "\n"
           "controls:\n"
           "  left click             shoot toward the cursor\n"
           "  right drag             orbit the camera\n"
           "  mouse wheel            zoom in and out\n"
           "  space                  reset the shots, the burn marks and the flames\n"
           "  close box, Alt+F4      quit\n"
           "\n"
           "options:\n"
           "  --headless             no window; Present only counts frames\n"
           "  --frames N             close the window after the N-th frame\n"
           "  --step-ms MS           fixed clock: starts at 0, advances MS per frame\n"
           "  --input FILE           replay a script of lines 'FRAME MESSAGE ARGS...'\n"
           "  --capture FRAME:PATH   write the back buffer after that frame as PNG "
           "(repeatable)\n"
           "  --dump-targets FRAME:DIR  write every render-target texture after that frame\n"
           "  --threads N            renderer worker threads (default: all cores)\n"
           "  --stats                print frame time statistics at exit\n"
           "  --help                 show this text\n"
           "\n"
           "exit codes:\n"
           "  0  the window was closed (also when no device or render target could be made)\n"
           "  1  a shader program could not be compiled or created (the report says why)\n"
           "  2  a bad option or input script\n"
           "  3  a capture or render-target dump could not be written\n";
}

bool ParseScript(const std::string& text, const std::string& name,
                 std::vector<ScriptedMessage>& out, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    // Collected apart from out, which is replaced only when the whole script is good; after an
    // error the caller's vector is as it was.
    std::vector<ScriptedMessage> result;
    // Button presses without coordinates happen where the last scripted move left the cursor.
    long long lastX = 0, lastY = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // Lets scripts with Windows line ends parse like others: getline removes only the line
        // feed.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > kMaxScriptLine) {
            error = name + ":" + std::to_string(lineNo) + ": the line is longer than " +
                    std::to_string(kMaxScriptLine) + " characters";
            return false;
        }
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream ls(line);
        std::vector<std::string> words;
        for (std::string w; ls >> w;)
            words.push_back(w);
        if (words.empty()) continue;
        auto bad = [&](const std::string& why) {
            error = name + ":" + std::to_string(lineNo) + ": " + why;
            return false;
        };
        long long frame;
        if (!ParseInt(words[0], 1, INT32_MAX, &frame))
            return bad("'" + words[0] + "' is not a frame number (frames count from 1)");
        if (words.size() < 2) return bad("a message name must follow the frame number");
        std::string msg = words[1];
        for (char& c : msg)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        std::vector<std::string> args(words.begin() + 2, words.end());
        ScriptedMessage m;
        m.frame = int(frame);
        // The limits are those of a SHORT, so PackPoint loses nothing.
        auto coord = [&](const std::string& s, long long* v) {
            return ParseInt(s, -32768, 32767, v);
        };
        if (msg == "mousemove") {
            if (args.size() < 2 || !coord(args[0], &lastX) || !coord(args[1], &lastY))
                return bad("mousemove needs X and Y (client pixels)");
            m.message = WM_MOUSEMOVE;
            m.lparam = PackPoint(lastX, lastY);
            // The words after X and Y state which buttons and keys are held during the move. They
            // are not worked out from earlier presses, so a scripted drag has to name its button
            // on every mousemove.
            for (size_t i = 2; i < args.size(); ++i) {
                std::string f = args[i];
                for (char& c : f)
                    c = char(std::tolower(static_cast<unsigned char>(c)));
                if (f == "lbutton")
                    m.wparam |= MK_LBUTTON;
                else if (f == "rbutton")
                    m.wparam |= MK_RBUTTON;
                else if (f == "mbutton")
                    m.wparam |= MK_MBUTTON;
                else if (f == "shift")
                    m.wparam |= MK_SHIFT;
                else if (f == "control" || f == "ctrl")
                    m.wparam |= MK_CONTROL;
                else
                    return bad("unknown button or key state '" + args[i] + "'");
            }
        } else if (msg == "lbuttondown" || msg == "lbuttonup" || msg == "rbuttondown" ||
                   msg == "rbuttonup" || msg == "mbuttondown" || msg == "mbuttonup") {
            if (args.size() == 2) {
                // Coordinates given here also become the position for later lines that have none.
                if (!coord(args[0], &lastX) || !coord(args[1], &lastY))
                    return bad(msg + ": X and Y must be client pixels");
            } else if (!args.empty()) {
                return bad(msg + " takes no arguments or X and Y");
            }
            static const std::pair<const char*, UINT> kButtons[] = {
                {"lbuttondown", WM_LBUTTONDOWN}, {"lbuttonup", WM_LBUTTONUP},
                {"rbuttondown", WM_RBUTTONDOWN}, {"rbuttonup", WM_RBUTTONUP},
                {"mbuttondown", WM_MBUTTONDOWN}, {"mbuttonup", WM_MBUTTONUP}};
            for (auto& b : kButtons)
                if (msg == b.first) m.message = b.second;
            // A press reports its own button as held, a release no longer does.
            if (m.message == WM_LBUTTONDOWN) m.wparam = MK_LBUTTON;
            if (m.message == WM_RBUTTONDOWN) m.wparam = MK_RBUTTON;
            if (m.message == WM_MBUTTONDOWN) m.wparam = MK_MBUTTON;
            m.lparam = PackPoint(lastX, lastY);
        } else if (msg == "wheel") {
            long long delta;
            if (args.size() != 1 || !ParseInt(args[0], -32768, 32767, &delta))
                return bad("wheel needs one delta (120 per notch)");
            m.message = WM_MOUSEWHEEL;
            // The delta sits in the high word and the key state, always 0 here, in the low word:
            // -120 becomes 0xFF880000.
            m.wparam = MAKEWPARAM(0, WORD(SHORT(delta)));
            m.lparam = PackPoint(lastX, lastY);
        } else if (msg == "keydown" || msg == "keyup") {
            int vk;
            if (args.empty() || args.size() > 2 || !ParseKey(args[0], &vk))
                return bad(msg + " needs a key (space, a, 7, f5, escape, 0x20 ...)");
            bool repeat = false;
            if (args.size() == 2) {
                if (args[1] != "repeat") return bad("only 'repeat' may follow the key");
                repeat = true;
            }
            bool down = msg == "keydown";
            m.message = down ? WM_KEYDOWN : WM_KEYUP;
            m.wparam = WPARAM(vk);
            // Builds the key data as Win32 lays it out: a repeat count of 1, bit 30 if the key was
            // already down, and bit 31 for a release. A first press is 0x00000001, a repeat
            // 0x40000001 and a release 0xC0000001.
            DWORD lp = 1u;
            if (!down || repeat) lp |= 1u << 30;
            if (!down) lp |= 1u << 31;
            m.lparam = LPARAM(lp);
        } else if (msg == "close") {
            if (!args.empty()) return bad("close takes no arguments");
            m.message = WM_CLOSE;
        } else {
            return bad("unknown message '" + words[1] + "'");
        }
        result.push_back(m);
    }
    // Lines may be in any frame order, but DeliverScriptedMessages needs them ascending. The sort
    // is stable so that a press and release in the same frame stay in file order. Cursor positions
    // were filled in before this, so they follow the file's order, not the frames'.
    std::stable_sort(
        result.begin(), result.end(),
        [](const ScriptedMessage& a, const ScriptedMessage& b) { return a.frame < b.frame; });
    out = std::move(result);
    return true;
}

bool ParseOptions(int argc, const char* const* argv, Options& out, std::string& error) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        size_t eq = arg.find('=');
        // Splits "--name=value" at the first '=', so the value may contain more:
        // "--capture=3:a=b.png" gives "3:a=b.png". Arguments without the leading dashes are left
        // whole.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        // Uses the text after '=' if there was one, even if empty, and otherwise consumes the next
        // argument by advancing i, whatever it looks like.
        auto needValue = [&]() {
            if (hasValue) return true;
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        auto noValue = [&]() {
            if (hasValue) error = arg + " takes no value";
            return !hasValue;
        };
        long long n;
        if (arg == "--headless") {
            if (!noValue()) return false;
            o.headless = true;
        } else if (arg == "--stats") {
            if (!noValue()) return false;
            o.stats = true;
        } else if (arg == "--help" || arg == "-h") {
            if (!noValue()) return false;
            // Parsing goes on, so a bad option after --help still makes the call fail.
            o.help = true;
        } else if (arg == "--frames") {
            if (!needValue()) return false;
            if (!ParseInt(value, 1, INT32_MAX, &n)) {
                error = "--frames needs a frame count of at least 1, not '" + value + "'";
                return false;
            }
            o.frames = int(n);
        } else if (arg == "--step-ms") {
            if (!needValue()) return false;
            // Zero is a real setting that holds the clock at 0; FixedClock takes a negative step
            // as no fixed clock.
            if (!ParseInt(value, 0, 1000000, &n)) {
                error = "--step-ms needs milliseconds from 0 to 1000000, not '" + value + "'";
                return false;
            }
            o.stepMs = int(n);
        } else if (arg == "--threads") {
            if (!needValue()) return false;
            if (!ParseInt(value, 1, 1024, &n)) {
                error = "--threads needs a thread count from 1 to 1024, not '" + value + "'";
                return false;
            }
            o.threads = int(n);
        } else if (arg == "--input") {
            if (!needValue()) return false;
            if (value.empty()) {
                error = "--input needs a file name";
                return false;
            }
            std::string text;
            if (!ReadFile(value, &text, &error)) return false;
            // Each --input replaces the script read before it, so the last one given counts.
            if (!ParseScript(text, value, o.script, error)) return false;
            o.inputFile = value;
        } else if (arg == "--capture") {
            if (!needValue()) return false;
            Capture c;
            if (!ParseFrameAndPath(value, &c.frame, &c.path)) {
                error = "--capture needs FRAME:PATH with a frame from 1, not '" + value + "'";
                return false;
            }
            o.captures.push_back(c);
        } else if (arg == "--dump-targets") {
            if (!needValue()) return false;
            // Frames count from 1, which leaves 0 free to mean that no dump was asked for.
            if (o.dumpFrame) {
                error = "--dump-targets may be given once";
                return false;
            }
            if (!ParseFrameAndPath(value, &o.dumpFrame, &o.dumpDir)) {
                error = "--dump-targets needs FRAME:DIR with a frame from 1, not '" + value + "'";
                return false;
            }
        } else {
            error = "unknown option '" + std::string(argv[i]) + "'";
            return false;
        }
    }
    // A frame after the last one would never be written.
    if (o.frames) {
        // Done after the loop so that --capture and --frames may come in either order.
        for (const Capture& c : o.captures)
            if (c.frame > o.frames) {
                error = "--capture " + std::to_string(c.frame) + ":" + c.path +
                        " comes after the last frame (--frames " + std::to_string(o.frames) + ")";
                return false;
            }
        if (o.dumpFrame > o.frames) {
            error = "--dump-targets frame " + std::to_string(o.dumpFrame) +
                    " comes after the last frame (--frames " + std::to_string(o.frames) + ")";
            return false;
        }
    }
    out = std::move(o);
    return true;
}

// Changes this process's own environment, which processes started afterwards inherit. X11 and
// Wayland clients find their display through the two removed variables, so the call has to come
// before any child is started.
void KeepChildrenOffTheDisplay() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("BRANDWAKE_HEADLESS", "1", 1);
}

// Copies the options, so the caller's object may go away. Call it before the first frame: it sets
// the frame count and the script position back to the start.
void Install(const Options& options) {
    g_options = options;
    g_framesPresented = 0;
    g_nextScripted = 0;
    g_frameMs.clear();
    g_outputFailed = false;
    g_finished = false;
}

// A reference to the live object, in which BwOnPresent later marks captures as written.
const Options& Current() {
    return g_options;
}

int FramesPresented() {
    return g_framesPresented;
}

void DeliverScriptedMessages() {
    const auto& script = g_options.script;
    HWND target = bw::user32::FirstWindow();
    // Nothing is delivered before the program's window exists: the first frame's messages wait
    // for it like a user's would.
    if (!target) return;
    // Input for frame N is queued once N - 1 frames are presented: after 4 presents, the entries
    // for frame 5 go out. The comparison is <= so that entries held back while there was no window
    // are caught up, and the index moves on so that each is posted once.
    while (g_nextScripted < script.size() &&
           script[g_nextScripted].frame <= g_framesPresented + 1) {
        const ScriptedMessage& s = script[g_nextScripted++];
        MSG m{};
        m.hwnd = target;
        m.message = s.message;
        m.wParam = s.wparam;
        m.lParam = s.lparam;
        m.time = timeGetTime();
        bw::user32::PostToQueue(m);
    }
}

// Returns false when the real clock should be used. Otherwise the time is frames times step: 3
// frames at 16 ms give 48, however long they took. The product is formed in 64 bits and then cut
// to 32, wrapping as the Win32 millisecond clock does.
bool FixedClock(DWORD* ms) {
    if (g_options.stepMs < 0) return false;
    *ms = DWORD(uint64_t(g_framesPresented) * uint64_t(g_options.stepMs));
    return true;
}

// Takes its own copy because it sorts. For 10, 20, 30, 40 the median is (20 + 30) / 2 = 25 and the
// 95 % rank is ceil(3.8) = 4, giving 40.
FrameStats ComputeStats(std::vector<double> ms) {
    FrameStats s;
    s.frames = int(ms.size());
    if (ms.empty()) return s;
    std::sort(ms.begin(), ms.end());
    size_t n = ms.size();
    s.medianMs = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    // Nearest rank: the smallest time that at least 95 % of the frames do not exceed.
    size_t rank = size_t(std::ceil(0.95 * double(n)));
    // Ranks count from 1 and indexes from 0; the lower bound of 1 keeps the subtraction from
    // wrapping.
    s.p95Ms = ms[std::max<size_t>(rank, 1) - 1];
    return s;
}

// Reports at the end of the run. The first call does the work; a later one returns its argument
// unchanged and prints nothing.
int Finish(int programExitCode) {
    if (g_finished) return programExitCode;
    g_finished = true;
    if (g_options.stats) {
        FrameStats s = ComputeStats(g_frameMs);
        // Every presented frame counts, also one whose start the device could not tell.
        s.frames = g_framesPresented;
        std::printf("frames %d median_ms %.3f p95_ms %.3f\n", s.frames, s.medianMs, s.p95Ms);
        std::fflush(stdout);
    }
    // Covers only frames the run never reached. A capture that failed at its own frame was already
    // reported by BwOnPresent and is not repeated.
    for (const Capture& c : g_options.captures)
        if (!c.written && c.frame > g_framesPresented)
            Fail("frame " + std::to_string(c.frame) + " was never rendered; '" + c.path +
                 "' not written");
    if (g_options.dumpFrame > g_framesPresented)
        Fail("frame " + std::to_string(g_options.dumpFrame) +
             " was never rendered; no render targets dumped");
    // The program's own failure code takes precedence: 3 is returned only in place of 0.
    if (programExitCode == 0 && g_outputFailed) return 3;
    return programExitCode;
}

} // namespace bw::automation

using namespace bw::automation;

bool BwHeadless() {
    return g_options.headless;
}

int BwRendererThreads() {
    return g_options.threads;
}

void BwOnPresent(const BwPresentInfo& info) {
    // Read before anything else so that the time spent writing pictures below is not counted in
    // this frame.
    uint64_t end = BwNowNs();
    ++g_framesPresented;
    int frame = g_framesPresented;
    // A start of 0 means the time is unknown, and a start after the end would wrap the unsigned
    // difference; both are left out. Nanoseconds become milliseconds: 16700000 gives 16.7.
    if (g_options.stats && info.frameStartNs && end >= info.frameStartNs)
        g_frameMs.push_back(double(end - info.frameStartNs) / 1e6);

    std::string error;
    for (Capture& c : g_options.captures) {
        // Several captures may name the same frame, so the loop does not stop at the first match.
        if (c.frame != frame) continue;
        if (CaptureSurface(info.backBuffer, c.path, true, &error))
            c.written = true;
        else
            Fail("capture of frame " + std::to_string(frame) + " to '" + c.path +
                 "' failed: " + error);
    }
    if (g_options.dumpFrame == frame) {
        if (!MakeDirs(g_options.dumpDir, &error)) {
            Fail("--dump-targets: " + error);
        } else {
            for (int i = 0; i < info.renderTargetCount; ++i) {
                char name[32];
                // Target 3 is written as "rt03.png" in the dump folder; the two digits keep up to
                // 100 files in order when listed by name.
                std::snprintf(name, sizeof name, "/rt%02d.png", i);
                std::string path = g_options.dumpDir + name;
                if (!CaptureTexture(info.renderTargets[i], path, &error))
                    Fail("dump of render target " + std::to_string(i) + " failed: " + error);
            }
        }
    }
    // Comes after the captures so that those for the last frame are written first. The test is for
    // equality, so the close is queued once, even if more frames are presented before the program
    // handles it.
    if (g_options.frames && frame == g_options.frames) {
        // As if the user had closed the window: the program's own WM_CLOSE handling ends it.
        HWND target = info.window ? info.window : bw::user32::FirstWindow();
        MSG m{};
        m.hwnd = target;
        m.message = WM_CLOSE;
        m.time = timeGetTime();
        bw::user32::PostToQueue(m);
    }
}
