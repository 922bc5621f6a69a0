// Object to clip space, with the matrix where the application loads it.
#ifndef TRANSFORM_H
#define TRANSFORM_H

uniform float4x4 worldViewProj : register(c0);

#define TRANSFORM(p) mul(worldViewProj, p)

#endif
