/*
 * Looks up the locations of a generated program's uniforms once, at construction, and afterwards
 * writes a draw's values to them. SetVertex fills what the vertex half reads and SetCascade what
 * the pixel half reads. A location of -1, GL's answer for a uniform the linked program lacks, is
 * passed over. Both setters write the fog parameters and the depth range, so where both run for
 * one draw the later call's values stay.
 */
#include "ff_uniforms.h"

#include "ff_common.h"
#include "ff_program.h"

#include "clip.h"
#include "texture_stages.h"
#include "vertex_stage.h"

#include <epoxy/gl.h>

#include <string>

namespace bwd3d::gl {

using namespace ff;

int FfUniforms::Find(const char* name) const {
    return glGetUniformLocation(program_, name);
}

// GL numbers the elements of a uniform array as it likes: each is looked up by name.
int FfUniforms::FindElement(const char* name, int index) const {
    // Builds the name GL knows an element by: index 2 of an array "a" is asked for as "a[2]".
    const std::string n = std::string(name) + "[" + std::to_string(index) + "]";
    return glGetUniformLocation(program_, n.c_str());
}

// The array sizes here match those the setters loop over, so a wider array must change in the
// header, here and in the setters together.
FfUniforms::FfUniforms(unsigned program) : program_(program) {
    for (int i = 0; i < 4; ++i) {
        wvp_[i] = FindElement(kWvp, i);
        worldView_[i] = FindElement(kWorldView, i);
        material_[i] = FindElement(kMaterial, i);
    }
    for (int i = 0; i < 3; ++i)
        normal_[i] = FindElement(kNormalMatrix, i);
    for (int i = 0; i < 6; ++i)
        clipPlanes_[i] = FindElement(kClipPlanes, i);
    // Eight stages of four vectors each: stage s has elements 4 * s to 4 * s + 3.
    for (int i = 0; i < 32; ++i)
        texMatrix_[i] = FindElement(kTexMatrix, i);
    for (int i = 0; i < 8; ++i) {
        lightDiffuse_[i] = FindElement(kLightDiffuse, i);
        lightSpecular_[i] = FindElement(kLightSpecular, i);
        lightAmbient_[i] = FindElement(kLightAmbient, i);
        lightPosition_[i] = FindElement(kLightPosition, i);
        lightDirection_[i] = FindElement(kLightDirection, i);
        lightAtt_[i] = FindElement(kLightAtt, i);
        lightSpot_[i] = FindElement(kLightSpot, i);
        bumpMat_[i] = FindElement(kCascadeBumpMat, i);
        bumpLum_[i] = FindElement(kCascadeBumpLum, i);
        // The samplers are separate uniforms with a name each, not elements of one array.
        sampler_[i] = Find(kCascadeSampler[i]);
        cubeSize_[i] = FindElement(kCubeSize, i);
    }
    screen_ = Find(kScreen);
    depthRange_ = Find(kDepthRange);
    fog_ = Find(kFogParams);
    power_ = Find(kPower);
    ambient_ = Find(kGlobalAmbient);
    factor_ = Find(kFactor);
    fogColor_ = Find(kFogColor);
    alphaRef_ = Find(kAlphaRef);
}

static void Vec4(int at, const float* v) {
    if (at >= 0) glUniform4fv(at, 1, v);
}

static void Vec3(int at, const float* v) {
    if (at >= 0) glUniform3fv(at, 1, v);
}

static void Color(int at, const D3DCOLORVALUE& c) {
    const float v[4] = {c.r, c.g, c.b, c.a};
    Vec4(at, v);
}

void FfUniforms::SetVertex(const VertexSetup& setup, const DeviceState& st) const {
    const D3DVIEWPORT8& vp = st.viewport;
    // Starts zeroed, so userPlanes is 0 unless SetUserClipPlanes fills it in.
    Viewport planes{};
    SetUserClipPlanes(st, false, &planes);
    for (int i = 0; i < planes.userPlanes && i < 6; ++i)
        Vec4(clipPlanes_[i], planes.user[i]);
    for (int i = 0; i < 4; ++i)
        Vec4(wvp_[i], setup.wvp[i]);
    const LightingSetup& l = setup.lighting;
    for (int i = 0; i < 4; ++i)
        Vec4(worldView_[i], l.worldView[i]);
    for (int i = 0; i < 3; ++i)
        Vec3(normal_[i], l.normalMatrix[i]);
    // Stage 2, for example, fills elements 8 to 11, the ones StageCoords names for it in the
    // generated source.
    for (int s = 0; s < 8; ++s)
        for (int r = 0; r < 4; ++r)
            Vec4(texMatrix_[4 * s + r], setup.stageCoords[s].m[r]);
    // The viewport as the software device's projection uses it.
    const float screen[4] = {float(vp.X), float(vp.Y), float(vp.Width) * 0.5f,
                             float(vp.Height) * 0.5f};
    // The vertex program computes (x - X) / half width - 1: with X = 0 and Width = 640, x = 320
    // becomes 0 and x = 640 becomes 1.
    Vec4(screen_, screen);
    // The second component is the extent, not MaxZ, because the vertex program divides by it and
    // tests it for zero.
    if (depthRange_ >= 0) glUniform2f(depthRange_, vp.MinZ, vp.MaxZ - vp.MinZ);
    const FogSetup& f = setup.fog;
    const float fog[4] = {f.start, f.end, f.density, f.distanceScale};
    Vec4(fog_, fog);
    Color(material_[0], l.material.Diffuse);
    Color(material_[1], l.material.Ambient);
    Color(material_[2], l.material.Specular);
    Color(material_[3], l.material.Emissive);
    if (power_ >= 0) glUniform1f(power_, l.material.Power);
    Vec4(ambient_, l.globalAmbient);
    // Elements past lightCount keep their old values; the generated lighting code has a block just
    // for the lights its key counts.
    for (int i = 0; i < l.lightCount && i < 8; ++i) {
        const CameraLight& c = l.lights[i];
        Vec4(lightDiffuse_[i], c.diffuse);
        Vec4(lightSpecular_[i], c.specular);
        Vec4(lightAmbient_[i], c.ambient);
        Vec3(lightPosition_[i], c.position);
        Vec3(lightDirection_[i], c.direction);
        // The shader takes x as the range and y, z, w as the constant, linear and quadratic terms
        // of the attenuation.
        const float att[4] = {c.range, c.att0, c.att1, c.att2};
        Vec4(lightAtt_[i], att);
        // The shader reads x as the exponent, y as the cosine of full light and z as the cosine of
        // none.
        const float spot[3] = {c.falloff, c.cosHalfTheta, c.cosHalfPhi};
        Vec3(lightSpot_[i], spot);
    }
}

void FfUniforms::SetCascade(const Cascade& c, const DeviceState& st) const {
    Vec4(factor_, c.factor);
    Vec3(fogColor_, c.fogColor);
    const float fog[4] = {c.fog.start, c.fog.end, c.fog.density, c.fog.distanceScale};
    Vec4(fog_, fog);
    // The low byte goes over unscaled, as a number from 0 to 255.
    if (alphaRef_ >= 0) glUniform1f(alphaRef_, float(st.rs[D3DRS_ALPHAREF] & 0xff));
    if (depthRange_ >= 0)
        glUniform2f(depthRange_, st.viewport.MinZ, st.viewport.MaxZ - st.viewport.MinZ);
    for (int s = 0; s < 8; ++s) {
        // The bump states hold the bits of floats in DWORDs, so they are reinterpreted rather than
        // converted.
        const DWORD* t = st.tss[s];
        const float m[4] = {BitsFloat(t[D3DTSS_BUMPENVMAT00]), BitsFloat(t[D3DTSS_BUMPENVMAT01]),
                            BitsFloat(t[D3DTSS_BUMPENVMAT10]), BitsFloat(t[D3DTSS_BUMPENVMAT11])};
        Vec4(bumpMat_[s], m);
        if (bumpLum_[s] >= 0)
            glUniform2f(bumpLum_[s], BitsFloat(t[D3DTSS_BUMPENVLSCALE]),
                        BitsFloat(t[D3DTSS_BUMPENVLOFFSET]));
        // Unit s is where the draw binds stage s's texture and sampler object.
        if (sampler_[s] >= 0) glUniform1i(sampler_[s], s);
        if (cubeSize_[s] >= 0) glUniform1f(cubeSize_[s], c.cubeSize[s]);
    }
}

} // namespace bwd3d::gl
