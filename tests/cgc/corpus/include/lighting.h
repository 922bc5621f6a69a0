// Per-vertex lighting terms shared by the lit programs.
#pragma once

// Lambert term of a directional light; two-sided surfaces light their back too.
float lambert(float3 n, float3 toLight) {
#ifdef TWO_SIDED
    return abs(dot(n, toLight));
#else
    return max(dot(n, toLight), 0);
#endif
}

#define AMBIENT_PLUS(diffuse, ambient, term) saturate((diffuse) * (term) + (ambient))
