// The unit tests compile with the stand-in compiler and show nothing on a display: both are
// settled before main, before the runtime first reads its compiler path.
#include <cstdlib>

namespace {

const bool kEnvironment = [] {
    setenv("CG_COMPILER_EXE", BW_FAKE_CGC, 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return true;
}();

} // namespace
