// The six programs of the effect: they compile, their output assembles, the
// runtime's bindings reader finds the parameters the effect looks up, and
// each is no longer than a hand-written version. Also the command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "assemble.h"
#include "driver.h"

#ifdef BW_HAVE_RUNTIME
#include "cgiCompilerBindings.h"
#endif

namespace {

// A file that cannot be opened yields an empty string and no error, so callers treat empty as
// missing, and a check for an empty result passes for an absent file as well as an empty one.
// Binary mode keeps line ends as written, which the searches for "\n" rely on.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Instruction slots of an assembly text; m4x4 and friends count as what they expand to.
int slots(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        // Blank lines, comments and the version line take no slot. A line starting with '+' is
        // paired with the instruction before it and shares its slot, so "mul r0, t0, t1" followed
        // by "+mov r0.a, t0" counts as 1. The tests look at column zero, so the text must not be
        // indented.
        if (line.empty() || line.rfind("//", 0) == 0 || line[0] == '+' ||
            line.rfind("vs.", 0) == 0 || line.rfind("ps.", 0) == 0)
            continue;
        if (line.rfind("m4x4", 0) == 0)
            n += 4;
        else if (line.rfind("m4x3", 0) == 0 || line.rfind("m3x4", 0) == 0)
            n += line[3] == '3' ? 3 : 4;
        else
            ++n;
    }
    return n;
}

struct Expected {
    const char* name;
    int valueType; // runtime value type: 23 float4, 39 float4x4, 41 sampler2D
    // An attribute is its number plus 8: IN.position at 8 is attribute 0 and IN.texcoord0 at 16 is
    // attribute 8. For 24 only the register bank is named, so several uniforms of one program
    // share it.
    int resource;  // 0..7 texunit, 8.. ATTR, 24 c
};

struct ProgramCase {
    const char* file;
    const char* profile;
    std::vector<Expected> params;
};

// Each name serves as the stem of both the .cg source and the hand-written .asm. The parameter
// lists are what must be found; a binding that is not listed does not fail the test.
const ProgramCase kPrograms[] = {
    {"vs",
     "dx8vs",
     {{"worldviewproj_matrix", 39, 24}, {"IN.position", 23, 8}, {"IN.texcoord0", 21, 16}}},
    {"ps", "dx8ps", {{"tex0", 41, 0}, {"tex1", 41, 1}}},
    {"CollisionV",
     "dx8vs",
     {{"trans", 23, 24},
      {"velocity", 23, 24},
      {"viewproj_matrix", 39, 24},
      {"color", 23, 24},
      {"IN.position", 23, 8}}},
    {"BurnV", "dx8vs", {{"IN.position", 23, 8}, {"IN.texcoord0", 21, 16}}},
    {"BurnP", "dx8ps", {{"tex0", 41, 0}, {"tex1", 41, 1}, {"tex2", 41, 2}}},
    {"BlackV", "dx8vs", {{"IN.position", 23, 8}, {"IN.texcoord0", 21, 16}}},
};

TEST(CgcPrograms, CompileAssembleAndStayMinimal) {
    for (const ProgramCase& pc : kPrograms) {
        SCOPED_TRACE(pc.file);
        std::string src = readFile(std::string(BW_DATA_DIR) + "/" + pc.file + ".cg");
        // An ASSERT leaves the whole test, so programs later in the table are not checked once one
        // fails here.
        ASSERT_FALSE(src.empty());
        cgc::CompileOptions o;
        o.fileName = std::string(pc.file) + ".cg";
        o.profile = pc.profile;
        cgc::CompileResult r = cgc::compileSource(src, o);
        ASSERT_TRUE(r.ok) << r.listing;
        // A successful compile must also be silent: a warning in the listing fails the test.
        EXPECT_EQ(r.listing, "");
        EXPECT_EQ(assembleErrors(r.object), "") << r.object;
        std::string minimal = readFile(std::string(BW_MINIMAL_DIR) + "/" + pc.file + ".asm");
        ASSERT_FALSE(minimal.empty());
        // The hand-written count is an upper bound, so shorter output passes.
        EXPECT_LE(slots(r.object), slots(minimal)) << r.object;
    }
}

#ifdef BW_HAVE_RUNTIME
TEST(CgcPrograms, BindingsReaderFindsTheEffectsParameters) {
    for (const ProgramCase& pc : kPrograms) {
        SCOPED_TRACE(pc.file);
        std::string src = readFile(std::string(BW_DATA_DIR) + "/" + pc.file + ".cg");
        cgc::CompileOptions o;
        o.profile = pc.profile;
        cgc::CompileResult r = cgc::compileSource(src, o);
        ASSERT_TRUE(r.ok) << r.listing;
        int profile = std::string(pc.profile) == "dx8vs" ? 5 : 6;
        cgiBindings* b = cgiParseBindingsText(r.object.c_str(), profile);
        ASSERT_NE(b, nullptr);
        EXPECT_STREQ(b->ProfileText, pc.profile);
        EXPECT_STREQ(b->ProgramName, "main");
        for (const Expected& e : pc.params) {
            const cgiBinding* found = nullptr;
            // The walk does not stop at a match, so if a name occurs twice the last binding is the
            // one checked.
            for (const cgiBinding* x = b->Bindings; x; x = x->Next)
                if (std::string(x->Name) == e.name) found = x;
            ASSERT_NE(found, nullptr) << e.name << "\n" << r.object;
            EXPECT_FALSE(found->Skip) << e.name;
            EXPECT_EQ(found->ValueType, e.valueType) << e.name;
            EXPECT_EQ(found->Resource, e.resource) << e.name;
        }
        // Every literal the code reads is loaded by the runtime.
        int consts = 0;
        for (const cgiConstant* c = b->Constants; c; c = c->Next) {
            EXPECT_EQ(c->Resource, 24);
            EXPECT_EQ(c->Count, 4);
            ++consts;
        }
        // Equal counts catch a literal missing from the bindings as well as a surplus one.
        EXPECT_EQ(consts, static_cast<int>(r.code.consts.size()));
        cgiFreeBindings(b);
    }
}
#endif

// The command line as the runtime uses it: files named on it, exit code.
class CgcCommandLine : public ::testing::Test {
  protected:
    // Output left by an earlier run is deleted first, so a test cannot pass on a stale object or
    // listing.
    void SetUp() override {
        // One set of files per test, so that tests may run side by side.
        dir_ = ::testing::TempDir();
        std::string base =
            dir_ + "cgc_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        src_ = base + ".cg";
        obj_ = base + ".obj";
        lst_ = base + ".lst";
        std::remove(obj_.c_str());
        std::remove(lst_.c_str());
    }
    void TearDown() override {
        for (const std::string& f : {src_, obj_, lst_})
            std::remove(f.c_str());
    }
    // Writes the source, runs the compiler on it and returns its exit code. The temporary stream
    // is closed at the end of its statement, so the text is on disk before the compiler starts.
    // args is appended unquoted and may hold several options.
    int run(const std::string& source, const std::string& args) {
        std::ofstream(src_) << source;
        std::string cmd = std::string("\"") + BW_CGC_EXE + "\" \"" + src_ + "\" -o " + obj_ +
                          " -l " + lst_ + " " + args;
        int st = std::system(cmd.c_str());
        // A process that did not exit normally gives -1, which matches neither the 0 nor the 1 the
        // tests expect.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::string dir_, src_, obj_, lst_;
};

TEST_F(CgcCommandLine, SuccessWritesObjectAndExitsZero) {
    EXPECT_EQ(run("float4 main(float4 p : POSITION) : POSITION { return p; }", "-q -profile dx8vs"),
              0);
    std::string obj = readFile(obj_);
    EXPECT_NE(obj.find("//profile dx8vs\n"), std::string::npos);
    // Searching for both lines as one string requires the move to follow the version line
    // directly.
    EXPECT_NE(obj.find("vs.1.1\nmov oPos, v0\n"), std::string::npos);
    EXPECT_EQ(readFile(lst_), "");
}

TEST_F(CgcCommandLine, EntryOptionPicksTheFunction) {
    EXPECT_EQ(
        run("float4 f(float4 c : COLOR0) : COLOR { return c; }", "-entry f -q -profile dx8ps"), 0);
    EXPECT_NE(readFile(obj_).find("//program f\n"), std::string::npos);
}

TEST_F(CgcCommandLine, FailureExitsOneWithListingAndNoObject) {
    // Recreates the object that SetUp removed, so the failing compile meets an existing output
    // file.
    std::ofstream(obj_) << "";
    EXPECT_EQ(
        run("float4 main(float4 p : POSITION) : POSITION { return p + ; }", "-q -profile dx8vs"),
        1);
    EXPECT_EQ(readFile(obj_), "");
    // The search starts at the extension because the path before it depends on the temporary
    // directory; the source is a single line, hence (1).
    EXPECT_NE(readFile(lst_).find(".cg(1) : error C1001: syntax error"), std::string::npos);
}

TEST_F(CgcCommandLine, UnknownOptionIsAnErrorInTheListing) {
    // The source itself is valid, so the exit code of 1 comes from the option alone.
    EXPECT_EQ(
        run("float4 main(float4 p : POSITION) : POSITION { return p; }", "-q -profile dx8vs -fast"),
        1);
    EXPECT_NE(readFile(lst_).find("error C0001: unknown option \"-fast\""), std::string::npos);
    EXPECT_EQ(readFile(obj_), "");
}

TEST_F(CgcCommandLine, HelpPrintsUsageAndExitsZero) {
    // TearDown does not know this extra file, so the test removes it itself; the checks before
    // that are EXPECTs, which do not return early.
    std::string out = obj_ + ".help";
    std::string cmd = std::string("\"") + BW_CGC_EXE + "\" -h > " + out;
    int st = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_NE(readFile(out).find("-profile"), std::string::npos);
    std::remove(out.c_str());
}

TEST_F(CgcCommandLine, MissingSourceFileIsAnError) {
    // The command is built by hand because run() would create the source file. The listing must be
    // written even though no source could be read.
    std::string cmd = std::string("\"") + BW_CGC_EXE + "\" \"" + dir_ + "no_such.cg\" -o " + obj_ +
                      " -l " + lst_ + " -q -profile dx8ps";
    int st = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_NE(readFile(lst_).find("cannot open the source file"), std::string::npos);
}

} // namespace
