/*
 * Lights vertices in camera space. BuildLighting runs first and gathers matrices, colour sources,
 * material and lights from the device into a LightingSetup, which the other steps only read. ToEye
 * then takes a vertex and its normal into camera space, and LightVertex sums the lights'
 * contributions there into a diffuse and a specular colour. Vertices, normals and lights must
 * share that one space, since the distances and cosines are taken directly between them.
 */
#include "lighting.h"

#include "device.h"

#include <cmath>
#include <cstring>

namespace bwd3d {

// The product is built in a local array and copied at the end, so out may be the same matrix as a
// or b.
void MultiplyMatrices(const float a[4][4], const float b[4][4], float out[4][4]) {
    float r[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[i][k] * b[k][j];
            r[i][j] = s;
        }
    std::memcpy(out, r, sizeof r);
}

static float Dot3(const float a[3], const float b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A zero vector is left as it is rather than divided by zero; LightVertex relies on this where the
// half vector vanishes.
static void Normalize3(float v[3]) {
    const float len = std::sqrt(Dot3(v, v));
    if (len > 0.f)
        for (int i = 0; i < 3; ++i)
            v[i] /= len;
}

static void Rgba(const D3DCOLORVALUE& c, float out[4]) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

static ColorSource Source(DWORD rs, bool colorVertex, bool hasDiffuse, bool hasSpecular) {
    if (!colorVertex) return ColorSource::Material;
    if (rs == D3DMCS_COLOR1 && hasDiffuse) return ColorSource::Color1;
    if (rs == D3DMCS_COLOR2 && hasSpecular) return ColorSource::Color2;
    return ColorSource::Material;
}

// Matrices, material and lights are filled in even when lighting is disabled, so ToEye can use the
// setup either way.
void BuildLighting(const Device& device, bool hasDiffuse, bool hasSpecular, LightingSetup* out) {
    const DeviceState& st = device.State();
    LightingSetup& l = *out;
    l.enabled = st.rs[D3DRS_LIGHTING] != 0;
    MultiplyMatrices(st.world.m, st.view.m, l.worldView);
    // The inverse transpose of the upper 3 by 3: its cofactors over the determinant. A singular
    // matrix keeps the cofactors, which still point the normals the same way.
    const float(*m)[4] = l.worldView;
    float cof[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Taking the indices cyclically builds the cofactor's sign in: for i = 0, j = 1 the
            // next line gives m[1][2] * m[2][0] - m[1][0] * m[2][2], already negated, so no
            // separate sign table is needed.
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            cof[i][j] = m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1];
        }
    // Expansion along the first row. The determinant is negative for a mirroring matrix, and
    // dividing by it keeps the normals on the proper side.
    const float det = m[0][0] * cof[0][0] + m[0][1] * cof[0][1] + m[0][2] * cof[0][2];
    const float scale = det != 0.f && std::isfinite(det) ? 1.f / det : 1.f;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            l.normalMatrix[i][j] = cof[i][j] * scale;
    l.normalize = st.rs[D3DRS_NORMALIZENORMALS] != 0;
    l.localViewer = st.rs[D3DRS_LOCALVIEWER] != 0;
    l.specular = st.rs[D3DRS_SPECULARENABLE] != 0;
    const bool colorVertex = st.rs[D3DRS_COLORVERTEX] != 0;
    l.diffuseSource =
        Source(st.rs[D3DRS_DIFFUSEMATERIALSOURCE], colorVertex, hasDiffuse, hasSpecular);
    l.ambientSource =
        Source(st.rs[D3DRS_AMBIENTMATERIALSOURCE], colorVertex, hasDiffuse, hasSpecular);
    l.specularSource =
        Source(st.rs[D3DRS_SPECULARMATERIALSOURCE], colorVertex, hasDiffuse, hasSpecular);
    l.emissiveSource =
        Source(st.rs[D3DRS_EMISSIVEMATERIALSOURCE], colorVertex, hasDiffuse, hasSpecular);
    l.material = st.material;
    const DWORD a = st.rs[D3DRS_AMBIENT];
    l.globalAmbient[0] = float((a >> 16) & 0xff) / 255.f;
    l.globalAmbient[1] = float((a >> 8) & 0xff) / 255.f;
    l.globalAmbient[2] = float(a & 0xff) / 255.f;
    l.globalAmbient[3] = float(a >> 24) / 255.f;
    D3DLIGHT8 lights[kMaxActiveLights];
    l.lightCount = device.EnabledLights(lights, kMaxActiveLights);
    const float(*v)[4] = st.view.m;
    for (int i = 0; i < l.lightCount; ++i) {
        const D3DLIGHT8& in = lights[i];
        CameraLight& c = l.lights[i];
        c.type = in.Type;
        Rgba(in.Diffuse, c.diffuse);
        Rgba(in.Specular, c.specular);
        Rgba(in.Ambient, c.ambient);
        const float p[3] = {in.Position.x, in.Position.y, in.Position.z};
        const float d[3] = {in.Direction.x, in.Direction.y, in.Direction.z};
        // Lights are given in world space, so only the view matrix applies. A position takes the
        // translation row v[3]; a direction must not, or moving the camera would turn it.
        for (int k = 0; k < 3; ++k) {
            c.position[k] = p[0] * v[0][k] + p[1] * v[1][k] + p[2] * v[2][k] + v[3][k];
            c.direction[k] = d[0] * v[0][k] + d[1] * v[1][k] + d[2] * v[2][k];
        }
        Normalize3(c.direction);
        c.range = in.Range;
        c.att0 = in.Attenuation0;
        c.att1 = in.Attenuation1;
        c.att2 = in.Attenuation2;
        c.falloff = in.Falloff;
        // Theta and Phi are the full angles of the inner and outer cones, while rho in LightVertex
        // is measured from the axis, hence the halves.
        c.cosHalfTheta = std::cos(in.Theta * 0.5f);
        c.cosHalfPhi = std::cos(in.Phi * 0.5f);
    }
}

void ToEye(const LightingSetup& l, const float position[4], const float normal[3], EyeVertex* out) {
    const float(*m)[4] = l.worldView;
    float w = 0.f;
    for (int k = 0; k < 3; ++k)
        out->position[k] = position[0] * m[0][k] + position[1] * m[1][k] + position[2] * m[2][k] +
                           position[3] * m[3][k];
    w = position[0] * m[0][3] + position[1] * m[1][3] + position[2] * m[2][3] +
        position[3] * m[3][3];
    // World and view matrices are affine in practice; a projective one is divided out.
    if (w != 0.f && w != 1.f)
        for (float& c : out->position)
            c /= w;
    const float(*n)[3] = l.normalMatrix;
    for (int k = 0; k < 3; ++k)
        out->normal[k] = normal[0] * n[0][k] + normal[1] * n[1][k] + normal[2] * n[2][k];
    if (l.normalize) Normalize3(out->normal);
}

// The result may point into scratch, so scratch must outlive its use and each colour needs its own
// array. A source naming a vertex colour whose pointer is null falls back to the material.
static const float* Pick(ColorSource s, const D3DCOLORVALUE& material, const float* c1,
                         const float* c2, float scratch[4]) {
    if (s == ColorSource::Color1 && c1) return c1;
    if (s == ColorSource::Color2 && c2) return c2;
    Rgba(material, scratch);
    return scratch;
}

void LightVertex(const LightingSetup& l, const EyeVertex& eye, const float* vertexDiffuse,
                 const float* vertexSpecular, float diffuse[4], float specular[4]) {
    float sd[4], sa[4], ss[4], se[4];
    const float* md = Pick(l.diffuseSource, l.material.Diffuse, vertexDiffuse, vertexSpecular, sd);
    const float* ma = Pick(l.ambientSource, l.material.Ambient, vertexDiffuse, vertexSpecular, sa);
    const float* ms =
        Pick(l.specularSource, l.material.Specular, vertexDiffuse, vertexSpecular, ss);
    const float* me =
        Pick(l.emissiveSource, l.material.Emissive, vertexDiffuse, vertexSpecular, se);
    float ambientSum[3] = {0, 0, 0}, diffuseSum[3] = {0, 0, 0}, specularSum[3] = {0, 0, 0};
    const float* n = eye.normal;
    for (int i = 0; i < l.lightCount; ++i) {
        const CameraLight& c = l.lights[i];
        float toLight[3];
        float weight = 1.f; // attenuation times the spotlight factor
        if (c.type == D3DLIGHT_DIRECTIONAL) {
            for (int k = 0; k < 3; ++k)
                toLight[k] = -c.direction[k];
        } else {
            for (int k = 0; k < 3; ++k)
                toLight[k] = c.position[k] - eye.position[k];
            const float d = std::sqrt(Dot3(toLight, toLight));
            // Written as a negation so that a NaN distance skips the light too. A skipped light
            // adds nothing, not even ambient.
            if (!(d <= c.range)) continue;
            // A vertex exactly at the light keeps a zero toLight, so nl is 0 and it gets no
            // diffuse or specular from this light.
            if (d > 0.f)
                for (float& t : toLight)
                    t /= d;
            // With att0 = 1, att1 = 0, att2 = 0.25 and d = 2, denom is 2 and the weight 0.5. A
            // denominator that is not positive means no attenuation.
            const float denom = c.att0 + c.att1 * d + c.att2 * d * d;
            weight = denom > 0.f ? 1.f / denom : 1.f;
            if (c.type == D3DLIGHT_SPOT) {
                // rho: the cosine between the spotlight's axis and the way to the vertex.
                const float rho = -Dot3(toLight, c.direction);
                float spot;
                // Cosines shrink as angles grow, so a larger rho lies nearer the axis. The two
                // outer tests leave only cosHalfPhi < rho <= cosHalfTheta for the last branch,
                // whose divisor is therefore above zero even when the cones coincide.
                if (rho > c.cosHalfTheta)
                    spot = 1.f;
                else if (rho <= c.cosHalfPhi)
                    spot = 0.f;
                else {
                    // Runs from 0 at the outer cone to 1 at the inner: with cosines 0.7 and 0.9,
                    // rho = 0.8 gives t = 0.5, and a falloff of 2 makes that 0.25.
                    const float t = (rho - c.cosHalfPhi) / (c.cosHalfTheta - c.cosHalfPhi);
                    spot = c.falloff == 1.f ? t : std::pow(t, c.falloff);
                }
                weight *= spot;
            }
        }
        const float nl = Dot3(n, toLight);
        // Ambient counts whichever way the surface faces, though the spotlight factor and
        // attenuation still scale it; diffuse needs the light in front.
        for (int k = 0; k < 3; ++k) {
            ambientSum[k] += weight * c.ambient[k];
            if (nl > 0.f) diffuseSum[k] += weight * c.diffuse[k] * nl;
        }
        if (l.specular && nl > 0.f) {
            // The viewer: at the camera, or (orthogonal highlights) infinitely far back along
            // the camera's axis, which looks down +z.
            float view[3] = {0.f, 0.f, -1.f};
            if (l.localViewer) {
                for (int k = 0; k < 3; ++k)
                    view[k] = -eye.position[k];
                Normalize3(view);
            }
            // Blinn's half vector between the directions to light and viewer. If they are opposite
            // it stays zero, nh is 0 and no highlight is added.
            float half[3] = {toLight[0] + view[0], toLight[1] + view[1], toLight[2] + view[2]};
            Normalize3(half);
            const float nh = Dot3(n, half);
            if (nh > 0.f) {
                const float p = l.material.Power == 0.f ? 1.f : std::pow(nh, l.material.Power);
                for (int k = 0; k < 3; ++k)
                    specularSum[k] += weight * c.specular[k] * p;
            }
        }
    }
    // Light colours are summed first and multiplied by the material once, so emissive is added
    // whole and untouched by any light. Sums may exceed 1.
    for (int k = 0; k < 3; ++k) {
        diffuse[k] = me[k] + ma[k] * (l.globalAmbient[k] + ambientSum[k]) + md[k] * diffuseSum[k];
        specular[k] = ms[k] * specularSum[k];
    }
    // Alpha comes straight from the chosen diffuse and specular sources; lights never change it.
    diffuse[3] = md[3];
    specular[3] = ms[3];
}

} // namespace bwd3d
