// user32: SDL keys as Win32 virtual-key codes and set-1 scan codes.
#include "user32_internal.h"

namespace bw::user32 {

// Turns an SDL key into the two numbers a Win32 key message carries: the virtual-key code for
// wParam and the set-1 scan code for lParam. The first follows mainly the character the layout
// gives the key, the second its physical position. TranslateSdlEvent asks for the virtual key
// first and drops the event when it is 0, then asks for the scan code, where 0 only leaves that
// field empty. Neither lookup keeps state.
int VirtualKeyFromSdl(SDL_Keycode key, SDL_Scancode scancode) {
    // Letters and digits follow the layout (the keycode), as Win32's virtual keys do.
    if (key >= SDLK_a && key <= SDLK_z) return int('A' + (key - SDLK_a));
    // Digit virtual keys equal their ASCII codes, so SDLK_7 gives 0x37.
    if (key >= SDLK_0 && key <= SDLK_9) return int('0' + (key - SDLK_0));
    if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + int(key - SDLK_F1);
    // SDL's codes for F13 to F24 do not follow on from F12, while Win32's run unbroken, hence the
    // second range: F13 gives VK_F1 + 12 = 0x7C.
    if (key >= SDLK_F13 && key <= SDLK_F24) return VK_F1 + 12 + int(key - SDLK_F13);
    // SDL places keypad 0 after keypad 9, so it cannot join this range and has its own case below.
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return VK_NUMPAD0 + 1 + int(key - SDLK_KP_1);
    switch (key) {
    case SDLK_SPACE:
        return VK_SPACE;
    case SDLK_RETURN:
        return VK_RETURN;
    case SDLK_KP_ENTER:
        return VK_RETURN;
    case SDLK_ESCAPE:
        return VK_ESCAPE;
    case SDLK_BACKSPACE:
        return VK_BACK;
    case SDLK_TAB:
        return VK_TAB;
    // Both sides give the generic code, so left and right share one keyDown entry, the one
    // MouseKeyState and TranslateMessage read.
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
        return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
        return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT:
        return VK_MENU;
    case SDLK_LGUI:
        return VK_LWIN;
    case SDLK_RGUI:
        return VK_RWIN;
    case SDLK_APPLICATION:
        return VK_APPS;
    case SDLK_PAUSE:
        return VK_PAUSE;
    case SDLK_CAPSLOCK:
        return VK_CAPITAL;
    case SDLK_NUMLOCKCLEAR:
        return VK_NUMLOCK;
    case SDLK_SCROLLLOCK:
        return VK_SCROLL;
    case SDLK_PRINTSCREEN:
        return VK_SNAPSHOT;
    case SDLK_PAGEUP:
        return VK_PRIOR;
    case SDLK_PAGEDOWN:
        return VK_NEXT;
    case SDLK_END:
        return VK_END;
    case SDLK_HOME:
        return VK_HOME;
    case SDLK_LEFT:
        return VK_LEFT;
    case SDLK_UP:
        return VK_UP;
    case SDLK_RIGHT:
        return VK_RIGHT;
    case SDLK_DOWN:
        return VK_DOWN;
    case SDLK_INSERT:
        return VK_INSERT;
    case SDLK_DELETE:
        return VK_DELETE;
    case SDLK_KP_0:
        return VK_NUMPAD0;
    case SDLK_KP_MULTIPLY:
        return VK_MULTIPLY;
    case SDLK_KP_PLUS:
        return VK_ADD;
    case SDLK_KP_MINUS:
        return VK_SUBTRACT;
    case SDLK_KP_PERIOD:
        return VK_DECIMAL;
    case SDLK_KP_DIVIDE:
        return VK_DIVIDE;
    case SDLK_SEMICOLON:
        return VK_OEM_1;
    case SDLK_EQUALS:
        return VK_OEM_PLUS;
    case SDLK_PLUS:
        return VK_OEM_PLUS;
    case SDLK_COMMA:
        return VK_OEM_COMMA;
    case SDLK_MINUS:
        return VK_OEM_MINUS;
    case SDLK_PERIOD:
        return VK_OEM_PERIOD;
    case SDLK_SLASH:
        return VK_OEM_2;
    case SDLK_BACKQUOTE:
        return VK_OEM_3;
    case SDLK_LEFTBRACKET:
        return VK_OEM_4;
    case SDLK_BACKSLASH:
        return VK_OEM_5;
    case SDLK_RIGHTBRACKET:
        return VK_OEM_6;
    case SDLK_QUOTE:
        return VK_OEM_7;
    default:
        break;
    }
    // Keys of a layout SDL reports by their character (non-US punctuation): fall back to the
    // physical position on the US layout.
    if (scancode == SDL_SCANCODE_NONUSBACKSLASH) return VK_OEM_102;
    // Returning 0 makes TranslateSdlEvent drop the event before it indexes keyDown.
    return 0;
}

// Looks up the low scan codes in a table and the rest in a switch. Extended keys carry 0x100 on
// top of the byte code: Right gives 0x14D, which becomes scan code 0x4D with bit 24 of lparam set.
int ScanCodeFromSdl(SDL_Scancode sc) {
    // SDL's scan codes are USB HID usages; Win32 reports the PC/AT set-1 codes.
    static const unsigned char kMain[] = {
        0,    0,    0,    0,    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24,
        0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D,
        0x15, 0x2C, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x1C, 0x01,
        0x0E, 0x0F, 0x39, 0x0C, 0x0D, 0x1A, 0x1B, 0x2B, 0x2B, 0x27, 0x28, 0x29, 0x33, 0x34,
        0x35, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58};
    // The table's 70 entries cover SDL scan codes 0 to 69; Print Screen, 70, is the first that
    // needs the switch. An entry must stay at the index of its SDL code.
    if (sc >= 0 && size_t(sc) < sizeof kMain) return kMain[sc];
    switch (sc) {
    case SDL_SCANCODE_PRINTSCREEN:
        return 0x137;
    case SDL_SCANCODE_SCROLLLOCK:
        return 0x46;
    case SDL_SCANCODE_PAUSE:
        return 0x45;
    case SDL_SCANCODE_INSERT:
        return 0x152;
    case SDL_SCANCODE_HOME:
        return 0x147;
    case SDL_SCANCODE_PAGEUP:
        return 0x149;
    case SDL_SCANCODE_DELETE:
        return 0x153;
    case SDL_SCANCODE_END:
        return 0x14F;
    case SDL_SCANCODE_PAGEDOWN:
        return 0x151;
    case SDL_SCANCODE_RIGHT:
        return 0x14D;
    case SDL_SCANCODE_LEFT:
        return 0x14B;
    case SDL_SCANCODE_DOWN:
        return 0x150;
    case SDL_SCANCODE_UP:
        return 0x148;
    case SDL_SCANCODE_NUMLOCKCLEAR:
        return 0x45;
    case SDL_SCANCODE_KP_DIVIDE:
        return 0x135;
    case SDL_SCANCODE_KP_MULTIPLY:
        return 0x37;
    case SDL_SCANCODE_KP_MINUS:
        return 0x4A;
    case SDL_SCANCODE_KP_PLUS:
        return 0x4E;
    // Same virtual key as the main Enter, so the scan code's extended bit is what sets the two
    // apart in a message.
    case SDL_SCANCODE_KP_ENTER:
        return 0x11C;
    // Keypad digits share their low byte with the navigation keys but lack bit 8: keypad 1 is
    // 0x4F, End is 0x14F.
    case SDL_SCANCODE_KP_1:
        return 0x4F;
    case SDL_SCANCODE_KP_2:
        return 0x50;
    case SDL_SCANCODE_KP_3:
        return 0x51;
    case SDL_SCANCODE_KP_4:
        return 0x4B;
    case SDL_SCANCODE_KP_5:
        return 0x4C;
    case SDL_SCANCODE_KP_6:
        return 0x4D;
    case SDL_SCANCODE_KP_7:
        return 0x47;
    case SDL_SCANCODE_KP_8:
        return 0x48;
    case SDL_SCANCODE_KP_9:
        return 0x49;
    case SDL_SCANCODE_KP_0:
        return 0x52;
    case SDL_SCANCODE_KP_PERIOD:
        return 0x53;
    case SDL_SCANCODE_NONUSBACKSLASH:
        return 0x56;
    case SDL_SCANCODE_APPLICATION:
        return 0x15D;
    case SDL_SCANCODE_LCTRL:
        return 0x1D;
    case SDL_SCANCODE_LSHIFT:
        return 0x2A;
    case SDL_SCANCODE_LALT:
        return 0x38;
    case SDL_SCANCODE_LGUI:
        return 0x15B;
    case SDL_SCANCODE_RCTRL:
        return 0x11D;
    // Right Shift has a byte code of its own, so unlike right Ctrl and right Alt it needs no
    // 0x100.
    case SDL_SCANCODE_RSHIFT:
        return 0x36;
    case SDL_SCANCODE_RALT:
        return 0x138;
    case SDL_SCANCODE_RGUI:
        return 0x15C;
    default:
        return 0;
    }
}

} // namespace bw::user32
