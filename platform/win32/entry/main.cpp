// The process entry: reads the automation options, then runs the program's WinMain as Windows
// would, with the instance handle of the executable.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../automation.h"
#include "windows.h"

namespace {

// exit() from inside the program (a shader that cannot be loaded ends it with 1) still reports
// the statistics and the captures that never happened.
void FinishAtExit() {
    bw::automation::Finish(0);
}

} // namespace

int main(int argc, char** argv) {
    bw::automation::Options options;
    std::string error;
    if (!bw::automation::ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "brandwake: %s\n%s", error.c_str(), bw::automation::Usage());
        return 2;
    }
    if (options.help) {
        std::fputs(bw::automation::Usage(), stdout);
        return 0;
    }
    bw::automation::Install(options);
    if (options.headless) bw::automation::KeepChildrenOffTheDisplay();
    std::atexit(FinishAtExit);

    char commandLine[] = "";
    int result = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOWNORMAL);
    return bw::automation::Finish(result);
}
