// The runtime's public operations.
#include "cg.h"

#include <cstring>

#include "cg_internal.h"
#include "cgiSystem.h"

// Implements the handle-based interface over contexts, programs and parameters. A caller creates a
// context, compiles text or files into it through cgiCompileProgram, then walks the context's
// program list and a program's parameter list with small handle records. The handles hold bare
// pointers into records the context owns, so they must not be used after cgFreeContext. Iteration
// moves one handle forward in place and frees it when the list ends. Strings handed out still
// belong to the records, so the caller must not free them.
#define CGI_MODULE "runtime/common/cg"

cgContextHandle* cgNewContext() {
    // This allocation also starts the runtime when needed, because cgiAlloc runs cgiInit. The
    // pointers below must be set by hand, since malloc leaves the block uninitialised.
    cgContextHandle* Context = (cgContextHandle*)cgiAlloc(sizeof(cgContextHandle));
    CGI_ASSERT(Context != NULL);
    Context->Data = (cgContextData*)cgiAlloc(sizeof(cgContextData));
    CGI_ASSERT(Context->Data != NULL);
    Context->Data->Programs = NULL;
    Context->Data->LastListing = NULL;
    return Context;
}

// Frees the programs, their parameters and the last listing along with the context. Program and
// bind handles still held by the caller are not freed here and are left dangling.
void cgFreeContext(cgContextHandle* context) {
    CGI_ASSERT(context != NULL);
    cgiFreeContextData(context->Data);
    cgiFree(context);
}

int cgCompileText(cgContextHandle* context, const char* text, int profile, const char* entry) {
    return cgCompileTextArgs(context, text, profile, entry, 0, NULL);
}

int cgCompileFile(cgContextHandle* context, const char* path, int profile, const char* entry) {
    return cgCompileFileArgs(context, path, profile, entry, 0, NULL);
}

// The argv entries reach the compiler's command line joined by blanks and unquoted, so an entry
// that contains blanks must bring its own quotes.
int cgCompileTextArgs(cgContextHandle* context, const char* text, int profile, const char* entry,
                      int argc, const char* const* argv) {
    CGI_ASSERT(context != NULL);
    cgContextData* Context = context->Data;
    CGI_ASSERT(Context != NULL);
    CGI_ASSERT(text != NULL);
    return cgiCompileProgram(Context, text, false, profile, entry, argc, argv);
}

int cgCompileFileArgs(cgContextHandle* context, const char* filename, int profile,
                      const char* entry, int argc, const char* const* argv) {
    CGI_ASSERT(context != NULL);
    cgContextData* Context = context->Data;
    CGI_ASSERT(Context != NULL);
    CGI_ASSERT(filename != NULL);
    return cgiCompileProgram(Context, filename, true, profile, entry, argc, argv);
}

// The text belongs to the context and lasts until a later compile replaces it; a caller that needs
// it longer must copy it. It is null before the first compile or when the compiler left no
// listing.
const char* cgContextListing(cgContextHandle* context) {
    CGI_ASSERT(context != NULL);
    cgContextData* Context = context->Data;
    CGI_ASSERT(Context != NULL);
    return Context->LastListing;
}

// Passing null starts the walk with a new handle. After that the same handle is moved along and
// returned, so a copy of the pointer moves too.
cgProgramHandle* cgNextProgram(cgContextHandle* context, cgProgramHandle* program) {
    CGI_ASSERT(context != NULL);
    cgContextData* Context = context->Data;
    if (program == NULL)
        return Context->Programs == NULL ? NULL : cgiNewProgramHandle(Context->Programs);
    cgProgram* Program = program->Program;
    CGI_ASSERT(Program != NULL);
    CGI_ASSERT(Context->Programs != NULL);
    if (Program->Next != NULL) {
        program->Program = Program->Next;
        return program;
    }
    // The end of the list consumes the handle. A caller that stops earlier must free it with
    // cgFreeProgramHandle.
    cgiFree(program);
    return NULL;
}

cgProgramHandle* cgFirstProgram(cgContextHandle* context) {
    CGI_ASSERT(context != NULL);
    return cgNextProgram(context, NULL);
}

cgProgramHandle* cgFindProgram(cgContextHandle* context, const char* name) {
    CGI_ASSERT(context != NULL);
    CGI_ASSERT(name != NULL);
    cgProgram* Program = context->Data->Programs;
    // The context must already hold a program here, whereas cgFirstProgram answers an empty
    // context with null.
    CGI_ASSERT(Program != NULL);
    for (; Program != NULL; Program = Program->Next)
        if (Program->Name != NULL && strcmp(Program->Name, name) == 0)
            return cgiNewProgramHandle(Program);
    return NULL;
}

void cgFreeProgramHandle(cgProgramHandle* program) {
    CGI_ASSERT(program != NULL);
    cgiFree(program);
}

const char* cgProgramName(cgProgramHandle* program) {
    CGI_ASSERT(program != NULL);
    return program->Program->Name;
}

int cgProgramProfile(cgProgramHandle* program) {
    CGI_ASSERT(program != NULL);
    return program->Program->Profile;
}

const char* cgProgramObjectCode(cgProgramHandle* program) {
    CGI_ASSERT(program != NULL);
    return program->Program->ObjectCode;
}

cgBindHandle* cgNextBind(cgProgramHandle* program, cgBindHandle* bind) {
    CGI_ASSERT(program != NULL);
    // A program without parameters has a null Head, for which cgiNewBind returns null, so the walk
    // ends at once.
    if (bind == NULL) return cgiNewBind(program->Program->ParamList->Head);
    if (bind->Node->Next != NULL) {
        bind->Node = bind->Node->Next;
        return bind;
    }
    cgiFree(bind);
    return NULL;
}

cgBindHandle* cgFindBind(cgProgramHandle* program, const char* name) {
    CGI_ASSERT(program != NULL);
    if (program->Program->ParamList == NULL) return NULL;
    // A name that is not found passes through cgiNewBind as null. A hit gives a new handle that
    // the caller frees.
    return cgiNewBind(cgiFindParam(program->Program->ParamList, cgAnyParam, name));
}

// The copy has its own position on the same node, so advancing or freeing one handle leaves the
// other alone.
cgBindHandle* cgCopyBind(cgBindHandle* bind) {
    CGI_ASSERT(bind != NULL);
    return cgiNewBind(bind->Node);
}

void cgFreeBind(cgBindHandle* iter) {
    CGI_ASSERT(iter != NULL);
    cgiFree(iter);
}

cgParamKind cgBindKind(cgBindHandle* bind) {
    CGI_ASSERT(bind != NULL);
    return bind->Node->Param->Kind;
}

const char* cgBindName(cgBindHandle* bind) {
    CGI_ASSERT(bind != NULL);
    return bind->Node->Param->Name;
}

cgResource cgBindResource(cgBindHandle* bind) {
    CGI_ASSERT(bind != NULL);
    return bind->Node->Param->Resource;
}

int cgBindResourceIndex(cgBindHandle* bind) {
    CGI_ASSERT(bind != NULL);
    return bind->Node->Param->ResourceIndex;
}

cgValueType cgBindValueType(cgBindHandle* bind, int* arraySize) {
    CGI_ASSERT(bind != NULL);
    if (arraySize != NULL) *arraySize = bind->Node->Param->ArraySize;
    return bind->Node->Param->ValueType;
}

int cgSetCompilerPath(const char* path) {
    return cgiSetCompilerPath(path);
}

// The flag is cleared after the tables are gone, so the next cgiAlloc or cgiInit builds them
// again. Contexts are not freed here.
void cgShutdown() {
    if (!cgiInitialised) return;
    cgiFreeTables();
    cgiInitialised = false;
}

const char* cgErrorMessage(int code) {
    switch (code) {
    case cgErrNone:
        return "CG ERROR : No error has occurred.";
    case cgErrCompile:
        return "CG ERROR : The compile returned an error.";
    case cgErrParamType:
        return "CG ERROR : The parameter used is of invalid type.";
    case cgErrProfile:
        return "CG ERROR : The profile is not supported.";
    case cgErrLoad:
        return "CG ERROR : The program did could not load.";
    case cgErrBind:
        return "CG ERROR : The program could not bind.";
    case cgErrNotLoaded:
        return "CG ERROR : The program must be loaded before this operation may be used.";
    case cgErrExtension:
        return "CG ERROR : An unsupported GL extension was required to perform this operation.";
    case cgErrValueType:
        return "CG ERROR : An unknown value type was assigned to a parameter.";
    case cgErrNotMatrix:
        return "CG ERROR : The parameter is not of matrix type.";
    case cgErrEnumerant:
        return "CG ERROR : The enumerant parameter has an invalid value.";
    case cgErrNot4x4:
        return "CG ERROR : The parameter must be a 4x4 matrix type.";
    case cgErrRead:
        return "CG ERROR : The could not be read.";
    case cgErrWrite:
        return "CG ERROR : The could not be written.";
    default:
        return "Uknown error.";
    }
}
