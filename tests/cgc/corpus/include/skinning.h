// Matrix palette skinning: each vertex names up to four bones of the palette
// by index and weights them; the last weight is what the others leave of 1.
#ifndef SKINNING_H
#define SKINNING_H

#ifndef BONES
#define BONES 2
#endif
#if BONES < 2 || BONES > 4
#error BONES must be 2, 3 or 4
#endif

#define PALETTE_SIZE 24

#ifdef INDICES_AS_COLOR
// Indices packed in a D3DCOLOR arrive as b, g, r, a in [0, 1].
#define BONE_INDICES(v) ((v).indices.zyxw * 255.001)
#else
#define BONE_INDICES(v) ((v).indices)
#endif

// Object to world, one float3x4 per bone, where the application loads it.
uniform float3x4 bones[PALETTE_SIZE] : register(c20);

struct SkinIn {
    float4 position : POSITION;
    float4 weights : BLENDWEIGHT;
    float4 indices : BLENDINDICES;
    float3 normal : NORMAL;
};

float lastWeight(float4 w) {
#if BONES == 2
    return 1 - w.x;
#elif BONES == 3
    return 1 - w.x - w.y;
#else
    return 1 - w.x - w.y - w.z;
#endif
}

// Adds one bone's share of the position and the normal.
#define ADD_BONE(index, w)                                                                         \
    m = bones[index];                                                                              \
    p += mul(m, v.position) * (w);                                                                 \
    n += mul((float3x3)m, v.normal) * (w)

// The position blended over the vertex's bones; `n` gets the blended normal.
float3 skin(SkinIn v, out float3 n) {
    float last = lastWeight(v.weights);
    float4 i = BONE_INDICES(v);
    float3x4 m;
    float3 p = 0;
    n = 0;
    ADD_BONE(i.x, v.weights.x);
#if BONES == 2
    ADD_BONE(i.y, last);
#elif BONES == 3
    ADD_BONE(i.y, v.weights.y);
    ADD_BONE(i.z, last);
#else
    ADD_BONE(i.y, v.weights.y);
    ADD_BONE(i.z, v.weights.z);
    ADD_BONE(i.w, last);
#endif
    return p;
}

#endif
