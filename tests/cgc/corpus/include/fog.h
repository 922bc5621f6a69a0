// Fog factors: 1 at the near end, 0 in the fog.
#ifndef FOG_H
#define FOG_H

// fogParams: x = 1 / (end - start), y = end.
float linearFog(float z, float4 fogParams) {
    return saturate((fogParams.y - z) * fogParams.x);
}

#endif
