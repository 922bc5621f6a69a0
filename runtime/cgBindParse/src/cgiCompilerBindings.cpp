// Bindings records: what the reader of the compiler's binding comments produces, and its
// entry points.
#include "cgiCompilerBindings.h"

#include <cstring>

#include "Cg/cgiParseData.h"
#include "cg_internal.h"
#include "cgiLexer.h"

// Builds, fills and frees the record that holds one compiler output's bindings. A parse entry
// point gives the lexer its input, then a fresh record is published in CBinds, where the grammar's
// actions reach it while cgiParse runs. Semantics, uses, bindings and constants are kept in linked
// chains in the order they were added, and semantics are also indexed by name in one hash table
// per connector kind. The parse state is global, so one parse must finish before the next starts.
#define CGI_MODULE "runtime/cgBindParse/src/cgiCompilerBindings"

cgiBindings* CBinds = NULL;
// Unlike CBinds, this keeps its value after a parse ends, until the next cgiSetParseState.
int CProfile = cgUnknownProfile;

void cgiSetParseState(cgiBindings* bindings, int profile) {
    CGI_ASSERT(bindings != NULL);
    CBinds = bindings;
    CProfile = profile;
}

cgiBindings* cgiNewBindings() {
    cgiBindings* Ret = (cgiBindings*)cgiAlloc(sizeof(cgiBindings));
    CGI_CHECK(Ret != NULL, "Ret");
    // Both strings start as heap copies, not literals, so the setters and cgiFreeBindings can free
    // them without a check.
    Ret->ProfileText = cgiStrDup("");
    Ret->ProgramName = cgiStrDup("");
    Ret->Semantics = NULL;
    // The loop variable is a reference to the pointer, so each new table lands in the record
    // itself.
    for (cgiHashTable*& table : Ret->SemanticHash)
        table = cgiHashCreate(4096);
    Ret->Uses = NULL;
    Ret->Bindings = NULL;
    Ret->Constants = NULL;
    return Ret;
}

// The lexer's input must already be set. The caller owns the returned record even when the result
// reports a syntax error.
static cgiBindings* cgiParseBindings(int profile, int* parseResult) {
    cgiBindings* NewBindings = cgiNewBindings();
    CGI_ASSERT(NewBindings != NULL);
    cgiSetParseState(NewBindings, profile);
    // A syntax error ends the reading early; what was read before it stands, and the result
    // says it is not the whole.
    int result = cgiParse();
    if (parseResult != NULL) *parseResult = result;
    // The arena can go while the record lives on, because the set and add functions copy the names
    // and values they are given.
    cgiFreeParseArena();
    CBinds = NULL;
    return NewBindings;
}

cgiBindings* cgiParseBindingsText(const char* str, int profile, int* parseResult) {
    CGI_ASSERT(str != NULL);
    cgiLexSetText(str);
    return cgiParseBindings(profile, parseResult);
}

cgiBindings* cgiParseBindingsFile(FILE* fp, int profile, int* parseResult) {
    CGI_ASSERT(fp != NULL);
    cgiLexSetFile(fp);
    return cgiParseBindings(profile, parseResult);
}

// Each loop reads Next before freeing its element. Uses and bindings only borrow their Semantic
// pointers, so a semantic is freed once, through its own chain.
void cgiFreeBindings(cgiBindings* bindings) {
    CGI_ASSERT(bindings != NULL);
    cgiFree(bindings->ProfileText);
    cgiFree(bindings->ProgramName);
    for (cgiSemantic* semantic = bindings->Semantics; semantic != NULL;) {
        CGI_ASSERT(semantic != NULL);
        cgiSemantic* next = semantic->Next;
        cgiFree(semantic->Name);
        cgiFree(semantic);
        semantic = next;
    }
    for (cgiSemanticUse* use = bindings->Uses; use != NULL;) {
        CGI_ASSERT(use != NULL);
        cgiSemanticUse* next = use->Next;
        cgiFree(use->Name);
        cgiFree(use);
        use = next;
    }
    for (cgiBinding* binding = bindings->Bindings; binding != NULL;) {
        CGI_ASSERT(binding != NULL);
        cgiBinding* next = binding->Next;
        cgiFree(binding->Name);
        cgiFree(binding);
        binding = next;
    }
    for (cgiConstant* constant = bindings->Constants; constant != NULL;) {
        CGI_ASSERT(constant != NULL);
        cgiConstant* next = constant->Next;
        cgiFree(constant->Values);
        cgiFree(constant);
        constant = next;
    }
    for (cgiHashTable* table : bindings->SemanticHash)
        cgiHashDestroy(table);
    cgiFree(bindings);
}

// The old text is freed before the new one is copied, so profile must not point into the record's
// current ProfileText. A repeated call replaces the earlier value.
void cgiSetBindingsProfile(cgiBindings* bindings, const char* profile) {
    CGI_ASSERT(bindings != NULL);
    CGI_ASSERT(profile != NULL);
    cgiFree(bindings->ProfileText);
    bindings->ProfileText = cgiStrDup(profile);
}

void cgiSetBindingsProgramName(cgiBindings* bindings, const char* program_name) {
    CGI_ASSERT(bindings != NULL);
    CGI_ASSERT(program_name != NULL);
    cgiFree(bindings->ProgramName);
    bindings->ProgramName = cgiStrDup(program_name);
}

// The appends walk to the end of their chain; the chains stay short (one element per
// statement of one compiler output).
template <typename Element> static void cgiAppend(Element** head, Element* element) {
    CGI_ASSERT(head != NULL);
    // Stepping through the address of each link makes an empty chain and a tail the same case. The
    // element's own Next must already be NULL, since it becomes the end.
    while (*head != NULL)
        head = &(*head)->Next;
    *head = element;
}

static cgiHashTable* cgiSemanticTable(cgiBindings* bindings, int kind) {
    // The check comes before the lookup because kind indexes a three-element array directly.
    if (kind < 0 || kind > 2) CGI_UNREACHABLE("Shouldn't be here");
    return bindings->SemanticHash[kind];
}

// Names are unique per kind, not per record: adding "COLOR" as kind 1 and then kind 2 gives two
// semantics, while a second kind 1 returns NULL and changes nothing.
cgiSemantic* cgiAddSemantic(cgiBindings* bindings, const char* semantic_name, int kind) {
    CGI_ASSERT(bindings != NULL);
    CGI_ASSERT(semantic_name != NULL);
    cgiHashTable* table = cgiSemanticTable(bindings, kind);
    if (cgiHashLookup(table, semantic_name) != NULL) return NULL;
    cgiSemantic* semantic = (cgiSemantic*)cgiAlloc(sizeof(cgiSemantic));
    CGI_CHECK(semantic != NULL, "Ret != NULL");
    semantic->Name = cgiStrDup(semantic_name);
    semantic->Next = NULL;
    semantic->Kind = kind;
    cgiHashInsert(table, semantic_name, semantic);
    CGI_ASSERT(semantic != NULL);
    cgiAppend(&bindings->Semantics, semantic);
    return semantic;
}

cgiSemantic* cgiFindSemantic(cgiBindings* bindings, const char* semantic_name, int kind) {
    CGI_ASSERT(bindings != NULL);
    CGI_ASSERT(semantic_name != NULL);
    return (cgiSemantic*)cgiHashLookup(cgiSemanticTable(bindings, kind), semantic_name);
}

// The semantic is borrowed, so it should belong to the same record. Repeated names are not merged;
// each call appends another use.
void cgiAddSemanticUse(cgiBindings* bindings, const char* use_name, cgiSemantic* semantic) {
    CGI_ASSERT(bindings != NULL);
    CGI_ASSERT(use_name != NULL);
    cgiSemanticUse* use = (cgiSemanticUse*)cgiAlloc(sizeof(cgiSemanticUse));
    CGI_CHECK(use != NULL, "Ret != NULL");
    use->Name = cgiStrDup(use_name);
    use->Semantic = semantic;
    use->Next = NULL;
    CGI_ASSERT(use != NULL);
    cgiAppend(&bindings->Uses, use);
}

// The name is copied but the semantic pointer is stored as given, with no check for an earlier
// binding of the same name.
void cgiAddBinding(cgiBindings* bindings, const char* name, int valueType, cgiSemantic* semantic,
                   int resource, int resourceIndex, int number, int flag, bool skip) {
    CGI_ASSERT(bindings != NULL);
    CGI_ASSERT(name != NULL);
    cgiBinding* Binding = (cgiBinding*)cgiAlloc(sizeof(cgiBinding));
    CGI_ASSERT(Binding != NULL);
    Binding->ValueType = valueType;
    Binding->Name = cgiStrDup(name);
    Binding->Semantic = semantic;
    Binding->Resource = resource;
    Binding->ResourceIndex = resourceIndex;
    Binding->Number = number;
    Binding->Flag = flag;
    Binding->Skip = skip;
    Binding->Next = NULL;
    cgiBinding* binding = Binding;
    CGI_ASSERT(binding != NULL);
    cgiAppend(&bindings->Bindings, binding);
}

void cgiAddConstant(cgiBindings* bindings, int resource, int index, int nvalues,
                    const double* values) {
    CGI_ASSERT(bindings != NULL);
    CGI_ASSERT(nvalues >= 1);
    CGI_ASSERT(values != NULL);
    cgiConstant* constant = (cgiConstant*)cgiAlloc(sizeof(cgiConstant));
    CGI_CHECK(constant != NULL, "Ret != NULL");
    constant->Resource = resource;
    constant->Index = index;
    constant->Count = nvalues;
    // The values get their own block, freed separately from the constant: four values take 4 *
    // sizeof(double) bytes, and the caller's array may be reused afterwards.
    constant->Values = (double*)cgiAlloc(sizeof(double) * (size_t)nvalues);
    CGI_CHECK(constant->Values != NULL, "Ret != NULL");
    memcpy(constant->Values, values, sizeof(double) * (size_t)nvalues);
    constant->Next = NULL;
    CGI_ASSERT(constant != NULL);
    cgiAppend(&bindings->Constants, constant);
}
