// The runtime's records and their list mechanics, its allocation routines and fatal checks,
// the resource and value-type tables, and the compile pipeline.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cg.h"
#include "cgiHash.h"

// ---- Fatal checks and allocation ----------------------------------------------------------

[[noreturn]] void cgiAssertionFailed(const char* module, int line, const char* condition);

// Each source file defines CGI_MODULE as its path in the source tree before using these.
#define CGI_CHECK(cond, text)                                                                      \
    do {                                                                                           \
        if (!(cond)) cgiAssertionFailed(CGI_MODULE, __LINE__, text);                               \
    } while (0)
#define CGI_ASSERT(cond) CGI_CHECK(cond, #cond)
// Marks a case that can never be reached; the report quotes the sentence compared with null.
#define CGI_UNREACHABLE(sentence)                                                                  \
    cgiAssertionFailed(CGI_MODULE, __LINE__, "\"" sentence "\" == NULL")

void* cgiAlloc(size_t size);
void cgiFree(void* block);
char* cgiStrDup(const char* text);

// ---- Records ------------------------------------------------------------------------------

struct cgParam {
    int32_t RefCount;
    cgParamKind Kind;
    char* Name;
    const char* ShortName;
    double Values[4];
    int32_t ResourceIndex;
    cgResource Resource;
    int32_t ArraySize;
    cgValueType ValueType;
};

struct cgParamNode {
    cgParam* Param;
    cgParamNode* Next;
    cgParamNode* Prev;
};

struct cgParamList {
    cgParamNode* Head;
    cgParamNode* Tail;
    cgiHashTable* NameHash;
};

struct cgSourceText {
    char* Text;
    cgSourceText* Next;
};

struct cgProgram {
    cgParamList* ParamList;
    cgSourceText* Sources;
    char* ObjectCode;
    char* Listing;
    char* ProfileName;
    int Profile;
    char* Name;
    cgContextData* Context;
    cgProgram* Next;
};

struct cgContextData {
    cgProgram* Programs;
    char* LastListing;
};

// ---- Runtime state ------------------------------------------------------------------------

extern bool cgiInitialised;
extern bool cgiInitialising;
// The program whose compiler output is being read, during one compile only.
extern cgProgram* ParseProgram;

void cgiInit();

// ---- Records and lists --------------------------------------------------------------------

cgProgram* cgiNewProgram(cgContextData* context);
void cgiFreeProgram(cgProgram* program);
void cgiAddSource(cgProgram* program, const char* text);
void cgiFreeContextData(cgContextData* context);
int cgiCompileProgram(cgContextData* context, const char* textOrPath, bool isFile, int profile,
                      const char* entry, int argc, const char* const* argv);
cgBindHandle* cgiNewBind(cgParamNode* node);
cgProgramHandle* cgiNewProgramHandle(cgProgram* program);

cgParamList* cgiNewParamList();
cgParamNode* cgiFindParam(cgParamList* list, cgParamKind kind, const char* name);
void cgiAddParam(cgParamList* list, cgParam* param);
void cgiFreeParamList(cgParamList* list);
cgParam* cgiNewParam();
void cgiRetainParam(cgParam* param);
void cgiReleaseParam(cgParam* param);

// ---- Resources, value types and profiles --------------------------------------------------

enum { NTextureUnits = 8 };

// Connector kinds of a semantic: a plain name, a "$vin" member, a "$vout" member.
enum { cgiPlainConnector = 0, cgiInputConnector = 1, cgiOutputConnector = 2 };

extern cgiHashTable* BindLocationHash;
extern cgiHashTable* VertexInputHash;
extern cgiHashTable* VertexOutputHash;
extern cgiHashTable* FragmentInputHash;
extern cgiHashTable* FragmentOutputHash;
extern cgiHashTable* ProfileInputHash[7];
extern cgiHashTable* ProfileOutputHash[7];

void cgiBuildTables();
void cgiFreeTables();
int cgiResolveResource(const char* name, int connectorKind, int profile);
cgParamKind cgiResourceKind(int resource);
const char* cgiResourceName(int resource, int index);
int cgiValueTypeFromName(const char* word);
const char* cgiValueTypeName(int valueType);
const char* cgiValueTypeEnumName(int valueType);
int cgiSetParamType(cgParam* param, const char* typeName, int arraySize);
int cgiProfileFromName(const char* profileName);
bool cgiProfileIsFragment(int profile);
// Returns 0 when every binding comment was read; otherwise the grammar's result, and the
// parameters read before the unreadable line are in the list all the same.
int cgiReadBindings(cgParamList* paramList, const char* objectCode, int profile);

struct cgiBindings;
struct cgiBinding;
struct cgiConstant;
void cgiAddVarParams(cgParamList* paramList, cgiBindings* bindings);
void cgiAddConstParams(cgParamList* paramList, cgiBindings* bindings);
cgParam* cgiParamFromBinding(cgiBinding* binding);
cgParam* cgiParamFromConstant(cgiConstant* constant);
void cgiSetShortName(cgParam* param);

// ---- Compile pipeline ---------------------------------------------------------------------

int cgiCompile(char** objectCode, char** listing, const char* const* sources, int sourceCount,
               bool isFile, int profile, const char* entry, int argc, const char* const* argv);
char* cgiReadTextFile(const char* path);
const char* cgiProfileOption(int profile);
// Formats the compiler's command line into buffer (size bytes). Returns its length, or -1
// when it does not fit.
int cgiFormatCommand(char* buffer, size_t size, const char* source, const char* objectFile,
                     const char* listingFile, const char* entry, int profile,
                     const char* extraArgs);
