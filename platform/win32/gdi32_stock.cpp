// gdi32: the stock objects. Nothing is drawn through GDI; a brush only names its colour, which
// the window side reads back when it fills a client area.
#include "windows.h"

HGDIOBJ WINAPI GetStockObject(int i) {
    static char objects[NULL_BRUSH + 1];
    if (i < WHITE_BRUSH || i > NULL_BRUSH) return nullptr;
    return &objects[i];
}
