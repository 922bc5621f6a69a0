// cgc: the Cg compiler the shader runtime runs for every program.
//   cgc SOURCE -profile dx8vs|dx8ps [-entry NAME] [-D NAME[=VALUE]]... [-o OBJECT]
//       [-l LISTING] [-q] [-h]
// Exit code 0 exactly when the program compiled.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"

namespace {

const char* kUsage =
    "usage: cgc SOURCE -profile dx8vs|dx8ps [-entry NAME] [-D NAME[=VALUE]]... [-o OBJECT]\n"
    "           [-l LISTING] [-q]\n"
    "  -profile P  dx8vs (vs.1.1) or dx8ps (ps.1.1)\n"
    "  -entry N    entry function, default main\n"
    "  -D N[=V]    define macro N as V (as 1 without a value) before the source; also -DN[=V]\n"
    "  -o FILE     object output (assembly with binding comments), default standard output\n"
    "  -l FILE     listing (messages), default standard error\n"
    "  -q          no summary line in the listing\n"
    "  -h          this text\n";

// Binary mode keeps line endings as they are in the text, and an existing file is emptied first.
// Returns false when the file cannot be opened or the text cannot be written in full.
bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << text;
    // Closing flushes what is still buffered, so a late failure such as a full disk sets the
    // stream's fail state before the return tests it.
    f.close();
    return static_cast<bool>(f);
}

} // namespace

int main(int argc, char** argv) {
    std::string source, object, listing, entry = "main", profile;
    std::vector<std::string> defines;
    bool quiet = false, help = false, haveListing = false, haveObject = false;
    // Option errors collect here while parsing goes on, so one run reports all of them.
    cgc::Diagnostics opts("cgc");
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the option as its value, even one that starts with a dash. It
        // advances the loop's own index, so the loop does not read that argument again; at the end
        // of the line it reports an error and leaves the target and flag unchanged.
        auto value = [&](std::string& into, bool* flag) {
            if (i + 1 >= argc) {
                opts.error(0, cgc::kErrOption, "option " + a + " needs a value");
                return;
            }
            into = argv[++i];
            if (flag) *flag = true;
        };
        if (a == "-o")
            value(object, &haveObject);
        else if (a == "-l")
            value(listing, &haveListing);
        else if (a == "-entry")
            value(entry, nullptr);
        else if (a == "-profile")
            value(profile, nullptr);
        else if (a == "-D") {
            std::string d;
            // Stays false when the value is missing, so no empty macro definition is added.
            bool given = false;
            value(d, &given);
            if (given) defines.push_back(d);
        } else if (a.size() > 2 && a.compare(0, 2, "-D") == 0)
            defines.push_back(a.substr(2));
        else if (a == "-q")
            quiet = true;
        else if (a == "-h" || a == "-help" || a == "--help")
            help = true;
        else if (!a.empty() && a[0] == '-')
            opts.error(0, cgc::kErrOption, "unknown option \"" + a + "\"");
        else if (source.empty())
            source = a;
        else
            opts.error(0, cgc::kErrOption, "more than one source file (\"" + a + "\")");
    }
    // Comes before the checks for a source and a profile, so -h works alone, but a bad option
    // still wins over it.
    if (help && !opts.failed()) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (source.empty()) opts.error(0, cgc::kErrOption, "no source file given");
    if (profile.empty())
        opts.error(0, cgc::kErrOption, "no profile given (-profile dx8vs or -profile dx8ps)");
    else if (profile != "dx8vs" && profile != "dx8ps")
        opts.error(0, cgc::kErrOption, "unknown profile \"" + profile + "\" (dx8vs or dx8ps)");

    std::string text = opts.text();
    bool ok = !opts.failed();
    std::string objectText;
    if (ok) {
        std::ifstream in(source, std::ios::binary);
        std::stringstream ss;
        if (in) ss << in.rdbuf();
        // Tests only the opening: copying an empty file sets the fail bit on ss, not on in, so an
        // empty source still goes to the compiler.
        if (!in) {
            cgc::Diagnostics d(source);
            d.error(0, cgc::kErrFile, "cannot open the source file");
            text += d.text();
            ok = false;
        } else {
            cgc::CompileOptions co;
            co.fileName = source;
            co.profile = profile;
            co.entry = entry;
            co.defines = defines;
            cgc::CompileResult r = cgc::compileSource(ss.str(), co);
            text += r.listing;
            ok = r.ok;
            objectText = r.object;
        }
    }
    if (!quiet) text += ok ? "compiled without errors\n" : "compile failed\n";
    // A failed compile writes no object, so an object file from an earlier run stays as it was.
    if (ok) {
        if (haveObject) {
            if (!writeFile(object, objectText)) {
                text += "cgc(0) : error C0002: cannot write the object file \"" + object + "\"\n";
                ok = false;
            }
        } else {
            std::fputs(objectText.c_str(), stdout);
        }
    }
    // A listing that cannot be written goes to standard error instead, so its messages survive,
    // and the exit code is 1 even if the program compiled and its object was written.
    if (haveListing) {
        if (!writeFile(listing, text)) {
            std::fputs(text.c_str(), stderr);
            return 1;
        }
    } else {
        std::fputs(text.c_str(), stderr);
    }
    return ok ? 0 : 1;
}
