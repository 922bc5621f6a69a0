// Vertex stream declarations: matching the application's layout with the program's inputs,
// the declaration tokens, the structure text; the value type sizes.
#include <cstdio>
#include <cstring>
#include <string>

#include "cg_internal.h"
#include "shaderbind/ShaderProgram.h"

namespace {

constexpr int kFirstAttr = cgAttr0Resource;
constexpr int kLastAttr = cgAttr15Resource;
constexpr int kInputRegisters = 16;

// An input counts only if it is varying and sits in one of the 16 attribute registers; other
// varying parameters need no vertex data.
bool IsVertexInput(const cgParam* param) {
    return param->Kind == cgVaryingParam && param->Resource >= kFirstAttr &&
           param->Resource <= kLastAttr;
}

// False for the -1 of a component that no program input reads and that has not been given a spare
// register.
bool HasRegister(const StreamRecord& record) {
    return record.reg >= kFirstAttr && record.reg <= kLastAttr;
}

StreamRecord MakeRecord(const char* name, int type, int reg, const cgParam* input) {
    StreamRecord record;
    memset(record.name, 0, sizeof record.name);
    // Copying at most 63 characters into the zeroed array keeps the last byte 0, so the stored
    // name is always terminated. A null name is stored as an empty one.
    if (name != nullptr) strncpy(record.name, name, sizeof record.name - 1);
    record.type = type;
    record.reg = reg;
    record.input = input;
    return record;
}

// The table follows the order of the D3DVSDT_ values, from D3DVSDT_FLOAT1 = 0 to D3DVSDT_SHORT4 =
// 7, and must stay in that order.
const char* StreamTypeName(int type) {
    static const char* const names[] = {"float",    "D3DXVECTOR2", "D3DXVECTOR3", "D3DXVECTOR4",
                                        "D3DCOLOR", "UBYTE4",      "SHORT2",      "SHORT4"};
    return type >= 0 && type < 8 ? names[type] : "UNKNOWN";
}

// One text for every program: the latest structure text asked for.
std::string& StreamText() {
    static std::string text;
    return text;
}

} // namespace

void ShaderValueTypeShape(int valueType, int* columns, int* rows) {
    if (valueType >= cgFloatValueType && valueType <= cgFloat4ValueType) {
        *columns = valueType - cgFloatValueType + 1;
        *rows = 1;
    } else if (valueType >= cgFloat1x1ValueType && valueType <= cgFloat4x4ValueType) {
        // The matrix types are taken as running through the columns first, four to a row. Offset
        // 11 gives 11 / 4 + 1 = 3 rows and 11 % 4 + 1 = 4 columns.
        const int offset = valueType - cgFloat1x1ValueType;
        *rows = offset / 4 + 1;
        *columns = offset % 4 + 1;
    } else {
        *columns = 0;
        *rows = 0;
    }
}

// Two float4x4 elements give 4 * 4 * 2 = 32; a type without a shape gives 0 for any n.
int ShaderValueTypeComponents(int valueType, int n) {
    int columns = 0, rows = 0;
    ShaderValueTypeShape(valueType, &columns, &rows);
    return columns * rows * n;
}

const std::vector<StreamRecord>& ShaderProgram::GetStreamRecords(int stream) const {
    // A static empty list, so that the returned reference stays valid after the call.
    static const std::vector<StreamRecord> none;
    if (stream < 0 || stream >= ShaderStreamCount) return none;
    return m_streams[stream];
}

// Compares the parameter records by address, since names may be cut or be short names.
bool ShaderProgram::IsBoundInput(const cgParam* param) const {
    for (const std::vector<StreamRecord>& records : m_streams)
        for (const StreamRecord& record : records)
            if (record.input == param) return true;
    return false;
}

// Fills the stream lists, either from the application's layout or, without one, from the program's
// own inputs. Returns 0 on success, -1 if this is not a vertex program, and -2 for an element out
// of range or a program input that no element feeds. After -2 the records made so far remain in
// the lists.
int ShaderProgram::BindStreams(const StreamElement* declaration) {
    if (m_profile != ShaderVertexProfile) return -1;
    // Records from an earlier call are dropped first, so binding again replaces the layout and
    // does not add to it.
    for (std::vector<StreamRecord>& records : m_streams) {
        records.clear();
        records.reserve(16);
    }
    if (declaration != nullptr) {
        for (const StreamElement* element = declaration; element->type != -1; ++element) {
            // A stream or type the declaration format cannot carry would index past the lists
            // or corrupt the token stream.
            if (element->stream < 0 || element->stream >= ShaderStreamCount ||
                element->type < D3DVSDT_FLOAT1 || element->type > D3DVSDT_SHORT4)
                return -2;
            // The input is looked up under the name as stored, cut to 63 characters.
            StreamRecord record = MakeRecord(element->name, element->type, -1, nullptr);
            ShaderParam input = GetVaryingParameter(record.name);
            // A component the program does not read is no error: it keeps a null input and
            // register -1, and BuildStreamDeclaration finds it a spare register.
            if (input != nullptr) {
                record.input = input->Node->Param;
                record.reg = record.input->Resource;
            }
            m_streams[element->stream].push_back(record);
        }
        if (m_program == nullptr) return 0;
        // The opposite check: each vertex input of the program must be fed by some declared
        // component.
        for (cgBindHandle* bind = cgNextBind(m_program, nullptr); bind != nullptr;
             bind = cgNextBind(m_program, bind)) {
            const cgParam* param = bind->Node->Param;
            if (IsVertexInput(param) && !IsBoundInput(param)) {
                // The loop is left before cgNextBind has run out, so the current bind has to be
                // freed here.
                cgFreeBind(bind);
                return -2;
            }
        }
        return 0;
    }

    if (m_program == nullptr) return 0;
    for (cgBindHandle* bind = cgNextBind(m_program, nullptr); bind != nullptr;
         bind = cgNextBind(m_program, bind)) {
        const cgParam* param = bind->Node->Param;
        if (!IsVertexInput(param)) continue;
        // The D3DVSDT_FLOATn values are one less than their component count: a float3 with array
        // size 1 has 3 components and gives 2, which is D3DVSDT_FLOAT3.
        const int type = ShaderValueTypeComponents(param->ValueType, param->ArraySize) - 1;
        m_streams[0].push_back(MakeRecord(param->ShortName, type, param->Resource, param));
    }
    return 0;
}

// Changes the records as well as reading them: the spare registers chosen here are stored in reg,
// so GetStreamStructText lists those components only after this has run.
std::vector<DWORD> ShaderProgram::BuildStreamDeclaration() {
    // The registers of the real inputs are marked over all streams before any spare is chosen.
    // Otherwise an unread component in stream 0 could take a register that an input in a later
    // stream needs.
    bool taken[kInputRegisters] = {};
    for (const std::vector<StreamRecord>& records : m_streams)
        for (const StreamRecord& record : records)
            if (record.input != nullptr && HasRegister(record))
                taken[record.reg - kFirstAttr] = true;

    std::vector<DWORD> tokens;
    for (int stream = 0; stream < ShaderStreamCount; ++stream) {
        std::vector<StreamRecord>& records = m_streams[stream];
        if (records.empty()) continue;
        // A declared component the program does not read still occupies its place in the
        // vertex, so it is loaded into a spare register to keep the later offsets right.
        for (StreamRecord& record : records) {
            if (record.input != nullptr) continue;
            // Takes the lowest free register. With ATTR0 and ATTR2 in use, k stops at 1 and reg
            // becomes 9.
            for (int k = 0; k < kInputRegisters; ++k) {
                if (!taken[k]) {
                    taken[k] = true;
                    record.reg = k + kFirstAttr;
                    break;
                }
            }
        }
        bool any = false;
        for (const StreamRecord& record : records)
            any = any || HasRegister(record);
        // A stream without any loaded component gets no stream token.
        if (!any) continue;
        tokens.push_back(D3DVSD_STREAM(stream));
        // Direct3D places the components one after another in the vertex, so the tokens must keep
        // the order of the declaration. Register numbers start at 0 here, so reg 8 becomes 0. The
        // mask keeps the type within its own field of the token.
        for (const StreamRecord& record : records)
            if (HasRegister(record))
                tokens.push_back(
                    D3DVSD_REG(record.reg - kFirstAttr,
                               (DWORD)record.type & (D3DVSD_DATATYPEMASK >> D3DVSD_DATATYPESHIFT)));
    }
    // The device reads the declaration up to this token, so it is added even when there are no
    // streams.
    tokens.push_back(D3DVSD_END());
    return tokens;
}

const char* ShaderProgram::GetStreamStructText() {
    if (m_profile != ShaderVertexProfile) return nullptr;
    // The text is shared by all programs, so the returned pointer is good only until the next call
    // on any of them; a caller that needs it longer must copy it.
    std::string& text = StreamText();
    text.clear();
    char line[128];
    for (int stream = 0; stream < ShaderStreamCount; ++stream) {
        const std::vector<StreamRecord>& records = m_streams[stream];
        bool any = false;
        for (const StreamRecord& record : records)
            any = any || HasRegister(record);
        if (!any) continue;
        snprintf(line, sizeof line, "struct stream%d\n", stream);
        text += line;
        text += "{\n";
        for (const StreamRecord& record : records) {
            if (!HasRegister(record)) continue;
            // The longest line fits the buffer: 4 spaces, a type name of 11, 2 spaces, a name of
            // 63, the semicolon and the newline make 82 characters.
            snprintf(line, sizeof line, "    %s  %s;\n", StreamTypeName(record.type), record.name);
            text += line;
        }
        text += "}\n";
    }
    return text.c_str();
}
