// user32: message boxes, and the code page conversion for everything shown to the user.
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "bw_platform.h"
#include "user32_internal.h"

namespace bw::user32 {

std::string AnsiToUtf8(const char* text) {
    if (!text) return std::string();
    std::string in(text);
    bool ascii = true;
    for (unsigned char c : in)
        if (c >= 0x80) ascii = false;
    if (ascii) return in;
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == iconv_t(-1)) cd = iconv_open("UTF-8", "SHIFT_JIS");
    if (cd == iconv_t(-1)) {
        std::string out;
        for (unsigned char c : in)
            out += c < 0x80 ? char(c) : '?';
        return out;
    }
    std::string out;
    char buf[256];
    char* src = in.data();
    size_t srcLeft = in.size();
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, size_t(dst - buf));
        if (r == size_t(-1) && errno != E2BIG) {
            // An invalid or cut-off sequence: show one '?' for its lead byte and go on.
            out += '?';
            ++src;
            --srcLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

} // namespace bw::user32

using namespace bw::user32;

// With a display the box is SDL's; without one (or headless) the caption and text go to standard
// error, so that a message is never lost. Either way the call returns once the user could read
// it, with IDOK, the only button our boxes have.
int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    std::string text = AnsiToUtf8(lpText ? lpText : "");
    std::string caption = AnsiToUtf8(lpCaption ? lpCaption : "Error");
    if (EnsureVideo()) {
        Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
        UINT icon = uType & 0xF0;
        if (icon == MB_ICONHAND) flags = SDL_MESSAGEBOX_ERROR;
        if (icon == MB_ICONEXCLAMATION) flags = SDL_MESSAGEBOX_WARNING;
        Window* owner = FromHandle(hWnd);
        if (SDL_ShowSimpleMessageBox(flags, caption.c_str(), text.c_str(),
                                     owner ? owner->sdl : nullptr) == 0)
            return IDOK;
    }
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    return IDOK;
}
