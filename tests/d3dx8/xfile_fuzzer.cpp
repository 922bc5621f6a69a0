// libFuzzer target: the text .x reader must refuse or read any input without a fault.
#include "d3dx8_internal.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bwd3dx::XMeshData mesh;
    std::string error;
    if (bwd3dx::ParseXFile(data, size, &mesh, &error)) {
        // What the loader relies on: every index names a vertex, one attribute per triangle.
        size_t vertices = mesh.positions.size() / 3;
        for (uint32_t i : mesh.indices)
            if (i >= vertices) __builtin_trap();
        if (mesh.attributes.size() * 3 != mesh.indices.size()) __builtin_trap();
        for (uint32_t a : mesh.attributes)
            if (a >= mesh.materials.size()) __builtin_trap();
    }
    return 0;
}
