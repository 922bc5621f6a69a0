/* Grammar of the binding comments in the compiler's object output, its parse driver and the
   parse arena that holds its strings and number lists. */
%code requires {
#include "Cg/cgiParseData.h"

struct cgiSemanticRefValue {
    int Kind;
    cgiParseString* Name;
};

struct cgiResourceRefValue {
    int Resource;
    const char* Name;
    int Index;
};
}

%code top {
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cg_internal.h"
#include "cgiCompilerBindings.h"
#include "cgiLexer.h"

#define CGI_MODULE "gen/parser"

/* The stacks start with room for 200 entries and double when full, up to 10000. */
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000
/* The values are plain data, so the stacks may be moved when they grow. */
#define CGIYYSTYPE_IS_TRIVIAL 1

/* The error reporter receives "parse error" and "parser stack overflow". */
static const char* cgiParserMessage(const char* message);
#define YY_(Msgid) cgiParserMessage(Msgid)
}

%code {
static int cgiyylex(void);
static void cgiyyerror(const char* message);
static cgiParseString* cgiFormatParseString(const char* format, ...);
static cgiSemantic* cgiSemanticRef(cgiParseString* name, int kind);
static void cgiMakeResourceRef(cgiResourceRefValue* dst, cgiParseString* name, int index);
static void cgiVarStatement(int valueType, cgiParseString* name, cgiSemanticRefValue semantic,
                            const cgiResourceRefValue* binding, int number, int flag);
static void cgiConstStatement(const cgiResourceRefValue* binding, cgiNumberList* head);
static cgiNumberList* cgiNewNumberList(double value);
static void cgiAppendNumber(cgiNumberList* list, double value);
}

%define api.prefix {cgiyy}

%union {
    cgiParseString* String;
    int Integer;
    double Number;
    cgiSemanticRefValue Semantic;
    cgiResourceRefValue Resource;
    cgiNumberList* List;
}

%token PROFILE SEMANTIC PROGRAM VAR VIN VOUT CONST DEFAULT
%token <String> IDENT
%token <Integer> TYPE INTEGER
%token <Number> FLOAT
%token <Integer> CHARACTER

%type <String> identifier program_name semantic_subject var_name member connector_field
%type <Integer> integer index var_number var_flag var_type type_word connector character
%type <Number> number
%type <Semantic> var_semantic semantic_path_opt semantic_path semantic_word connector_member
%type <Resource> var_resource resource_count resource_ref
%type <List> number_list numbers

/* A line of "var" statements pairs them in either order, and a resource name followed by
   '[' reads its index before any suffix; both choices build the same records. */
%expect 2

%start bindings

%%

bindings: lines ;

lines: lines line '\n'
     | line '\n'
     ;

line: profile_stmt
    | program_stmt
    | semantic_stmts
    | var_stmts
    | const_stmts
    | other_stmt
    ;

profile_stmt: PROFILE identifier {
        CGI_ASSERT(CBinds != NULL);
        const char* profile = $2->Text;
        CGI_ASSERT(profile != NULL);
        cgiSetBindingsProfile(CBinds, profile);
    }
    ;

program_stmt: PROGRAM program_name {
        CGI_ASSERT(CBinds != NULL);
        const char* program_name = $2->Text;
        CGI_ASSERT(program_name != NULL);
        cgiSetBindingsProgramName(CBinds, program_name);
    }
    ;

program_name: identifier { $$ = $1; } ;

semantic_stmts: semantic_stmts semantic_stmt
              | semantic_stmt
              ;

semantic_stmt: SEMANTIC semantic_subject ':' identifier {
        cgiSemantic* semantic = cgiSemanticRef($4, cgiPlainConnector);
        cgiAddSemanticUse(CBinds, $2->Text, semantic);
    }
    | SEMANTIC semantic_subject { cgiAddSemanticUse(CBinds, $2->Text, NULL); }
    ;

semantic_subject: identifier { $$ = $1; }
                | program_name '.' identifier {
        $$ = cgiFormatParseString("%s.%s", $1->Text, $3->Text);
    }
    ;

var_stmts: var_stmts var_pair
         | var_pair
         ;

var_pair: var_stmt var_stmt
        | var_stmt
        ;

var_stmt: VAR var_type var_name ':' var_semantic ':' var_resource ':' var_number ':' var_flag {
        cgiVarStatement($2, $3, $5, &$7, $9, $11);
    }
    ;

var_type: type_word { $$ = $1; } ;
type_word: TYPE { $$ = $1; } ;

var_name: identifier { $$ = $1; }
        | var_name '.' member { $$ = cgiFormatParseString("%s.%s", $1->Text, $3->Text); }
        | var_name '[' index ']' { $$ = cgiFormatParseString("%s[%d]", $1->Text, $3); }
        ;

member: identifier { $$ = $1; } ;
index: integer { $$ = $1; } ;

var_semantic: semantic_path_opt { $$ = $1; }
            | connector_member { $$ = $1; }
            ;

semantic_path_opt: semantic_path { $$ = $1; }
                 | %empty {
        $$.Kind = cgiPlainConnector;
        $$.Name = NULL;
    }
    ;

semantic_path: semantic_word { $$ = $1; }
             | semantic_path '.' member { $$ = $1; }
             | semantic_path '[' index ']' { $$ = $1; }
             ;

semantic_word: identifier {
        $$.Kind = cgiPlainConnector;
        $$.Name = $1;
    }
    ;

connector_member: connector '.' connector_field {
        $$.Kind = $1;
        $$.Name = $3;
    }
    ;

connector_field: identifier { $$ = $1; } ;

connector: VIN { $$ = cgiInputConnector; }
         | VOUT { $$ = cgiOutputConnector; }
         ;

var_resource: resource_count { $$ = $1; }
            | var_resource '.' member { $$ = $1; }
            | var_resource '[' index ']' { $$ = $1; }
            ;

resource_count: resource_ref { $$ = $1; }
              | resource_ref ',' integer { $$ = $1; }
              ;

resource_ref: identifier { cgiMakeResourceRef(&$$, $1, 0); }
            | identifier '[' integer ']' { cgiMakeResourceRef(&$$, $1, $3); }
            | identifier integer { cgiMakeResourceRef(&$$, $1, $2); }
            | %empty { cgiMakeResourceRef(&$$, NULL, 0); }
            ;

var_number: integer { $$ = $1; } ;
var_flag: integer { $$ = $1; } ;

const_stmts: const_stmts const_stmt
           | const_stmt
           ;

const_stmt: CONST resource_ref '=' number_list { cgiConstStatement(&$2, $4); } ;

number_list: numbers { $$ = $1; } ;

numbers: numbers number {
        cgiAppendNumber($1, $2);
        $$ = $1;
    }
    | number { $$ = cgiNewNumberList($1); }
    ;

number: FLOAT { $$ = $1; }
      | integer { $$ = (double)$1; }
      ;

integer: INTEGER { $$ = $1; } ;
character: CHARACTER { $$ = $1; } ;
identifier: IDENT { $$ = $1; } ;

other_stmt: other_items ;

other_items: other_items other_item
           | other_item
           ;

other_item: identifier
          | number
          | character
          ;

%%

static const char* LastParseMessage = NULL;

static const char* cgiParserMessage(const char* message) {
    if (strcmp(message, "syntax error") == 0)
        return "parse error";
    if (strcmp(message, "memory exhausted") == 0)
        return "parser stack overflow";
    return message;
}

/* The reader reports no failure: a parse that stops early leaves a partial record, which is
   what its caller receives. The message is kept for inspection only. */
static void cgiyyerror(const char* message) { LastParseMessage = message; }

const char* cgiLastParseMessage() { return LastParseMessage; }

int cgiParse() {
    LastParseMessage = NULL;
    return cgiyyparse();
}

static int cgiyylex(void) {
    int token = cgiLex();
    switch (token) {
    case cgiTokEnd:
        return CGIYYEOF;
    case cgiTokProfile:
        return PROFILE;
    case cgiTokSemantic:
        return SEMANTIC;
    case cgiTokProgram:
        return PROGRAM;
    case cgiTokVar:
        return VAR;
    case cgiTokVin:
        return VIN;
    case cgiTokVout:
        return VOUT;
    case cgiTokConst:
        return CONST;
    case cgiTokDefault:
        return DEFAULT;
    case cgiTokIdent:
        cgiyylval.String = cgiLexValue.String;
        return IDENT;
    case cgiTokType:
        cgiyylval.Integer = cgiLexValue.Integer;
        return TYPE;
    case cgiTokInteger:
        cgiyylval.Integer = cgiLexValue.Integer;
        return INTEGER;
    case cgiTokFloat:
        cgiyylval.Number = cgiLexValue.Number;
        return FLOAT;
    case cgiTokCharacter:
        cgiyylval.Integer = (unsigned char)cgiLexValue.Character;
        return CHARACTER;
    default:
        /* The single-character tokens keep their character codes. */
        return token;
    }
}

static cgiParseString* cgiFormatParseString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int len = vsnprintf(NULL, 0, format, copy);
    va_end(copy);
    CGI_ASSERT(len >= 0);
    cgiParseString* Ret = (cgiParseString*)cgiParseAlloc(sizeof(cgiParseString));
    Ret->Text = (char*)cgiParseAlloc((size_t)len + 1);
    vsnprintf(Ret->Text, (size_t)len + 1, format, args);
    va_end(args);
    Ret->Next = NULL;
    return Ret;
}

static cgiSemantic* cgiSemanticRef(cgiParseString* name, int kind) {
    if (name == NULL)
        return NULL;
    cgiSemantic* semantic = cgiFindSemantic(CBinds, name->Text, kind);
    if (semantic == NULL)
        semantic = cgiAddSemantic(CBinds, name->Text, kind);
    return semantic;
}

static void cgiMakeResourceRef(cgiResourceRefValue* dst, cgiParseString* name, int index) {
    CGI_ASSERT(dst != NULL);
    dst->Resource = cgUndefinedResource;
    dst->Name = NULL;
    dst->Index = index;
    if (name == NULL)
        return;
    if (strcmp(name->Text, "texunit") == 0) {
        /* Texture units are named with their number: "texunit 3", index 0. */
        dst->Name = cgiFormatParseString("%s %d", "texunit", index)->Text;
        dst->Index = 0;
        return;
    }
    dst->Name = name->Text;
}

static void cgiVarStatement(int valueType, cgiParseString* name, cgiSemanticRefValue semantic,
                            const cgiResourceRefValue* binding, int number, int flag) {
    CGI_ASSERT(binding != NULL);
    int resource = cgiResolveResource(binding->Name, semantic.Kind, CProfile);
    cgiSemantic* Semantic = cgiSemanticRef(semantic.Name, semantic.Kind);
    cgiAddBinding(CBinds, name->Text, valueType, Semantic, resource, binding->Index, number, flag,
                  number < 0);
}

static void cgiConstStatement(const cgiResourceRefValue* binding, cgiNumberList* head) {
    CGI_ASSERT(binding != NULL);
    CGI_ASSERT(head != NULL);
    CGI_ASSERT(head->ListSize > 0);
    int ListSize = head->ListSize;
    double local[4096];
    double* values = local;
    if (ListSize > 4096) {
        values = (double*)cgiAlloc(sizeof(double) * (size_t)ListSize);
        CGI_ASSERT(values != NULL);
    }
    int i = 0;
    for (cgiNumberList* element = head; element != NULL; element = element->Next) {
        CGI_ASSERT(i < ListSize);
        values[i++] = element->Value;
    }
    int resource = cgiResolveResource(binding->Name, cgiPlainConnector, CProfile);
    cgiAddConstant(CBinds, resource, binding->Index, ListSize, values);
    if (values != local)
        cgiFree(values);
}

static cgiNumberList* cgiNewNumberList(double value) {
    cgiNumberList* Ret = (cgiNumberList*)cgiParseAlloc(sizeof(cgiNumberList));
    Ret->Value = value;
    Ret->Next = NULL;
    Ret->ListSize = 1;
    return Ret;
}

static void cgiAppendNumber(cgiNumberList* list, double value) {
    CGI_ASSERT(list != NULL);
    cgiNumberList* element = cgiNewNumberList(value);
    cgiNumberList* last = list;
    while (last->Next != NULL)
        last = last->Next;
    last->Next = element;
    list->ListSize++;
}

/* ---- Parse arena ---------------------------------------------------------------------- */

struct cgiParseChunk {
    size_t TotalSize;
    size_t Used;
    char* Buf;
    cgiParseChunk* Next;
};

static const size_t ParseChunkSize = 4096;

static cgiParseChunk* ParseChunks = NULL;
static cgiParseChunk* CurrentChunk = NULL;

static cgiParseChunk* cgiNewParseChunk(size_t size) {
    cgiParseChunk* Ret = (cgiParseChunk*)cgiAlloc(sizeof(cgiParseChunk));
    CGI_ASSERT(Ret != NULL);
    Ret->TotalSize = size > ParseChunkSize ? size : ParseChunkSize;
    Ret->Used = 0;
    Ret->Buf = (char*)cgiAlloc(Ret->TotalSize);
    CGI_ASSERT(Ret->Buf != NULL);
    Ret->Next = ParseChunks;
    ParseChunks = Ret;
    return Ret;
}

void* cgiParseAlloc(size_t size) {
    CGI_ASSERT(size > 0);
    /* Parse strings and number lists share the chunks; every piece keeps the alignment any
       of them needs. */
    const size_t align = alignof(std::max_align_t);
    size = (size + align - 1) & ~(align - 1);
    /* A request that would fill a whole chunk gets a chunk of its own, as larger ones do. */
    if (size >= ParseChunkSize) {
        cgiParseChunk* own = cgiNewParseChunk(size);
        own->Used = size;
        return own->Buf;
    }
    if (CurrentChunk == NULL || CurrentChunk->Used + size >= CurrentChunk->TotalSize) {
        cgiParseChunk* NewChunk = cgiNewParseChunk(size);
        CGI_ASSERT(size < NewChunk->TotalSize);
        CurrentChunk = NewChunk;
    }
    void* block = CurrentChunk->Buf + CurrentChunk->Used;
    CurrentChunk->Used += size;
    return block;
}

void cgiFreeParseArena() {
    for (cgiParseChunk* chunk = ParseChunks; chunk != NULL;) {
        CGI_ASSERT(chunk != NULL);
        cgiParseChunk* next = chunk->Next;
        cgiFree(chunk->Buf);
        cgiFree(chunk);
        chunk = next;
    }
    ParseChunks = NULL;
    CurrentChunk = NULL;
}
