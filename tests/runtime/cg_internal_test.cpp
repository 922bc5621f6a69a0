// Records and lists, the resource and value-type tables, bindings into parameters, and the
// compile pipeline against the fake compiler.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cg_internal.h"
#include "cgiCompilerBindings.h"
#include "fake_compiler.h"

namespace {

// ---- Resources, value types, profiles -----------------------------------------------------

TEST(ResourceTables, ResolveByProfileAndConnectorKind) {
    struct Case {
        const char* name;
        int kind;
        int profile;
        int resource;
    };
    // The same name can lead to different numbers. Under profile 5 POSITION gives 41 for kind 0, 8
    // for kind 1 and 33 for kind 2, and under profile 4 kind 1 gives 41. A texture unit keeps its
    // number whatever the kind or profile. 53 is the answer when nothing matches: a null name, an
    // unlisted one, the wrong case ("position"), or a name the profile lacks, such as COLOR2 under
    // 5.
    const Case cases[] = {
        {"POSITION", 1, 5, 8},   {"POSITION", 2, 5, 33},  {"POSITION", 1, 4, 41},
        {"POSITION", 0, 5, 41},  {"FOG", 2, 5, 10},       {"COLOR2", 2, 6, 37},
        {"COLOR2", 2, 5, 53},    {"texunit 3", 0, 5, 3},  {"texunit 3", 1, 6, 3},
        {"texunit 3", 2, 0, 3},  {"ATTR0", 1, 5, 8},      {"c", 2, 6, 24},
        {"TANGENT", 1, 5, 22},   {"TEXCOORD6", 1, 5, 22}, {"BINORMAL0", 1, 2, 23},
        {"TEXCOORD0", 2, 5, 25}, {"TEXCOORD0", 1, 6, 25}, {"TEXCOORD0", 0, 6, 45},
        {"COLOR", 1, 4, 34},     {"COLOR", 2, 4, 34},     {"position", 1, 5, 53},
        {"NOSUCH", 0, 5, 53},    {nullptr, 1, 5, 53},     {"COL", 0, 1, 36},
    };
    // A null name is a valid input here, so the failure text substitutes "(null)" for it.
    for (const Case& c : cases)
        EXPECT_EQ(cgiResolveResource(c.name, c.kind, c.profile), c.resource)
            << (c.name ? c.name : "(null)") << " kind " << c.kind << " profile " << c.profile;
}

TEST(ResourceTables, KindFollowsTheResourceNumber) {
    struct Case {
        int resource;
        cgParamKind kind;
    };
    // The rows sit on the edges of the ranges: 0 to 7 are texture units, 8 to 23 and 25 to 52 are
    // varying, and 24 stands alone between them as uniform. 53 and numbers outside the table, on
    // either side, also count as uniform.
    const Case cases[] = {{0, cgTexUnitParam},  {7, cgTexUnitParam},  {8, cgVaryingParam},
                          {23, cgVaryingParam}, {24, cgUniformParam}, {25, cgVaryingParam},
                          {52, cgVaryingParam}, {53, cgUniformParam}, {-1, cgUniformParam},
                          {99, cgUniformParam}};
    for (const Case& c : cases)
        EXPECT_EQ(cgiResourceKind(c.resource), c.kind) << c.resource;
}

TEST(ResourceTables, ResourceNames) {
    // The second argument shows up only in the name of resource 24. Resource 0 with index 9 is
    // still "texunit 0".
    EXPECT_STREQ(cgiResourceName(24, 4), "c[4]");
    EXPECT_STREQ(cgiResourceName(53, 0), "UNDEFINED");
    // Numbers below and above the table share the name of 53, so a caller never gets a null
    // pointer for these.
    EXPECT_STREQ(cgiResourceName(-3, 0), "UNDEFINED");
    EXPECT_STREQ(cgiResourceName(54, 0), "UNDEFINED");
    EXPECT_STREQ(cgiResourceName(0, 9), "texunit 0");
    EXPECT_STREQ(cgiResourceName(36, 0), "COL");
    EXPECT_STREQ(cgiResourceName(52, 0), "TEXCOORD7");
    // Every name but the formatted constant-register one resolves back to its own number.
    for (int resource = 0; resource < 53; resource++) {
        // Kind 0 is passed on the way back because kinds 1 and 2 can send a name elsewhere: under
        // profile 5 POSITION is 41 with kind 0, but 8 and 33 with the other two.
        if (resource != cgConstantResource) {
            EXPECT_EQ(cgiResolveResource(cgiResourceName(resource, 0), 0, 5), resource);
        }
    }
}

// Two spellings belong to each number: the word used in source and binding text ("half2x3") and
// the enumerator's name ("cgHalf2x3ValueType"). Named types run from 0 to 44.
TEST(ValueTypes, WordsAndNames) {
    EXPECT_EQ(cgiValueTypeFromName("float4x4"), 39);
    EXPECT_STREQ(cgiValueTypeEnumName(39), "cgFloat4x4ValueType");
    // 45 is one past the last named type and doubles as the answer for an unknown word. Asking for
    // the name of 45 therefore gives null, which callers must expect after a failed lookup.
    EXPECT_EQ(cgiValueTypeFromName("texobj2D"), 45);
    EXPECT_EQ(cgiValueTypeFromName("half2x3"), 10);
    EXPECT_STREQ(cgiValueTypeEnumName(10), "cgHalf2x3ValueType");
    EXPECT_STREQ(cgiValueTypeEnumName(43), "cgSamplerRECTValueType");
    EXPECT_STREQ(cgiValueTypeEnumName(20), "cgFloatValueType");
    EXPECT_EQ(cgiValueTypeName(45), nullptr);
    EXPECT_EQ(cgiValueTypeName(-1), nullptr);
    EXPECT_EQ(cgiValueTypeEnumName(45), nullptr);
    for (int type = 0; type < 45; type++)
        EXPECT_EQ(cgiValueTypeFromName(cgiValueTypeName(type)), type);
}

TEST(ValueTypes, SetParamType) {
    cgParam* param = cgiNewParam();
    EXPECT_EQ(cgiSetParamType(param, "float3", 2), cgErrNone);
    EXPECT_EQ(param->ValueType, cgFloat3ValueType);
    EXPECT_EQ(param->ArraySize, 2);
    // A failed call does not leave the record alone: the float3 set just before is overwritten
    // with the unknown type, so the return value is not the only trace of the error.
    EXPECT_EQ(cgiSetParamType(param, "vector", 1), cgErrValueType);
    EXPECT_EQ(param->ValueType, cgUnknownValueType);
    // The record never got a name, so it is freed directly; cgiReleaseParam would stop the program
    // on it.
    cgiFree(param);
}

TEST(Profiles, WordsAndClasses) {
    // The position in this array is the profile number, which is what the bare numbers in the
    // tests below refer to: 5 is dx8vs and 6 is dx8ps.
    const char* words[] = {"vp20", "fp20", "vp30", "fp30", "arbvp1", "dx8vs", "dx8ps"};
    for (int profile = 0; profile < 7; profile++)
        EXPECT_EQ(cgiProfileFromName(words[profile]), profile);
    // An unknown word gives 8, not 7, although 7 is the first number after the listed profiles.
    // Matching is case-sensitive, so "DX8VS" is unknown as well.
    EXPECT_EQ(cgiProfileFromName(""), 8);
    EXPECT_EQ(cgiProfileFromName("DX8VS"), 8);
    // Indexed by profile number like the words above: fp20, fp30 and dx8ps are the fragment
    // profiles.
    const bool fragment[] = {false, true, false, true, false, false, true};
    for (int profile = 0; profile < 7; profile++)
        EXPECT_EQ(cgiProfileIsFragment(profile), fragment[profile]) << profile;
}

TEST(ProfilesDeathTest, UnknownProfilesAreFatal) {
    // 7 is the first number past the known profiles. The pattern holds the asserted expression as
    // it is printed, a string compared with NULL, which is why a quote stands in the middle of it.
    EXPECT_DEATH(cgiProfileIsFragment(7), "Shouldn't be here!\" == NULL\" failed : file "
                                          "\"runtime/common/cg_internal\"");
    // 8 is what cgiProfileFromName returns for an unknown word, so passing that result on
    // unchecked ends the program here.
    EXPECT_DEATH(cgiProfileOption(8), "Should not be here!\" == NULL\"");
}

// ---- Parameter lists ----------------------------------------------------------------------

cgParam* NamedParam(const char* name, cgParamKind kind) {
    cgParam* param = cgiNewParam();
    // The record gets a copy of its own instead of a pointer to the caller's literal. A name is
    // required before the record can be released, since cgiReleaseParam asserts that it is not
    // null.
    param->Name = cgiStrDup(name);
    param->Kind = kind;
    return param;
}

// Walks forward from Head only, so a broken Prev or Tail would go unseen; the list tests check
// those links separately. Every record in the list needs a name, because a null one cannot become
// a std::string.
std::vector<std::string> Names(const cgParamList* list) {
    std::vector<std::string> names;
    for (cgParamNode* node = list->Head; node; node = node->Next)
        names.push_back(node->Param->Name);
    return names;
}

// Adding a parameter whose name is already in the list swaps it into the existing node's place.
// Records are reference counted, with one reference per list that holds them.
TEST(ParamList, AReplacementKeepsItsPlaceAndReleasesTheOld) {
    cgParamList* list = cgiNewParamList();
    cgiAddParam(list, NamedParam("a", cgUniformParam));
    cgParam* oldB = NamedParam("b", cgUniformParam);
    cgiAddParam(list, oldB);
    cgiAddParam(list, NamedParam("c", cgUniformParam));
    // Held by a second list as well, the old parameter must survive its replacement here.
    cgParamList* other = cgiNewParamList();
    cgiAddParam(other, oldB);
    // One reference for each of the two lists.
    EXPECT_EQ(oldB->RefCount, 2);

    cgParam* newB = NamedParam("b", cgVaryingParam);
    cgiAddParam(list, newB);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b", "c"}));
    // The order of names alone would not show which "b" is in the list, as both have the same
    // name. The pointer does, and the Prev links are checked here because Names follows only Next.
    EXPECT_EQ(list->Head->Next->Param, newB);
    EXPECT_EQ(list->Head->Next->Prev, list->Head);
    EXPECT_EQ(list->Tail->Prev->Param, newB);
    // The first list gave up its reference, 2 down to 1. oldB may still be read at this point
    // because the second list holds the remaining one.
    EXPECT_EQ(oldB->RefCount, 1);
    EXPECT_EQ(cgiFindParam(list, cgAnyParam, "b")->Param, newB);

    // Replacing head and tail moves them too.
    cgiAddParam(list, NamedParam("a", cgUniformParam));
    cgiAddParam(list, NamedParam("c", cgUniformParam));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b", "c"}));
    // Both ends must stay closed and Tail must be the node reached through its neighbour's Next. A
    // Tail left on a replaced node would pass the check of the names but fail this one.
    EXPECT_EQ(list->Head->Prev, nullptr);
    EXPECT_EQ(list->Tail->Next, nullptr);
    EXPECT_EQ(list->Tail->Prev->Next, list->Tail);
    cgiFreeParamList(list);
    // This list holds the last reference to the old "b", so that record lives until here.
    cgiFreeParamList(other);
}

// A lookup must match both name and kind; cgAnyParam drops the condition on the kind. A miss
// returns null in either case.
TEST(ParamList, FindFiltersByKind) {
    cgParamList* list = cgiNewParamList();
    cgiAddParam(list, NamedParam("tex", cgTexUnitParam));
    EXPECT_NE(cgiFindParam(list, cgAnyParam, "tex"), nullptr);
    EXPECT_NE(cgiFindParam(list, cgTexUnitParam, "tex"), nullptr);
    EXPECT_EQ(cgiFindParam(list, cgUniformParam, "tex"), nullptr);
    EXPECT_EQ(cgiFindParam(list, cgAnyParam, "other"), nullptr);
    cgiFreeParamList(list);
}

TEST(ParamListDeathTest, ARecordWithoutNameCannotBeReleased) {
    cgParam* param = cgiNewParam();
    // The death check runs its statement in a child process. In this process the record is
    // untouched, so it still has to be freed, and without cgiReleaseParam as it has no name.
    EXPECT_DEATH(cgiReleaseParam(param), "\"param->Name != NULL\"");
    cgiFree(param);
}

// ---- Bindings into parameters -------------------------------------------------------------

TEST(ReadBindings, VariablesThenConstantsBecomeParameters) {
    cgContextData context{nullptr, nullptr};
    cgProgram* program = cgiNewProgram(&context);
    // The reader is handed only the list. The program's name and profile reach the record through
    // this global, so it must be set before the call.
    ParseProgram = program;
    // The text covers one rule per statement. The variable "unused", with -1 and 0 in its last two
    // fields, yields no parameter, while the other three end in 1 and are kept. Of the three
    // constants, two name register 4, so they end up as one parameter.
    cgiReadBindings(program->ParamList,
                    "//profile dx8vs\n"
                    "//program main\n"
                    "//var float4x4 mvp :  : c[0], 4 : 1 : 1\n"
                    "//var float4 IN.position : $vin.POSITION : ATTR0 : 0 : 1\n"
                    "//var float4 unused :  : c[9] : -1 : 0\n"
                    "//var sampler2D tex :  : texunit 1 : 2 : 1\n"
                    "//const c[4] = 0 1 0.5 1 7\n"
                    "//const c[5] = 2\n"
                    "//const c[4] = 3\n",
                    cgDX8VSProfile);
    // Cleared so that the global does not go on pointing at a program that is freed at the end of
    // the test.
    ParseProgram = nullptr;
    EXPECT_STREQ(program->Name, "main");
    EXPECT_STREQ(program->ProfileName, "dx8vs");
    EXPECT_EQ(program->Profile, cgDX8VSProfile);
    // A constant has no name in the text, so it gets one from its register: c[4] becomes "$C[4]$".
    // That shared name is what lets the second constant of register 4 take the first one's place,
    // ahead of "$C[5]$", instead of being appended.
    EXPECT_EQ(Names(program->ParamList),
              (std::vector<std::string>{"mvp", "IN.position", "tex", "$C[4]$", "$C[5]$"}));

    cgParamNode* node = program->ParamList->Head;
    EXPECT_EQ(node->Param->Kind, cgUniformParam);
    EXPECT_EQ(node->Param->ValueType, cgFloat4x4ValueType);
    EXPECT_EQ(node->Param->ArraySize, 1);
    // A name without a dot is its own short name; for "IN.position" below it is the part after the
    // dot.
    EXPECT_STREQ(node->Param->ShortName, "mvp");
    node = node->Next;
    // The kinds agree with cgiResourceKind: c[0] is uniform, ATTR0 is varying and texunit 1 is a
    // texture unit.
    EXPECT_EQ(node->Param->Kind, cgVaryingParam);
    EXPECT_EQ(node->Param->Resource, cgAttr0Resource);
    EXPECT_STREQ(node->Param->ShortName, "position");
    node = node->Next;
    EXPECT_EQ(node->Param->Kind, cgTexUnitParam);
    // For texture units the resource number is the unit itself, so "texunit 1" is 1.
    EXPECT_EQ(node->Param->Resource, 1);
    node = node->Next;
    // The later constant of register 4 replaced the earlier in its place.
    EXPECT_EQ(node->Param->Kind, cgLiteralParam);
    EXPECT_EQ(node->Param->ShortName, nullptr);
    EXPECT_EQ(node->Param->ValueType, cgFloat4ValueType);
    EXPECT_EQ(node->Param->Resource, cgConstantResource);
    EXPECT_EQ(node->Param->ResourceIndex, 4);
    // The last statement for register 4 gives a single value, 3. The rest are zero and not 1, 0.5
    // and 1 from the earlier statement, so values are not merged across the two.
    EXPECT_EQ(std::vector<double>(node->Param->Values, node->Param->Values + 4),
              (std::vector<double>{3, 0, 0, 0}));
    cgiFreeProgram(program);
}

TEST(ReadBindings, AConstantKeepsItsFirstFourValues) {
    cgContextData context{nullptr, nullptr};
    cgProgram* program = cgiNewProgram(&context);
    ParseProgram = program;
    // Five values are given and the fifth, 7, is dropped. The test above cannot show this, because
    // there a later constant replaces the same one.
    cgiReadBindings(program->ParamList, "//const c[4] = 0 1 0.5 1 7\n", cgDX8VSProfile);
    ParseProgram = nullptr;
    // Stops the test before the next line follows a null Head.
    ASSERT_NE(program->ParamList->Head, nullptr);
    const cgParam* param = program->ParamList->Head->Param;
    EXPECT_STREQ(param->Name, "$C[4]$");
    EXPECT_EQ(std::vector<double>(param->Values, param->Values + 4),
              (std::vector<double>{0, 1, 0.5, 1}));
    cgiFreeProgram(program);
}

// ---- Compile pipeline ---------------------------------------------------------------------

TEST(CommandLine, FormatsWithAndWithoutEntryAndExtraArguments) {
    // The compiler path is global state. Each of these tests resets it first, since a failed
    // ASSERT in an earlier one would leave before the reset at its end.
    cgiResetCompilerPath();
    strcpy(cgiCompilerPath, "/opt/cg/cgc");
    struct Case {
        const char* entry;
        int profile;
        const char* extra;
        const char* line;
    };
    // The compiler and the source are quoted in every row, the output names only when they need
    // it. A blank follows the profile even when there are no extra arguments, so the expected
    // lines end in one. Profile 1 is the word fp20, yet it is passed to the compiler as dx8ps,
    // just like profile 6.
    const Case cases[] = {
        {nullptr, 5, "", "\"/opt/cg/cgc\" \"/t/s\" -o /t/o -l /t/l -q -profile dx8vs "},
        {"test", 5, "", "\"/opt/cg/cgc\" \"/t/s\" -o /t/o -l /t/l -entry test -q -profile dx8vs "},
        {nullptr, 6, "-DX=1 -O2",
         "\"/opt/cg/cgc\" \"/t/s\" -o /t/o -l /t/l -q -profile dx8ps -DX=1 -O2"},
        {nullptr, 1, "", "\"/opt/cg/cgc\" \"/t/s\" -o /t/o -l /t/l -q -profile dx8ps "},
    };
    char line[2048];
    for (const Case& c : cases) {
        ASSERT_GT(cgiFormatCommand(line, sizeof line, "/t/s", "/t/o", "/t/l", c.entry, c.profile,
                                   c.extra),
                  0);
        EXPECT_STREQ(line, c.line);
    }
    cgiResetCompilerPath();
}

TEST(CommandLine, QuotesNamesThatNeedIt) {
    cgiResetCompilerPath();
    char line[2048];
    ASSERT_GT(
        cgiFormatCommand(line, sizeof line, "my dir/a \"b\".cg", "/t m/o", "/t m/l", "main", 5, ""),
        0);
    // Blanks force quotes around the output names as well, and a quote inside a name is written
    // with a backslash before it.
    EXPECT_STREQ(line, "\"cgc\" \"my dir/a \\\"b\\\".cg\" -o \"/t m/o\" -l \"/t m/l\" -entry main "
                       "-q -profile dx8vs ");
    // Backslashes before a quote are doubled, elsewhere they stay single.
    ASSERT_GT(cgiFormatCommand(line, sizeof line, "a\\b\\", "o", "l", nullptr, 5, ""), 0);
    // The backslash between a and b stays single. The last one would stand before the closing
    // quote and escape it, so it is doubled.
    EXPECT_STREQ(line, "\"cgc\" \"a\\b\\\\\" -o o -l l -q -profile dx8vs ");
    // The full line would be 47 characters, with "cgc" as the compiler, and cannot fit in 40
    // bytes. The result is -1 and not a shortened command.
    EXPECT_EQ(cgiFormatCommand(line, 40, "/t/s", "/t/o", "/t/l", nullptr, 5, ""), -1);
}

// Adds nothing to the fixture; it only gives the tests of cgiCompile a suite name of their own.
class Pipeline : public FakeCompilerTest {};

TEST_F(Pipeline, TextCompileWritesTheSourceAndRunsTheCommandLine) {
    std::string copy = root_ + "/source-copy.cg";
    // The fake compiler takes its orders from the environment. Here it is told to keep a copy of
    // the source it was given, because the temporary original is gone once cgiCompile returns.
    setenv("FAKE_CGC_SOURCE", copy.c_str(), 1);
    setenv("FAKE_CGC_OBJECT", "vs.1.1\n", 1);
    setenv("FAKE_CGC_LISTING", "ok\n", 1);
    char* object = nullptr;
    char* listing = nullptr;
    // The pieces are joined with nothing between them, so the blank at the end of the first is
    // needed.
    const char* sources[] = {"float4 main() : POSITION ", "{ return 0; }\n"};
    EXPECT_EQ(cgiCompile(&object, &listing, sources, 2, false, 5, nullptr, 0, nullptr), 0);
    EXPECT_STREQ(object, "vs.1.1\n");
    EXPECT_STREQ(listing, "ok\n");
    EXPECT_EQ(ReadWholeFile(copy), "float4 main() : POSITION { return 0; }\n");
    std::vector<std::string> args = RecordedArguments();
    // The program itself, the source, -o and -l with a file each, -q, and -profile with its word:
    // 9 in all.
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(args[0], FAKE_CGC_PATH);
    // Searching from position 0 only makes this a test for a prefix. The rest of a temporary name
    // is not fixed.
    EXPECT_EQ(args[1].rfind(temp_ + "/cgt", 0), 0u) << args[1];
    EXPECT_EQ(args[2], "-o");
    EXPECT_EQ(args[3].rfind(temp_ + "/cgt", 0), 0u) << args[3];
    EXPECT_EQ(args[4], "-l");
    EXPECT_EQ(args[5].rfind(temp_ + "/cgt", 0), 0u) << args[5];
    // The object file must not share a name with the source or the listing, or one would overwrite
    // the other.
    EXPECT_NE(args[1], args[3]);
    EXPECT_NE(args[3], args[5]);
    EXPECT_EQ((std::vector<std::string>(args.begin() + 6, args.end())),
              (std::vector<std::string>{"-q", "-profile", "dx8vs"}));
    EXPECT_TRUE(LeftoverTempFiles().empty());
    // Both texts belong to the caller, who releases them with cgiFree.
    cgiFree(object);
    cgiFree(listing);
}

TEST_F(Pipeline, FileCompileWithEntryAndExtraArgumentsPassesThePathQuoted) {
    // The folder name is shell syntax on purpose. A shell would end the command at the semicolon
    // and run the touch, leaving a file named x behind.
    std::string source = root_ + "/shader dir; $(touch x)/p s.cg";
    ASSERT_EQ(mkdir((root_ + "/shader dir; $(touch x)").c_str(), 0700), 0);
    WriteWholeFile(source, "float4 main() : COLOR { return 1; }\n");
    setenv("FAKE_CGC_OBJECT", "ps.1.1\n", 1);
    char* object = nullptr;
    char* listing = nullptr;
    const char* sources[] = {source.c_str()};
    const char* extra[] = {"-DA=1", "-O3"};
    EXPECT_EQ(cgiCompile(&object, &listing, sources, 1, true, 6, "test", 2, extra), 0);
    std::vector<std::string> args = RecordedArguments();
    // The 9 arguments of a plain compile, two more for -entry and its name, and the two extra
    // ones.
    ASSERT_EQ(args.size(), 13u);
    // In a file compile the path itself is handed over, not a temporary copy.
    EXPECT_EQ(args[1], source);
    EXPECT_EQ(
        (std::vector<std::string>(args.begin() + 6, args.end())),
        (std::vector<std::string>{"-entry", "test", "-q", "-profile", "dx8ps", "-DA=1", "-O3"}));
    EXPECT_STREQ(object, "ps.1.1\n");
    // Nothing reached a shell.
    EXPECT_NE(access((root_ + "/x").c_str(), F_OK), 0);
    EXPECT_NE(access("x", F_OK), 0);
    EXPECT_TRUE(LeftoverTempFiles().empty());
    cgiFree(object);
    cgiFree(listing);
}

TEST_F(Pipeline, ATemporaryFolderWithBlanksReachesTheCompilerIntact) {
    std::string spaced = root_ + "/temp with blanks";
    ASSERT_EQ(mkdir(spaced.c_str(), 0700), 0);
    // The folder is taken from TMPDIR, so all three temporary names contain blanks.
    setenv("TMPDIR", spaced.c_str(), 1);
    setenv("FAKE_CGC_OBJECT", "vs.1.1\n", 1);
    setenv("FAKE_CGC_LISTING", "fine\n", 1);
    char* object = nullptr;
    char* listing = nullptr;
    const char* sources[] = {"x"};
    EXPECT_EQ(cgiCompile(&object, &listing, sources, 1, false, 5, nullptr, 0, nullptr), 0);
    EXPECT_STREQ(object, "vs.1.1\n");
    EXPECT_STREQ(listing, "fine\n");
    std::vector<std::string> args = RecordedArguments();
    // Still 9 arguments. Splitting at the two blanks in each of the three paths would make it 15.
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(args[3].rfind(spaced + "/cgt", 0), 0u) << args[3];
    EXPECT_TRUE(FolderEntries(spaced).empty());
    cgiFree(object);
    cgiFree(listing);
}

TEST_F(Pipeline, AFailedRunKeepsTheListingAndNoObject) {
    setenv("FAKE_CGC_EXIT", "1", 1);
    setenv("FAKE_CGC_LISTING", "s.cg(3) : error C0000: syntax error\n", 1);
    // The fake compiler has an object to deliver although it fails. The exit code decides: object
    // must stay null so that no caller loads the output of a failed run.
    setenv("FAKE_CGC_OBJECT", "vs.1.1\n", 1);
    char* object = nullptr;
    char* listing = nullptr;
    const char* sources[] = {"broken"};
    EXPECT_EQ(cgiCompile(&object, &listing, sources, 1, false, 5, nullptr, 0, nullptr), 1);
    EXPECT_EQ(object, nullptr);
    EXPECT_STREQ(listing, "s.cg(3) : error C0000: syntax error\n");
    EXPECT_TRUE(LeftoverTempFiles().empty());
    cgiFree(listing);
}

TEST_F(Pipeline, AnExitCodeIsPassedOnUnchanged) {
    setenv("FAKE_CGC_EXIT", "7", 1);
    char* object = nullptr;
    char* listing = nullptr;
    const char* sources[] = {"x"};
    // The code comes back as it is, not reduced to 1, so a caller of cgiCompile can tell exit
    // codes apart.
    EXPECT_EQ(cgiCompile(&object, &listing, sources, 1, false, 5, nullptr, 0, nullptr), 7);
    EXPECT_EQ(listing, nullptr);
    EXPECT_TRUE(LeftoverTempFiles().empty());
}

TEST_F(Pipeline, AProgramThatCannotStartGivesMinusOneAndNoListing) {
    // The default path skips the existence check and leaves the search to process creation.
    unsetenv("CG_COMPILER_EXE");
    // The environment is changed before the restart, so that the runtime starts again under the
    // new setting.
    RestartRuntime();
    strcpy(cgiCompilerPath, "no-such-compiler-anywhere");
    char* object = nullptr;
    char* listing = nullptr;
    const char* sources[] = {"x"};
    // -1 stands for a compiler that never ran, as opposed to the exit code of one that did.
    EXPECT_EQ(cgiCompile(&object, &listing, sources, 1, false, 5, nullptr, 0, nullptr), -1);
    EXPECT_EQ(listing, nullptr);
    EXPECT_EQ(object, nullptr);
    EXPECT_TRUE(LeftoverTempFiles().empty());
}

TEST_F(Pipeline, AConfiguredPathThatDoesNotExistIsReportedBeforeAnyFile) {
    std::string missing = root_ + "/missing/cgc";
    setenv("CG_COMPILER_EXE", missing.c_str(), 1);
    RestartRuntime();
    char* object = nullptr;
    char* listing = nullptr;
    const char* sources[] = {"x"};
    testing::internal::CaptureStderr();
    int result = cgiCompile(&object, &listing, sources, 1, false, 5, nullptr, 0, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // A missing configured path gives 1, while a default name that cannot be started gives -1 in
    // the test above.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(err, "ERROR : CG compiler exe \"" + missing + "\" does not exist.\n");
    EXPECT_EQ(listing, nullptr);
    // The fake compiler writes this record when it runs, so its absence shows that nothing was
    // started.
    EXPECT_FALSE(access(record_.c_str(), F_OK) == 0);
    EXPECT_TRUE(LeftoverTempFiles().empty());
}

TEST_F(Pipeline, ACompilerPathWithAQuoteIsRefusedWithoutRunning) {
    std::string quoted = root_ + "/a\"b";
    // The file has to exist. Otherwise the existence check would answer first, and the quote in
    // the name would never be looked at.
    WriteWholeFile(quoted, "");
    setenv("CG_COMPILER_EXE", quoted.c_str(), 1);
    RestartRuntime();
    char* object = nullptr;
    char* listing = nullptr;
    const char* sources[] = {"x"};
    testing::internal::CaptureStderr();
    int result = cgiCompile(&object, &listing, sources, 1, false, 5, nullptr, 0, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_NE(err.find("cannot be run by that name"), std::string::npos) << err;
    EXPECT_TRUE(LeftoverTempFiles().empty());
}

TEST_F(Pipeline, ACommandLineTooLongIsRefusedWithoutRunning) {
    // One extra argument of 2100 characters makes the command line too long. It is refused as a
    // whole instead of being cut.
    std::string longArg(2100, 'D');
    const char* extra[] = {longArg.c_str()};
    char* object = nullptr;
    char* listing = nullptr;
    const char* sources[] = {"x"};
    testing::internal::CaptureStderr();
    int result = cgiCompile(&object, &listing, sources, 1, false, 5, nullptr, 1, extra);
    // Ends the capture; the text itself is not checked.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(access(record_.c_str(), F_OK) == 0);
    EXPECT_TRUE(LeftoverTempFiles().empty());
}

TEST(ReadTextFile, WholeFileOrNull) {
    char pattern[] = "/tmp/bw_read_XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    // mkstemp has just created the file empty. That gives null, the same as a missing file, so the
    // result alone cannot tell the two apart.
    EXPECT_EQ(cgiReadTextFile(pattern), nullptr);
    // Read as text: one line feed per carriage return and line feed pair, nothing else
    // changed.
    struct Case {
        const char* bytes;
        const char* text;
    };
    // Only a carriage return directly before a line feed is dropped. In "a\r\r\nb" the first one
    // stays, and the pair this leaves in the result is not converted again. Lone returns and the
    // reversed pair "\n\r" pass through.
    const Case cases[] = {
        {"line one\r\nline two\nlast", "line one\nline two\nlast"},
        {"\r\n", "\n"},
        {"\r\n\r\n//var\r\n", "\n\n//var\n"},
        {"a\r\r\nb", "a\r\nb"},
        {"a\rb\r", "a\rb\r"},
        {"\n\r", "\n\r"},
    };
    for (const Case& c : cases) {
        WriteWholeFile(pattern, c.bytes);
        char* text = cgiReadTextFile(pattern);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
        cgiFree(text);
    }
    unlink(pattern);
    EXPECT_EQ(cgiReadTextFile(pattern), nullptr);
    // A folder is a case of its own: on Linux it can be opened for reading, but reading it fails.
    EXPECT_EQ(cgiReadTextFile("/tmp"), nullptr);
}

} // namespace
