// Records, lists, allocation, fatal checks, the resource and value-type tables and the compile
// pipeline of the shader runtime.
#include "cg_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "cgiCompilerBindings.h"
#include "cgiLexer.h"
#include "cgiSystem.h"

// Turns shader source into program records with parameters. cgiCompileProgram stores the source,
// has cgiCompile run the external compiler through temporary files, and hands the object code to
// cgiReadBindings, whose parsed records become reference-counted parameters in a list indexed by
// name. A program joins its context only after the run, the parse and the profile check have
// succeeded. Global tables, built by cgiInit, map semantic names to resource numbers. ParseProgram
// carries the current program to the binding step, so two compiles must not overlap.
#define CGI_MODULE "runtime/common/cg_internal"

// ---- Fatal checks and allocation ----------------------------------------------------------

void cgiAssertionFailed(const char* module, int line, const char* condition) {
    fprintf(stderr, "assertion \"%s\" failed : file \"%s\", line %d\n", condition, module, line);
    // The message is flushed first because abort need not flush open streams.
    fflush(stderr);
    abort();
}

bool cgiInitialised = false;
// Set only while cgiInit runs, so that an allocation made during start-up does not start it a
// second time.
bool cgiInitialising = false;
// The program that cgiTakeProgramNames fills in. cgiCompileProgram sets it before the compile and
// clears it before returning, so it is null between compiles.
cgProgram* ParseProgram = NULL;

// The first call starts the runtime, and so does the first one after cgShutdown. A failed malloc
// comes back as null, which the callers check themselves.
void* cgiAlloc(size_t size) {
    void* block = malloc(size);
    if (!cgiInitialised && !cgiInitialising) cgiInit();
    return block;
}

void cgiFree(void* block) {
    free(block);
}

// Null in gives null out, which lets optional strings such as a missing listing be copied without
// a test. It calls malloc directly and so never triggers cgiInit; the copy is released with
// cgiFree.
char* cgiStrDup(const char* text) {
    if (text == NULL) return NULL;
    size_t len = strlen(text) + 1;
    char* copy = (char*)malloc(len);
    if (copy != NULL) memcpy(copy, text, len);
    return copy;
}

void cgiInit() {
    if (cgiInitialised || cgiInitialising) return;
    cgiInitialising = true;
    cgiInitCompilerPath();
    cgiBuildTables();
    // The finished flag goes up before the running flag comes down, so at no point after the start
    // are both false, which is the state that would let cgiInit run again.
    cgiInitialised = true;
    cgiInitialising = false;
}

static const char* cgiProfileWord(int profile);

// ---- Programs and contexts ----------------------------------------------------------------

cgProgram* cgiNewProgram(cgContextData* context) {
    cgProgram* Ret = (cgProgram*)cgiAlloc(sizeof(cgProgram));
    CGI_ASSERT(Ret != NULL);
    Ret->ParamList = cgiNewParamList();
    CGI_ASSERT(Ret->ParamList != NULL);
    Ret->Sources = NULL;
    Ret->ObjectCode = NULL;
    Ret->Listing = NULL;
    Ret->ProfileName = NULL;
    Ret->Profile = cgUnknownProfile;
    Ret->Name = NULL;
    Ret->Context = context;
    Ret->Next = NULL;
    return Ret;
}

void cgiAddSource(cgProgram* program, const char* text) {
    CGI_ASSERT(program != NULL);
    cgSourceText* Source = (cgSourceText*)cgiAlloc(sizeof(cgSourceText));
    CGI_ASSERT(Source != NULL);
    // The text is copied, so the caller may free its own buffer straight after the call.
    Source->Text = cgiStrDup(text);
    Source->Next = NULL;
    // The walk holds the address of the link rather than the node, so an empty list and a filled
    // one are extended by the same assignment, and the sources keep the order in which they were
    // added.
    cgSourceText** tail = &program->Sources;
    while (*tail != NULL)
        tail = &(*tail)->Next;
    *tail = Source;
}

// Does not unlink the program from its context. It is meant for a program that was never linked,
// or for cgiFreeContextData, which takes down the whole list.
void cgiFreeProgram(cgProgram* program) {
    CGI_ASSERT(program != NULL);
    cgiFreeParamList(program->ParamList);
    for (cgSourceText* source = program->Sources; source != NULL;) {
        cgSourceText* next = source->Next;
        cgiFree(source->Text);
        cgiFree(source);
        source = next;
    }
    cgiFree(program->Listing);
    cgiFree(program->ObjectCode);
    cgiFree(program->ProfileName);
    cgiFree(program->Name);
    cgiFree(program);
}

void cgiFreeContextData(cgContextData* context) {
    CGI_ASSERT(context != NULL);
    for (cgProgram* program = context->Programs; program != NULL;) {
        // The link is read before the program that holds it is freed.
        cgProgram* next = program->Next;
        cgiFreeProgram(program);
        program = next;
    }
    cgiFree(context->LastListing);
    cgiFree(context);
}

cgBindHandle* cgiNewBind(cgParamNode* node) {
    // Passing null through lets the callers turn an empty list or a failed search into a null
    // handle without a check of their own.
    if (node == NULL) return NULL;
    cgBindHandle* Ret = (cgBindHandle*)cgiAlloc(sizeof(cgBindHandle));
    CGI_ASSERT(Ret != NULL);
    Ret->Node = node;
    return Ret;
}

cgProgramHandle* cgiNewProgramHandle(cgProgram* program) {
    cgProgramHandle* Ret = (cgProgramHandle*)cgiAlloc(sizeof(cgProgramHandle));
    CGI_ASSERT(Ret != NULL);
    Ret->Program = program;
    return Ret;
}

// Returns cgErrNone with the program linked into the context, or an error code with the program
// freed. A read failure returns before LastListing is touched, so the listing of the previous
// compile then stays in place.
int cgiCompileProgram(cgContextData* context, const char* textOrPath, bool isFile, int profile,
                      const char* entry, int argc, const char* const* argv) {
    cgProgram* program = cgiNewProgram(context);

    if (isFile) {
        char* text = cgiReadTextFile(textOrPath);
        if (text == NULL) {
            // An empty file reads as null too, but it exists: only a file that cannot be
            // opened is a read failure. A folder opens on POSIX but is no source file.
            FILE* fp = fopen(textOrPath, "rb");
            struct stat info;
            bool regular = fp != NULL && fstat(fileno(fp), &info) == 0 && S_ISREG(info.st_mode);
            if (fp != NULL) fclose(fp);
            if (!regular) {
                cgiFreeProgram(program);
                return cgErrRead;
            }
            cgiAddSource(program, "");
        } else {
            cgiAddSource(program, text);
            cgiFree(text);
        }
    } else {
        cgiAddSource(program, textOrPath);
    }

    int nsrc = 0;
    for (cgSourceText* source = program->Sources; source != NULL; source = source->Next)
        nsrc++;
    // The array borrows the texts of the program's source records, so only the array itself is
    // freed after the compile.
    const char** sources = (const char**)cgiAlloc(sizeof(const char*) * (size_t)nsrc);
    CGI_ASSERT(sources != NULL);
    if (isFile) {
        // For a file the compiler gets the path and reads the file itself; the text loaded above
        // is only kept in the program's source record.
        sources[0] = textOrPath;
        nsrc = 1;
    } else {
        int i = 0;
        for (cgSourceText* source = program->Sources; source != NULL; source = source->Next)
            sources[i++] = source->Text;
    }

    // Must be set before cgiReadBindings, whose helpers assert that it is not null. The error
    // exits below clear it before they free the program, so it never points at freed memory.
    ParseProgram = program;
    cgiFree(context->LastListing);
    context->LastListing = NULL;

    int result = cgiCompile(&program->ObjectCode, &program->Listing, sources, nsrc, isFile, profile,
                            entry, argc, argv);
    cgiFree(sources);
    // The context gets its own copy because a failed compile frees the program together with its
    // listing, and the caller needs the messages most in that case.
    context->LastListing = cgiStrDup(program->Listing);

    if (result != 0) {
        ParseProgram = NULL;
        cgiFreeProgram(program);
        return cgErrCompile;
    }

    // A compiler that reports success but leaves its object output empty gave nothing to
    // read bindings from or to assemble.
    if (program->ObjectCode == NULL) {
        fprintf(stderr, "ERROR : CG compiler wrote no object code.\n");
        ParseProgram = NULL;
        cgiFreeProgram(program);
        return cgErrCompile;
    }

    int parsed = cgiReadBindings(program->ParamList, program->ObjectCode, profile);
    ParseProgram = NULL;

    // The parameters after an unreadable binding comment are unknown; a program that has
    // lost some of them would take uploads to the wrong places or none at all.
    if (parsed != 0) {
        // The lexer still stands where the parser stopped. It reports 0 once the input has run
        // out, and this selects between the two messages.
        int line = cgiLexLineNumber();
        if (line > 0)
            fprintf(
                stderr,
                "ERROR : CG compiler output line %d is a binding comment that cannot be read.\n",
                line);
        else
            fprintf(stderr,
                    "ERROR : CG compiler output ends inside its binding comments, or has none.\n");
        cgiFreeProgram(program);
        return cgErrCompile;
    }

    // The binding layer assembles the object code for the profile it asked for; output for
    // another profile, or output that declares none, cannot serve it.
    if (program->Profile != profile) {
        fprintf(stderr, "ERROR : CG compiler output is for profile \"%s\", not \"%s\".\n",
                program->ProfileName != NULL ? program->ProfileName : "", cgiProfileWord(profile));
        cgiFreeProgram(program);
        return cgErrCompile;
    }

    CGI_ASSERT(program->Next == NULL);
    // New programs go to the front: after compiling A and then B, the list reads B, A and
    // cgFirstProgram gives B.
    program->Next = context->Programs;
    context->Programs = program;
    return cgErrNone;
}

// ---- Parameter lists ----------------------------------------------------------------------

cgParamList* cgiNewParamList() {
    cgParamList* Ret = (cgParamList*)cgiAlloc(sizeof(cgParamList));
    CGI_ASSERT(Ret != NULL);
    Ret->Head = NULL;
    Ret->Tail = NULL;
    Ret->NameHash = cgiHashCreate(1024);
    return Ret;
}

cgParamNode* cgiFindParam(cgParamList* list, cgParamKind kind, const char* name) {
    CGI_ASSERT(list != NULL);
    CGI_ASSERT(name != NULL);
    cgParamNode* node = (cgParamNode*)cgiHashLookup(list->NameHash, name);
    // The hash keeps one node per name, so a kind mismatch means not found; there is no second
    // parameter of that name to try.
    if (node != NULL && kind != cgAnyParam && node->Param->Kind != kind) return NULL;
    return node;
}

static cgParamNode* cgiNewParamNode(cgParam* param) {
    cgParamNode* Ret = (cgParamNode*)cgiAlloc(sizeof(cgParamNode));
    CGI_ASSERT(Ret != NULL);
    Ret->Param = param;
    Ret->Next = NULL;
    Ret->Prev = NULL;
    // The node holds one reference. A parameter is created with count 0, so adding it to a list
    // brings the count to 1.
    cgiRetainParam(param);
    return Ret;
}

static void cgiFreeParamNode(cgParamNode* node) {
    CGI_ASSERT(node != NULL);
    cgiReleaseParam(node->Param);
    cgiFree(node);
}

// Adds the parameter at the tail, or puts it in the place of an existing one with the same name,
// so names stay unique and a redefinition keeps its position. The parameter needs a name, since
// cgiFindParam asserts one.
void cgiAddParam(cgParamList* list, cgParam* param) {
    CGI_ASSERT(list != NULL);
    cgParamNode* node = cgiNewParamNode(param);
    cgParamNode* old = cgiFindParam(list, cgAnyParam, param->Name);
    if (old != NULL) {
        // The entry is removed and inserted again so that the table leads to the new node before
        // the old one is freed.
        cgiHashRemove(list->NameHash, param->Name);
        cgiHashInsert(list->NameHash, param->Name, node);
        // The new node takes over both links, then the neighbours and the list ends are pointed at
        // it. With A, B, C and a new B, A's Next and C's Prev lead to the new node, while Head and
        // Tail stay as they are.
        node->Next = old->Next;
        node->Prev = old->Prev;
        if (node->Prev != NULL) node->Prev->Next = node;
        if (node->Next != NULL) node->Next->Prev = node;
        if (list->Head == old) list->Head = node;
        if (list->Tail == old) list->Tail = node;
        // The new node took its reference before this release, so adding the same parameter object
        // twice does not free it in between.
        cgiFreeParamNode(old);
        return;
    }
    cgiHashInsert(list->NameHash, param->Name, node);
    if (list->Head == NULL) {
        CGI_ASSERT(list->Tail == NULL);
        list->Head = node;
        list->Tail = node;
    } else {
        node->Prev = list->Tail;
        list->Tail->Next = node;
        list->Tail = node;
    }
}

void cgiFreeParamList(cgParamList* list) {
    CGI_ASSERT(list != NULL);
    for (cgParamNode* node = list->Head; node != NULL;) {
        // The next link is saved because freeing the node destroys it.
        cgParamNode* next = node->Next;
        cgiFreeParamNode(node);
        node = next;
    }
    cgiHashDestroy(list->NameHash);
    cgiFree(list);
}

// Starts with a count of 0 and belongs to no one until cgiAddParam retains it. Index -1, the
// undefined resource and the unknown value type mark what has not been filled in.
cgParam* cgiNewParam() {
    cgParam* Ret = (cgParam*)cgiAlloc(sizeof(cgParam));
    CGI_ASSERT(Ret != NULL);
    Ret->RefCount = 0;
    Ret->Kind = cgUnsetParam;
    Ret->Name = NULL;
    Ret->ShortName = NULL;
    for (double& value : Ret->Values)
        value = 0.0;
    Ret->ResourceIndex = -1;
    Ret->Resource = cgUndefinedResource;
    Ret->ArraySize = 0;
    Ret->ValueType = cgUnknownValueType;
    return Ret;
}

void cgiRetainParam(cgParam* param) {
    CGI_ASSERT(param != NULL);
    CGI_ASSERT(param->RefCount >= 0);
    param->RefCount++;
}

// Frees the record with its last reference. The name must be set by then, even for a parameter
// that was never finished.
void cgiReleaseParam(cgParam* param) {
    CGI_ASSERT(param != NULL);
    CGI_ASSERT(param->Name != NULL);
    param->RefCount--;
    if (param->RefCount <= 0) {
        // ShortName points into this same block and so must not be freed separately.
        cgiFree(param->Name);
        cgiFree(param);
    }
}

// ---- Resource, semantic and value-type tables ---------------------------------------------

cgiHashTable* BindLocationHash = NULL;
cgiHashTable* VertexInputHash = NULL;
cgiHashTable* VertexOutputHash = NULL;
cgiHashTable* FragmentInputHash = NULL;
cgiHashTable* FragmentOutputHash = NULL;
// Indexed by profile. A null entry means the profile has no table of its own, and lookups then use
// the shared vertex or fragment table.
cgiHashTable* ProfileInputHash[7];
cgiHashTable* ProfileOutputHash[7];

// The position of a word is its cgResource number, for example ATTR0 at 8, c at 24, HPOS at 33 and
// UNDEFINED at 53. The order must therefore follow the enum exactly.
static const char* const ResourceNames[cgUndefinedResource + 1] = {
    "texunit 0",   "texunit 1", "texunit 2", "texunit 3", "texunit 4", "texunit 5", "texunit 6",
    "texunit 7",   "ATTR0",     "ATTR1",     "ATTR2",     "ATTR3",     "ATTR4",     "ATTR5",
    "ATTR6",       "ATTR7",     "ATTR8",     "ATTR9",     "ATTR10",    "ATTR11",    "ATTR12",
    "ATTR13",      "ATTR14",    "ATTR15",    "c",         "TEX0",      "TEX1",      "TEX2",
    "TEX3",        "TEX4",      "TEX5",      "TEX6",      "TEX7",      "HPOS",      "COL0",
    "COL1",        "COL",       "COL2",      "COL3",      "PSIZ",      "WPOS",      "POSITION",
    "BLENDWEIGHT", "NORMAL",    "FOGCOORD",  "TEXCOORD0", "TEXCOORD1", "TEXCOORD2", "TEXCOORD3",
    "TEXCOORD4",   "TEXCOORD5", "TEXCOORD6", "TEXCOORD7", "UNDEFINED",
};

struct cgiNamedResource {
    const char* Name;
    int Resource;
};

// The numbers are ATTR resources, 8 plus the register: TEXCOORD1 is 17, which is ATTR9. Some names
// share a register: TANGENT and TEXCOORD6 are both 22, BINORMAL and TEXCOORD7 both 23.
static const cgiNamedResource VertexInputs[] = {
    {"POSITION", 8},   {"POSITION0", 8},  {"BLENDWEIGHT", 9},   {"BLENDWEIGHT0", 9},
    {"NORMAL", 10},    {"NORMAL0", 10},   {"DIFFUSE", 11},      {"DIFFUSE0", 11},
    {"SPECULAR", 12},  {"SPECULAR0", 12}, {"TESSFACTOR", 13},   {"TESSFACTOR0", 13},
    {"PSIZE", 14},     {"PSIZE0", 14},    {"BLENDINDICES", 15}, {"BLENDINDICES0", 15},
    {"TEXCOORD", 16},  {"TEXCOORD0", 16}, {"TEXCOORD1", 17},    {"TEXCOORD2", 18},
    {"TEXCOORD3", 19}, {"TEXCOORD4", 20}, {"TEXCOORD5", 21},    {"TEXCOORD6", 22},
    {"TEXCOORD7", 23}, {"TANGENT", 22},   {"TANGENT0", 22},     {"BINORMAL", 23},
    {"BINORMAL0", 23},
};

static const cgiNamedResource VertexOutputs[] = {
    {"POSITION", 33},  {"PSIZE", 39},     {"FOG", 10},       {"COLOR", 34},     {"COLOR0", 34},
    {"COLOR1", 35},    {"TEXCOORD0", 25}, {"TEXCOORD1", 26}, {"TEXCOORD2", 27}, {"TEXCOORD3", 28},
    {"TEXCOORD4", 29}, {"TEXCOORD5", 30}, {"TEXCOORD6", 31}, {"TEXCOORD7", 32},
};

// COLOR and TEXCOORD names carry the same numbers here as in the vertex outputs, so TEXCOORD2 is
// resource 27 on both sides of the connection.
static const cgiNamedResource FragmentInputs[] = {
    {"COLOR", 34},     {"COLOR0", 34},    {"COLOR1", 35},    {"TEXCOORD0", 25},
    {"TEXCOORD1", 26}, {"TEXCOORD2", 27}, {"TEXCOORD3", 28}, {"TEXCOORD4", 29},
    {"TEXCOORD5", 30}, {"TEXCOORD6", 31}, {"TEXCOORD7", 32},
};

// The numbers are not consecutive: 36 is the separate resource COL, so COLOR2 continues at 37.
static const cgiNamedResource FragmentOutputs[] = {
    {"COLOR", 34}, {"COLOR0", 34}, {"COLOR1", 35}, {"COLOR2", 37}, {"COLOR3", 38},
};

// These semantics resolve to resources named after themselves instead of ATTR registers: POSITION
// is 41 here but 8 in the general vertex table.
static const cgiNamedResource ARBVP1Inputs[] = {
    {"POSITION", 41},  {"NORMAL", 43},    {"BLENDWEIGHT", 42}, {"COLOR", 34},     {"COLOR0", 34},
    {"COLOR1", 35},    {"FOGCOORD", 44},  {"TEXCOORD0", 45},   {"TEXCOORD1", 46}, {"TEXCOORD2", 47},
    {"TEXCOORD3", 48}, {"TEXCOORD4", 49}, {"TEXCOORD5", 50},   {"TEXCOORD6", 51}, {"TEXCOORD7", 52},
};

// Tables hold the resource number plus one, so that resource 0 stays distinct from the null
// of a failed lookup.
static void* cgiResourceValue(int resource) {
    return (void*)(intptr_t)(resource + 1);
}

// N is deduced from the array argument, so a table can grow without a count to maintain. It
// accepts only true arrays, not pointers.
template <size_t N>
static void cgiFillTable(cgiHashTable* table, const cgiNamedResource (&entries)[N]) {
    for (const cgiNamedResource& entry : entries)
        cgiHashInsert(table, entry.Name, cgiResourceValue(entry.Resource));
}

void cgiBuildTables() {
    // Building over live tables would lose them, so a rebuild requires cgiFreeTables first.
    CGI_ASSERT(BindLocationHash == NULL);
    BindLocationHash = cgiHashCreate(512);
    VertexInputHash = cgiHashCreate(512);
    VertexOutputHash = cgiHashCreate(512);
    FragmentInputHash = cgiHashCreate(512);
    FragmentOutputHash = cgiHashCreate(512);
    for (int profile = 0; profile < 7; profile++) {
        ProfileInputHash[profile] = NULL;
        ProfileOutputHash[profile] = NULL;
    }
    ProfileInputHash[cgARBVP1Profile] = cgiHashCreate(512);
    ProfileOutputHash[cgARBVP1Profile] = cgiHashCreate(512);

    // The loop stops before UNDEFINED, so that word is not stored. Looking it up fails, and
    // cgiResolveResource still answers with the undefined resource.
    for (int resource = 0; resource < cgUndefinedResource; resource++)
        cgiHashInsert(BindLocationHash, ResourceNames[resource], cgiResourceValue(resource));
    cgiFillTable(VertexInputHash, VertexInputs);
    cgiFillTable(VertexOutputHash, VertexOutputs);
    cgiFillTable(FragmentInputHash, FragmentInputs);
    cgiFillTable(FragmentOutputHash, FragmentOutputs);
    cgiFillTable(ProfileInputHash[cgARBVP1Profile], ARBVP1Inputs);
}

// Takes the pointer by reference so that the global itself becomes null. This satisfies the check
// in cgiBuildTables on the next start and makes a second cgiFreeTables harmless.
static void cgiDestroyTable(cgiHashTable*& table) {
    if (table != NULL) cgiHashDestroy(table);
    table = NULL;
}

void cgiFreeTables() {
    cgiDestroyTable(BindLocationHash);
    cgiDestroyTable(VertexInputHash);
    cgiDestroyTable(VertexOutputHash);
    cgiDestroyTable(FragmentInputHash);
    cgiDestroyTable(FragmentOutputHash);
    for (int profile = 0; profile < 7; profile++) {
        cgiDestroyTable(ProfileInputHash[profile]);
        cgiDestroyTable(ProfileOutputHash[profile]);
    }
}

bool cgiProfileIsFragment(int profile) {
    switch (profile) {
    case cgFP20Profile:
    case cgFP30Profile:
    case cgDX8PSProfile:
        return true;
    case cgVP20Profile:
    case cgVP30Profile:
    case cgARBVP1Profile:
    case cgDX8VSProfile:
        return false;
    default:
        CGI_UNREACHABLE("Shouldn't be here!");
    }
}

// Undoes the shift of cgiResourceValue: texunit 0 is stored as 1 and returned as 0. A missing
// table and a missing name both give -1, so callers need only one test.
static int cgiTableResource(cgiHashTable* table, const char* name) {
    if (table == NULL) return -1;
    void* value = cgiHashLookup(table, name);
    return value == NULL ? -1 : (int)(intptr_t)value - 1;
}

// Looks in the profile's own table, then in the shared table for the shader stage, then among the
// plain resource names. For an arbvp1 input, POSITION is found first as 41, DIFFUSE comes from the
// vertex table as 11, and HPOS falls through to the last table as 33.
int cgiResolveResource(const char* name, int connectorKind, int profile) {
    // This call also guards the array index below, because it accepts only the profile numbers 0
    // to 6.
    bool fragment = cgiProfileIsFragment(profile);
    // Needed because a lookup can come before the first allocation or after cgShutdown, when the
    // tables are null.
    cgiInit();
    if (name == NULL) return cgUndefinedResource;
    int resource = -1;
    if (connectorKind == cgiInputConnector) {
        resource = cgiTableResource(ProfileInputHash[profile], name);
        if (resource < 0)
            resource = cgiTableResource(fragment ? FragmentInputHash : VertexInputHash, name);
    } else if (connectorKind == cgiOutputConnector) {
        resource = cgiTableResource(ProfileOutputHash[profile], name);
        if (resource < 0)
            resource = cgiTableResource(fragment ? FragmentOutputHash : VertexOutputHash, name);
    }
    if (resource < 0) resource = cgiTableResource(BindLocationHash, name);
    return resource < 0 ? cgUndefinedResource : resource;
}

// The kind follows from the resource number alone. The constant resource 24 lies between the two
// varying ranges and falls through to uniform, as does the undefined resource 53.
cgParamKind cgiResourceKind(int resource) {
    if (resource >= 0 && resource < NTextureUnits) return cgTexUnitParam;
    if (resource >= cgAttr0Resource && resource <= cgAttr15Resource) return cgVaryingParam;
    if (resource >= cgTex0Resource && resource <= cgTexCoord7Resource) return cgVaryingParam;
    return cgUniformParam;
}

const char* cgiResourceName(int resource, int index) {
    // One buffer serves all constant registers, so the next call for a constant overwrites the
    // text returned earlier. Copy it to keep two names at once, such as c[4] and c[5].
    static char ConstantName[64];
    if (resource == cgConstantResource) {
        snprintf(ConstantName, sizeof ConstantName, "%s[%d]", ResourceNames[resource], index);
        return ConstantName;
    }
    // Numbers outside the table get the UNDEFINED text, so the result is never null.
    if (resource < 0 || resource > cgUndefinedResource) return ResourceNames[cgUndefinedResource];
    return ResourceNames[resource];
}

// Indexed by cgValueType: float is word 20 and float4x4 is word 39. The search in
// cgiValueTypeFromName returns the position as the type, so the order is binding.
static const char* const ValueTypeWords[cgUnknownValueType] = {
    "half",      "half2",       "half3",       "half4",    "half1x1",  "half1x2",   "half1x3",
    "half1x4",   "half2x1",     "half2x2",     "half2x3",  "half2x4",  "half3x1",   "half3x2",
    "half3x3",   "half3x4",     "half4x1",     "half4x2",  "half4x3",  "half4x4",   "float",
    "float2",    "float3",      "float4",      "float1x1", "float1x2", "float1x3",  "float1x4",
    "float2x1",  "float2x2",    "float2x3",    "float2x4", "float3x1", "float3x2",  "float3x3",
    "float3x4",  "float4x1",    "float4x2",    "float4x3", "float4x4", "sampler1D", "sampler2D",
    "sampler3D", "samplerRECT", "samplerCUBE",
};

static const char* const ValueTypeEnumNames[cgUnknownValueType] = {
    "cgHalfValueType",      "cgHalf2ValueType",       "cgHalf3ValueType",
    "cgHalf4ValueType",     "cgHalf1x1ValueType",     "cgHalf1x2ValueType",
    "cgHalf1x3ValueType",   "cgHalf1x4ValueType",     "cgHalf2x1ValueType",
    "cgHalf2x2ValueType",   "cgHalf2x3ValueType",     "cgHalf2x4ValueType",
    "cgHalf3x1ValueType",   "cgHalf3x2ValueType",     "cgHalf3x3ValueType",
    "cgHalf3x4ValueType",   "cgHalf4x1ValueType",     "cgHalf4x2ValueType",
    "cgHalf4x3ValueType",   "cgHalf4x4ValueType",     "cgFloatValueType",
    "cgFloat2ValueType",    "cgFloat3ValueType",      "cgFloat4ValueType",
    "cgFloat1x1ValueType",  "cgFloat1x2ValueType",    "cgFloat1x3ValueType",
    "cgFloat1x4ValueType",  "cgFloat2x1ValueType",    "cgFloat2x2ValueType",
    "cgFloat2x3ValueType",  "cgFloat2x4ValueType",    "cgFloat3x1ValueType",
    "cgFloat3x2ValueType",  "cgFloat3x3ValueType",    "cgFloat3x4ValueType",
    "cgFloat4x1ValueType",  "cgFloat4x2ValueType",    "cgFloat4x3ValueType",
    "cgFloat4x4ValueType",  "cgSampler1DValueType",   "cgSampler2DValueType",
    "cgSampler3DValueType", "cgSamplerRECTValueType", "cgSamplerCUBEValueType",
};

int cgiValueTypeFromName(const char* word) {
    if (word == NULL) return cgUnknownValueType;
    for (int type = 0; type < cgUnknownValueType; type++)
        if (strcmp(ValueTypeWords[type], word) == 0) return type;
    return cgUnknownValueType;
}

// Gives null for a number outside the table, cgUnknownValueType included, so a caller that prints
// the result must test it first.
const char* cgiValueTypeName(int valueType) {
    return valueType >= 0 && valueType < cgUnknownValueType ? ValueTypeWords[valueType] : NULL;
}

const char* cgiValueTypeEnumName(int valueType) {
    return valueType >= 0 && valueType < cgUnknownValueType ? ValueTypeEnumNames[valueType] : NULL;
}

// The size and type are written even when the word is unknown. In that case the parameter is left
// with cgUnknownValueType and the caller gets cgErrValueType.
int cgiSetParamType(cgParam* param, const char* type_name, int array_size) {
    CGI_ASSERT(param != NULL);
    CGI_ASSERT(type_name != NULL);
    CGI_ASSERT(array_size > 0);
    param->ArraySize = array_size;
    param->ValueType = (cgValueType)cgiValueTypeFromName(type_name);
    return param->ValueType == cgUnknownValueType ? cgErrValueType : cgErrNone;
}

// Indexed by cgProfile. cgiProfileFromName returns the position of the matching word as the
// profile number, so the order must follow the enum.
static const char* const ProfileWords[7] = {"vp20",   "fp20",  "vp30", "fp30",
                                            "arbvp1", "dx8vs", "dx8ps"};

// Used for messages, hence an empty string rather than null for an unknown number.
static const char* cgiProfileWord(int profile) {
    return profile >= 0 && profile < 7 ? ProfileWords[profile] : "";
}

int cgiProfileFromName(const char* profile_name) {
    CGI_ASSERT(profile_name != NULL);
    for (int profile = 0; profile < 7; profile++)
        if (strcmp(ProfileWords[profile], profile_name) == 0) return profile;
    return cgUnknownProfile;
}

// ---- From bindings records to parameters --------------------------------------------------

void cgiSetShortName(cgParam* param) {
    CGI_ASSERT(param != NULL);
    const char* Ptr = param->Name + strlen(param->Name);
    while (Ptr > param->Name && Ptr[-1] != '.')
        Ptr--;
    CGI_ASSERT(Ptr >= param->Name);
    param->ShortName = Ptr;
}

// The binding must have a name, because cgiSetShortName measures it. The name is copied, so the
// parameter outlives the parsed record.
cgParam* cgiParamFromBinding(cgiBinding* binding) {
    CGI_ASSERT(binding != NULL);
    cgParam* param = cgiNewParam();
    param->Kind = cgiResourceKind(binding->Resource);
    param->Name = cgiStrDup(binding->Name);
    param->ResourceIndex = binding->ResourceIndex;
    param->ValueType = (cgValueType)binding->ValueType;
    // Each binding record becomes one parameter of a single element.
    param->ArraySize = 1;
    param->Resource = (cgResource)binding->Resource;
    cgiSetShortName(param);
    return param;
}

cgParam* cgiParamFromConstant(cgiConstant* constant) {
    CGI_ASSERT(constant != NULL);
    cgParam* param = cgiNewParam();
    char name[64];
    // Index 5 gives $C[5]$. A dollar sign cannot occur in an identifier scanned by cgiScanIdent,
    // so the name stays apart from plain variable names, and a second constant for the same index
    // replaces the first in the list.
    snprintf(name, sizeof name, "$C[%d]$", constant->Index);
    param->Kind = cgLiteralParam;
    param->Name = cgiStrDup(name);
    param->Resource = (cgResource)constant->Resource;
    param->ResourceIndex = constant->Index;
    param->ValueType = cgFloat4ValueType;
    param->ArraySize = 1;
    // A parameter holds one register's four components; values beyond them have no place.
    for (int i = 0; i < constant->Count && i < 4; i++)
        param->Values[i] = constant->Values[i];
    return param;
}

// Runs once for the variables and once for the constants. The old strings are freed before each
// copy, so the second run replaces the first without a leak.
static void cgiTakeProgramNames(cgiBindings* bindings) {
    cgiFree(ParseProgram->Name);
    ParseProgram->Name = cgiStrDup(bindings->ProgramName);
    cgiFree(ParseProgram->ProfileName);
    ParseProgram->ProfileName = cgiStrDup(bindings->ProfileText);
    ParseProgram->Profile = cgiProfileFromName(bindings->ProfileText);
}

// Records marked Skip produce no parameter. ParseProgram must be set, because the names of the
// program and its profile are stored there on the way.
void cgiAddVarParams(cgParamList* paramList, cgiBindings* bindings) {
    CGI_ASSERT(bindings != NULL);
    CGI_ASSERT(ParseProgram != NULL);
    cgiTakeProgramNames(bindings);
    for (cgiBinding* binding = bindings->Bindings; binding != NULL; binding = binding->Next)
        if (!binding->Skip) cgiAddParam(paramList, cgiParamFromBinding(binding));
}

void cgiAddConstParams(cgParamList* paramList, cgiBindings* constants) {
    CGI_ASSERT(constants != NULL);
    CGI_ASSERT(ParseProgram != NULL);
    cgiTakeProgramNames(constants);
    for (cgiConstant* constant = constants->Constants; constant != NULL; constant = constant->Next)
        cgiAddParam(paramList, cgiParamFromConstant(constant));
}

// Returns the parser's result, where nonzero means the comments could not be read. Records
// gathered up to that point are still added, and it is the caller that discards the program.
int cgiReadBindings(cgParamList* paramList, const char* str, int profile) {
    CGI_ASSERT(str != NULL);
    int result = 0;
    cgiBindings* bindings = cgiParseBindingsText(str, profile, &result);
    // Variables are added before constants, so iteration meets the declared parameters first and
    // the literals after them.
    cgiAddVarParams(paramList, bindings);
    cgiAddConstParams(paramList, bindings);
    // Names and values were copied into the parameters, so the parsed records can go.
    cgiFreeBindings(bindings);
    return result;
}

// ---- Compile pipeline ---------------------------------------------------------------------

const char* cgiProfileOption(int profile) {
    switch (profile) {
    case cgVP20Profile:
        return "-profile vp20";
    case cgFP20Profile:
        return "-profile dx8ps";
    case cgVP30Profile:
        return "-profile vp30";
    case cgFP30Profile:
        return "-profile fp30";
    case cgARBVP1Profile:
        return "-profile arbvp1";
    case cgDX8VSProfile:
        return "-profile dx8vs";
    case cgDX8PSProfile:
        return "-profile dx8ps";
    default:
        CGI_UNREACHABLE("Should not be here!");
    }
}

// Returns null for a file that is missing, not regular, not seekable or empty; cgiCompileProgram
// tells the empty case apart itself. Otherwise the caller owns the text and releases it with
// cgiFree.
char* cgiReadTextFile(const char* path) {
    FILE* fp = fopen(path, "rb");
    if (fp == NULL) return NULL;
    // A folder opens for reading here but is no text file.
    struct stat info;
    if (fstat(fileno(fp), &info) != 0 || !S_ISREG(info.st_mode) || fseek(fp, 0, SEEK_END) != 0) {
        fclose(fp);
        return NULL;
    }
    long size = ftell(fp);
    if (size <= 0) {
        fclose(fp);
        return NULL;
    }
    // One byte more than the file size, for the terminating zero.
    char* text = (char*)cgiAlloc((size_t)size + 1);
    CGI_ASSERT(text != NULL);
    rewind(fp);
    // The count actually read is used from here on, so a short read gives a shorter text and not
    // uninitialised bytes.
    size_t got = fread(text, 1, (size_t)size, fp);
    fclose(fp);
    // Read as text, as a text-mode stream of the platform the outputs come from does: each
    // carriage return and line feed pair becomes one line feed. A lone carriage return
    // stays. POSIX streams have no text mode, so the pairs are folded here.
    size_t kept = 0;
    for (size_t i = 0; i < got; i++) {
        // The test on i + 1 keeps a carriage return in the last position from looking past the
        // data. The folding works in place because kept never passes i: the 4 bytes a, CR, LF, b
        // become a, LF, b.
        if (text[i] == '\r' && i + 1 < got && text[i + 1] == '\n') continue;
        text[kept++] = text[i];
    }
    text[kept] = '\0';
    return text;
}

// Appends one command-line argument the way CreateProcessA splits it back: quoted when it
// is empty or holds blanks or quotes (or always, when asked), with the backslashes before a
// quote doubled and the quote escaped. Returns false when the buffer is full.
static bool cgiAppendArgument(char* buffer, size_t size, size_t& used, const char* text,
                              bool alwaysQuote) {
    auto put = [&](char c) {
        // Keeps one byte back for the terminator, so the buffer is a valid string after each
        // character, even when the argument is cut short.
        if (used + 1 >= size) return false;
        buffer[used++] = c;
        buffer[used] = '\0';
        return true;
    };
    bool quote = alwaysQuote || *text == '\0' || strpbrk(text, " \t\n\v\"") != NULL;
    if (!quote) {
        for (const char* p = text; *p; p++)
            if (!put(*p)) return false;
        return true;
    }
    if (!put('"')) return false;
    for (const char* p = text;; p++) {
        // Backslashes are counted first because their treatment depends on what follows. Before an
        // ordinary character they are copied as they are; before a quote or the end they are
        // doubled. A text of a blank b and one backslash therefore ends in two backslashes and the
        // closing quote, which then still closes the argument.
        size_t backslashes = 0;
        while (*p == '\\') {
            backslashes++;
            p++;
        }
        if (*p == '\0' || *p == '"') {
            for (size_t i = 0; i < backslashes * 2; i++)
                if (!put('\\')) return false;
            if (*p == '\0') break;
            if (!put('\\') || !put('"')) return false;
        } else {
            for (size_t i = 0; i < backslashes; i++)
                if (!put('\\')) return false;
            if (!put(*p)) return false;
        }
    }
    return put('"');
}

// Appends the whole text or nothing. With size 8 and used 5, two characters fit along with the
// terminator, and three are refused.
static bool cgiAppendText(char* buffer, size_t size, size_t& used, const char* text) {
    size_t len = strlen(text);
    if (used + len >= size) return false;
    memcpy(buffer + used, text, len + 1);
    used += len;
    return true;
}

// Returns the length of the command, or -1 when it does not fit, in which case the buffer holds
// only part of it and must not be run. A null entry leaves out the -entry option. extraArgs must
// not be null and is appended without quoting.
int cgiFormatCommand(char* buffer, size_t size, const char* source, const char* objectFile,
                     const char* listingFile, const char* entry, int profile,
                     const char* extraArgs) {
    if (size == 0) return -1;
    size_t used = 0;
    buffer[0] = '\0';
    // The program name stands quoted and unescaped: Windows takes it up to the next quote.
    bool fits = cgiAppendText(buffer, size, used, "\"") &&
                cgiAppendText(buffer, size, used, cgiCompilerPath) &&
                cgiAppendText(buffer, size, used, "\" ") &&
                cgiAppendArgument(buffer, size, used, source, true) &&
                cgiAppendText(buffer, size, used, " -o ") &&
                cgiAppendArgument(buffer, size, used, objectFile, false) &&
                cgiAppendText(buffer, size, used, " -l ") &&
                cgiAppendArgument(buffer, size, used, listingFile, false);
    if (fits && entry != NULL)
        fits = cgiAppendText(buffer, size, used, " -entry ") &&
               cgiAppendArgument(buffer, size, used, entry, false);
    fits = fits && cgiAppendText(buffer, size, used, " -q ") &&
           cgiAppendText(buffer, size, used, cgiProfileOption(profile)) &&
           cgiAppendText(buffer, size, used, " ") && cgiAppendText(buffer, size, used, extraArgs);
    return fits ? (int)used : -1;
}

static void cgiRemoveTempFiles(char (*names)[1024], int count) {
    // An empty name marks a file that was not made, and it is passed over.
    for (int i = 0; i < count; i++)
        if (names[i][0] != '\0') remove(names[i]);
}

// Returns 0 on success and nonzero otherwise. Early failures leave both outputs untouched, so the
// caller must have set them to null. On success the object code can still be null, when the
// compiler left its file empty.
int cgiCompile(char** objectCode, char** listing, const char* const* src, int nsrc, bool isFile,
               int profile, const char* entry, int argc, const char* const* argv) {
    cgiInit();
    CGI_ASSERT(src != NULL);
    CGI_ASSERT(nsrc > 0);
    // Reset before the early returns, so that they do not leave the record of a previous run
    // standing.
    cgiLastRun = {cgiRunNotMade, 0};
    // An unknown profile is a fatal check; it is made before any temporary file exists.
    (void)cgiProfileOption(profile);

    // Only a path other than the default is checked for existence; the default goes on to the run
    // unchecked.
    if (!cgiCompilerPathIsDefault && !cgiCompilerExists(cgiCompilerPath)) {
        fprintf(stderr, "ERROR : CG compiler exe \"%s\" does not exist.\n", cgiCompilerPath);
        return 1;
    }

    // The program name of a Windows command line ends at the next quote; a path holding one
    // would run whatever program its first part names.
    if (strchr(cgiCompilerPath, '"') != NULL) {
        fprintf(stderr, "ERROR : CG compiler exe \"%s\" cannot be run by that name.\n",
                cgiCompilerPath);
        return -1;
    }

    enum { SourceFile, ObjectFile, ListingFile };
    char names[3][1024];
    // All three names are requested even for file input, where the source name goes unused, so
    // clean-up can treat both cases alike.
    for (auto& name : names)
        cgiTempFileName(name);
    if (names[SourceFile][0] == '\0' || names[ObjectFile][0] == '\0' ||
        names[ListingFile][0] == '\0') {
        fprintf(stderr, "ERROR : CG compiler temporary files could not be made.\n");
        cgiRemoveTempFiles(names, 3);
        return -1;
    }

    if (!isFile) {
        FILE* FP = fopen(names[SourceFile], "w");
        CGI_ASSERT(FP != NULL);
        // The texts are written one after another with nothing between them, so the compiler sees
        // a single source. The file is closed before the run so that its buffered text is on disk.
        for (int i = 0; i < nsrc; i++)
            fputs(src[i], FP);
        fclose(FP);
    }

    char extraArgs[2048];
    extraArgs[0] = '\0';
    size_t extraUsed = 0;
    bool fits = true;
    if (argv != NULL && argc >= 1) {
        // Joins the arguments with single blanks, so -a and -b become "-a -b". The loop stops at
        // the first one that does not fit, and the failure is reported together with the command's
        // own length check.
        for (int i = 0; i < argc && fits; i++)
            fits = (i == 0 || cgiAppendText(extraArgs, sizeof extraArgs, extraUsed, " ")) &&
                   cgiAppendText(extraArgs, sizeof extraArgs, extraUsed, argv[i]);
    }

    // The extra arguments share this space with the compiler path, the file names and the options,
    // so they can fit their own buffer and still make the command too long.
    char command[2048];
    // A cut command line would run the compiler on other files or options than meant.
    if (!fits ||
        cgiFormatCommand(command, sizeof command, isFile ? src[0] : names[SourceFile],
                         names[ObjectFile], names[ListingFile], entry, profile, extraArgs) < 0) {
        fprintf(stderr, "ERROR : CG compiler command line is too long.\n");
        cgiRemoveTempFiles(names, 3);
        return -1;
    }

    // The listing is read whatever the result, since it carries the compiler's messages for a
    // failed run. The object code is read only after success.
    int result = cgiRunCommand(command);
    *listing = cgiReadTextFile(names[ListingFile]);
    if (result != 0) {
        cgiRemoveTempFiles(names, 3);
        return result;
    }
    *objectCode = cgiReadTextFile(names[ObjectFile]);
    // Both outputs are in memory by now, so the files are no longer needed.
    cgiRemoveTempFiles(names, 3);
    return 0;
}
