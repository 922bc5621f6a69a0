// Fixed-function vertex lighting: the lights and material of a draw in camera space, and the
// Direct3D 8 lighting equations over one vertex.
#pragma once

#include <d3d8.h>

namespace bwd3d {

class Device;
struct DeviceState;

// Lights a draw takes; Direct3D 8 drivers of the time offered eight at a time.
constexpr int kMaxActiveLights = 8;

struct CameraLight {
    D3DLIGHTTYPE type;
    float diffuse[4], specular[4], ambient[4];
    float position[3];  // camera space
    float direction[3]; // camera space, normalised: where the light shines
    float range;
    float att0, att1, att2;
    float falloff;
    float cosHalfTheta, cosHalfPhi;
};

// Where a material colour comes from (D3DMCS_*), already resolved against what the vertices
// carry: a source the vertex lacks is the material's own colour.
enum class ColorSource { Material, Color1, Color2 };

struct LightingSetup {
    bool enabled = false;
    float worldView[4][4];    // positions into camera space
    float normalMatrix[3][3]; // normals into camera space: the inverse transpose of worldView
    bool normalize = false;
    bool localViewer = true;
    bool specular = false; // SPECULARENABLE: highlights are worked out at all
    ColorSource diffuseSource = ColorSource::Material, ambientSource = ColorSource::Material,
                specularSource = ColorSource::Material, emissiveSource = ColorSource::Material;
    D3DMATERIAL8 material;
    float globalAmbient[4];
    int lightCount = 0;
    CameraLight lights[kMaxActiveLights];
};

// Camera-space position and normal of a vertex, as lighting and coordinate generation see it.
struct EyeVertex {
    float position[3];
    float normal[3];
};

// worldView = world * view of the state; the rest from the render states, the material and
// the enabled lights (the first kMaxActiveLights of them, in index order).
void BuildLighting(const Device& device, bool hasDiffuse, bool hasSpecular, LightingSetup* out);

// The camera-space position and (transformed, normalised when NORMALIZENORMALS asks) normal.
void ToEye(const LightingSetup& l, const float position[4], const float normal[3], EyeVertex* out);

// The lit diffuse and specular colours of a vertex (unsaturated: the caller clamps them).
// vertexDiffuse / vertexSpecular are the colours the vertex carries (or null).
void LightVertex(const LightingSetup& l, const EyeVertex& eye, const float* vertexDiffuse,
                 const float* vertexSpecular, float diffuse[4], float specular[4]);

// m = a * b for 4 by 4 row-vector matrices.
void MultiplyMatrices(const float a[4][4], const float b[4][4], float out[4][4]);

} // namespace bwd3d
