/*
 * Turns a vertex shader's declaration tokens into a list of vertex elements and constant values.
 * One pass walks the tokens, carrying the current stream and a byte offset that grows with each
 * element or skip. The type sizes that advance the offset also serve to reject unknown types.
 * Elements and constants are appended as they are met, so a failed parse can leave some behind,
 * while the token copy is made only on success.
 */
#include "vertex_declaration.h"

namespace bwd3d {

int DeclTypeBytes(int type) {
    switch (type) {
    case D3DVSDT_FLOAT1:
        return 4;
    case D3DVSDT_FLOAT2:
        return 8;
    case D3DVSDT_FLOAT3:
        return 12;
    case D3DVSDT_FLOAT4:
        return 16;
    case D3DVSDT_D3DCOLOR:
    case D3DVSDT_UBYTE4:
    case D3DVSDT_SHORT2:
        return 4;
    case D3DVSDT_SHORT4:
        return 8;
    default:
        return 0;
    }
}

bool ParseDeclaration(const DWORD* tokens, size_t maxTokens, VertexShaderObject* out,
                      std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (!tokens) return fail("no declaration");
    int stream = -1;
    int offset = 0;
    uint32_t regsSeen = 0;
    size_t i = 0;
    for (;;) {
        if (i >= maxTokens) return fail("declaration has no end token");
        DWORD t = tokens[i++];
        // Compared as a whole token before the type is extracted, since the end token's type bits
        // would otherwise reach the default case and fail.
        if (t == D3DVSD_END()) break;
        DWORD type = (t & D3DVSD_TOKENTYPEMASK) >> D3DVSD_TOKENTYPESHIFT;
        switch (type) {
        case D3DVSD_TOKEN_NOP:
            if (t != 0) return fail("malformed NOP token");
            break;
        case D3DVSD_TOKEN_STREAM:
            if (t & D3DVSD_STREAMTESSMASK) return fail("tessellator streams are not supported");
            stream = int(t & D3DVSD_STREAMNUMBERMASK);
            offset = 0;
            break;
        case D3DVSD_TOKEN_STREAMDATA: {
            if (stream < 0) return fail("stream data before any stream token");
            // A skip adds no element; its count is in four-byte units, so a skip of 3 moves the
            // offset by 12.
            if (t & D3DVSD_DATALOADTYPEMASK) {
                offset += 4 * int((t & D3DVSD_SKIPCOUNTMASK) >> D3DVSD_SKIPCOUNTSHIFT);
                break;
            }
            int dataType = int((t & D3DVSD_DATATYPEMASK) >> D3DVSD_DATATYPESHIFT);
            int reg = int(t & D3DVSD_VERTEXREGMASK);
            int bytes = DeclTypeBytes(dataType);
            if (bytes == 0) return fail("unknown data type");
            if (reg >= D3DVS_INPUTREG_MAX_V1_1) return fail("input register out of range");
            // The range check above keeps this shift within the 32-bit mask.
            if (regsSeen & (1u << reg)) return fail("input register loaded twice");
            regsSeen |= 1u << reg;
            // A FLOAT3 followed by a D3DCOLOR gets offsets 0 and 12, leaving 16 for the next
            // element.
            out->elements.push_back(VertexElement{stream, reg, dataType, offset});
            offset += bytes;
            break;
        }
        case D3DVSD_TOKEN_CONSTMEM: {
            int count = int((t & D3DVSD_CONSTCOUNTMASK) >> D3DVSD_CONSTCOUNTSHIFT);
            int address = int(t & D3DVSD_CONSTADDRESSMASK);
            if (address + count > kMaxVsConst) return fail("constant out of range");
            // i never exceeds maxTokens here, so the unsigned subtraction cannot wrap.
            if (maxTokens - i < size_t(count) * 4) return fail("constant data cut short");
            for (int c = 0; c < count; ++c) {
                std::array<float, 4> v;
                for (int k = 0; k < 4; ++k)
                    v[size_t(k)] = BitsFloat(tokens[i++]);
                out->constants.emplace_back(address + c, v);
            }
            break;
        }
        case D3DVSD_TOKEN_EXT: {
            size_t count = (t & D3DVSD_EXTCOUNTMASK) >> D3DVSD_EXTCOUNTSHIFT;
            if (maxTokens - i < count) return fail("extension data cut short");
            i += count;
            break;
        }
        default:
            return fail("unsupported declaration token");
        }
    }
    // i is already past the end token, so the copy includes it.
    out->declaration.assign(tokens, tokens + i);
    return true;
}

} // namespace bwd3d
