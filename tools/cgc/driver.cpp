#include "driver.h"

#include <exception>

#include "check.h"
#include "emit.h"
#include "lower.h"
#include "opt.h"
#include "parser.h"

namespace cgc {

CompileResult compileSource(const std::string& source, const CompileOptions& opt) {
    CompileResult r;
    Diagnostics diag(opt.fileName);
    bool pixel = opt.profile == "dx8ps";
    if (!pixel && opt.profile != "dx8vs") {
        diag.error(0, kErrOption, "unknown profile \"" + opt.profile + "\" (dx8vs or dx8ps)");
        r.listing = diag.text();
        return r;
    }
    try {
        PreprocessOptions po;
        po.fileName = opt.fileName;
        po.defines = opt.defines;
        po.readFile = opt.readFile;
        PreprocessResult pre = preprocess(source, po, diag);
        // Later messages name the file and line each preprocessed line came from.
        diag.setOrigins(pre.files, pre.lines);
        std::vector<Token> toks;
        if (!diag.failed()) toks = tokenize(pre.text, diag);
        std::unique_ptr<Program> prog;
        if (!diag.failed()) prog = parse(toks, diag);
        if (!diag.failed()) check(*prog, diag, opt.entry);
        if (!diag.failed()) bindVaryings(*prog, diag, opt.entry, pixel);
        LowerOptions lo;
        lo.pixel = pixel;
        lo.entry = opt.entry;
        if (!diag.failed() && lower(*prog, lo, r.ir, diag)) {
            optimize(r.ir);
            bool ok = pixel ? generatePs(r.ir, r.code, diag) : generateVs(r.ir, r.code, diag);
            if (ok && !diag.failed()) {
                r.object = emitObject(r.ir, r.code, opt.profile);
                r.ok = true;
            }
        }
    } catch (const std::exception& e) {
        // A checked access that failed is a fault of the compiler; the
        // source still gets a listing and no object, never a crash.
        diag.error(0, kErrInternal, std::string("internal compiler error (") + e.what() + ")");
        r.ok = false;
        r.object.clear();
    }
    r.listing = diag.text();
    return r;
}

} // namespace cgc
