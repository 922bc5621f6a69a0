// A small X11 client for the window tests: reads a window's pixels, checks PNG files written by
// the program, and closes a window the way a window manager does (WM_DELETE_WINDOW).
//   xwincheck grab WINDOW     prints "WIDTHxHEIGHT black" or "WIDTHxHEIGHT not-black N"
//   xwincheck png FILE        prints "WIDTHxHEIGHT opaque black" (or what differs)
//   xwincheck delete WINDOW   sends WM_DELETE_WINDOW
//   xwincheck same A.png B.png  prints "same" or "different N" (pixels that differ)
//   xwincheck shot WINDOW FILE  writes the window's pixels as a PNG file
//   xwincheck watch           prints "ready" once it watches the screen, then, when its
//                             standard input ends, "created N": the windows made meanwhile
//   xwincheck reconnect N     connects to the display N times in a row, each time as its only
//                             client, and prints "refused K of N" (K may be 0)
// Exit code 0 when the command could be carried out, 1 otherwise.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <stb_image.h>
#include <stb_image_write.h>

#include <vector>

namespace {

int Grab(Display* d, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return 1;
    XImage* img = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!img) return 1;
    long notBlack = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if ((XGetPixel(img, x, y) & 0xFFFFFF) != 0) ++notBlack;
    XDestroyImage(img);
    if (notBlack)
        std::printf("%dx%d not-black %ld\n", a.width, a.height, notBlack);
    else
        std::printf("%dx%d black\n", a.width, a.height);
    return 0;
}

int Shot(Display* d, Window w, const char* path) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return 1;
    XImage* img = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!img) return 1;
    std::vector<unsigned char> rgb(size_t(a.width) * size_t(a.height) * 3);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            unsigned char* o = &rgb[(size_t(y) * size_t(a.width) + size_t(x)) * 3];
            o[0] = (p >> 16) & 0xFF;
            o[1] = (p >> 8) & 0xFF;
            o[2] = p & 0xFF;
        }
    XDestroyImage(img);
    return stbi_write_png(path, a.width, a.height, 3, rgb.data(), a.width * 3) ? 0 : 1;
}

int Png(const char* path) {
    int w, h, n;
    unsigned char* px = stbi_load(path, &w, &h, &n, 4);
    if (!px) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    long transparent = 0, notBlack = 0;
    for (long i = 0; i < long(w) * h; ++i) {
        if (px[i * 4 + 3] != 255) ++transparent;
        if (px[i * 4] || px[i * 4 + 1] || px[i * 4 + 2]) ++notBlack;
    }
    stbi_image_free(px);
    std::printf("%dx%d %s %s\n", w, h, transparent ? "transparent" : "opaque",
                notBlack ? "not-black" : "black");
    return 0;
}

int Same(const char* a, const char* b) {
    int wa, ha, wb, hb, n;
    unsigned char* pa = stbi_load(a, &wa, &ha, &n, 4);
    unsigned char* pb = stbi_load(b, &wb, &hb, &n, 4);
    int r = 0;
    if (!pa || !pb) {
        std::fprintf(stderr, "cannot read %s\n", pa ? b : a);
        r = 1;
    } else if (wa != wb || ha != hb) {
        std::printf("different size\n");
    } else {
        long differ = 0;
        for (long i = 0; i < long(wa) * ha; ++i)
            if (std::memcmp(pa + i * 4, pb + i * 4, 4) != 0) ++differ;
        if (differ)
            std::printf("different %ld\n", differ);
        else
            std::printf("same\n");
    }
    stbi_image_free(pa);
    stbi_image_free(pb);
    return r;
}

int Delete(Display* d, Window w) {
    Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(del);
    e.xclient.data.l[1] = CurrentTime;
    if (!XSendEvent(d, w, False, NoEventMask, &e)) return 1;
    XFlush(d);
    return 0;
}

// Counts the windows any client creates on the screen (children of the root, which is where
// every top-level window and every message box starts) until standard input is closed.
int Watch(Display* d) {
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    std::printf("ready\n");
    std::fflush(stdout);
    long created = 0;
    auto drain = [&]() {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == CreateNotify) ++created;
        }
    };
    for (;;) {
        drain();
        pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(d), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents) {
            char buffer[256];
            if (read(0, buffer, sizeof buffer) <= 0) break;
        }
    }
    // What the server did before we were told to stop reaches us before this round trip ends.
    XSync(d, False);
    drain();
    std::printf("created %ld\n", created);
    return 0;
}

// Each connection is made as soon as the one before has gone, which is when a server that
// resets after its last client has left is busy resetting.
int Reconnect(const char* countText) {
    const long count = std::strtol(countText, nullptr, 10);
    if (count <= 0) return 2;
    long refused = 0;
    for (long i = 0; i < count; ++i) {
        Display* d = XOpenDisplay(nullptr);
        if (!d) {
            ++refused;
            continue;
        }
        XSync(d, False);
        XCloseDisplay(d);
    }
    std::printf("refused %ld of %ld\n", refused, count);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && !std::strcmp(argv[1], "same")) return Same(argv[2], argv[3]);
    if (argc == 4 && !std::strcmp(argv[1], "shot")) {
        Display* d = XOpenDisplay(nullptr);
        if (!d) {
            std::fprintf(stderr, "cannot open display\n");
            return 1;
        }
        const int r = Shot(d, Window(std::strtoul(argv[2], nullptr, 0)), argv[3]);
        XCloseDisplay(d);
        return r;
    }
    if (argc == 2 && !std::strcmp(argv[1], "watch")) {
        Display* d = XOpenDisplay(nullptr);
        if (!d) {
            std::fprintf(stderr, "cannot open display\n");
            return 1;
        }
        const int r = Watch(d);
        XCloseDisplay(d);
        return r;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: xwincheck grab|png|delete|reconnect ARG, or same A B\n");
        return 2;
    }
    if (!std::strcmp(argv[1], "png")) return Png(argv[2]);
    if (!std::strcmp(argv[1], "reconnect")) return Reconnect(argv[2]);
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "cannot open display\n");
        return 1;
    }
    Window w = Window(std::strtoul(argv[2], nullptr, 0));
    int r = !std::strcmp(argv[1], "grab")     ? Grab(d, w)
            : !std::strcmp(argv[1], "delete") ? Delete(d, w)
                                              : 2;
    XCloseDisplay(d);
    return r;
}
