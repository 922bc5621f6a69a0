// The device calls of one whole frame, in their order: targets, clears, render and stage
// states, textures, shaders, streams and draws, written out as the frame's passes list them.
// Constant uploads are left out: which registers they fill is the compiled programs' business.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ForwardingDevice.h"
#include "SceneHarness.h"
#include "mmsystem.h"
#include "scene/Effect.h"
#include "scene/MapMesh.h"
#include "scene/Shots.h"
#include "scene/SkyGlobe.h"

namespace {

// Checks that RenderFrame makes an exact sequence of device calls. A RecordingDevice is placed in
// front of the harness's device before the tests run; it turns the calls it overrides into short
// text lines and forwards them, so the frame still renders. NameTheObjects ties resource addresses
// and shader handles to readable names, which must happen before recording. RecordAndCompare then
// records a single frame, builds the matching list with ExpectedFrame from the ping-pong index and
// the reset flag, and reports the first line where the two differ. The wording of a line in the
// overrides and in ExpectedFrame must therefore change together.
std::string Hex(DWORD v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

// A state missing from this table is still recorded, under its hex number, so an unexpected one
// shows up as a difference instead of vanishing.
const std::map<DWORD, const char*> kRenderStates = {
    {D3DRS_ZENABLE, "ZENABLE"},   {D3DRS_ZWRITEENABLE, "ZWRITEENABLE"},
    {D3DRS_CULLMODE, "CULLMODE"}, {D3DRS_ALPHABLENDENABLE, "ALPHABLENDENABLE"},
    {D3DRS_SRCBLEND, "SRCBLEND"}, {D3DRS_DESTBLEND, "DESTBLEND"},
    {D3DRS_LIGHTING, "LIGHTING"}, {D3DRS_COLORWRITEENABLE, "COLORWRITEENABLE"},
};
const std::map<DWORD, const char*> kCull = {
    {D3DCULL_NONE, "NONE"}, {D3DCULL_CW, "CW"}, {D3DCULL_CCW, "CCW"}};
const std::map<DWORD, const char*> kStageStates = {
    {D3DTSS_COLOROP, "COLOROP"},     {D3DTSS_COLORARG1, "COLORARG1"},
    {D3DTSS_COLORARG2, "COLORARG2"}, {D3DTSS_ADDRESSU, "ADDRESSU"},
    {D3DTSS_ADDRESSV, "ADDRESSV"},   {D3DTSS_MAGFILTER, "MAGFILTER"},
    {D3DTSS_MINFILTER, "MINFILTER"},
};
const std::map<DWORD, const char*> kOps = {{D3DTOP_DISABLE, "DISABLE"},
                                           {D3DTOP_SELECTARG1, "SELECTARG1"},
                                           {D3DTOP_MODULATE, "MODULATE"},
                                           {D3DTOP_ADD, "ADD"}};
const std::map<DWORD, const char*> kArgs = {
    {D3DTA_DIFFUSE, "DIFFUSE"}, {D3DTA_CURRENT, "CURRENT"}, {D3DTA_TEXTURE, "TEXTURE"}};
const std::map<DWORD, const char*> kAddress = {{D3DTADDRESS_WRAP, "WRAP"},
                                               {D3DTADDRESS_CLAMP, "CLAMP"}};
const std::map<DWORD, const char*> kFilters = {{D3DTEXF_POINT, "POINT"},
                                               {D3DTEXF_LINEAR, "LINEAR"}};
const std::map<DWORD, const char*> kPrimitives = {{D3DPT_TRIANGLELIST, "TRIANGLELIST"},
                                                  {D3DPT_TRIANGLEFAN, "TRIANGLEFAN"}};

// Falls back to the hex value for anything the table lacks; the lookup does not insert, so the
// tables can stay const.
std::string Named(const std::map<DWORD, const char*>& names, DWORD v) {
    auto it = names.find(v);
    return it != names.end() ? it->second : Hex(v);
}

class RecordingDevice : public ForwardingDevice {
  public:
    using ForwardingDevice::ForwardingDevice;

    // Off except around the RenderFrame call in RecordAndCompare, which keeps set-up frames and
    // the harness's own calls out of the list.
    bool recording = false;
    std::vector<std::string> calls;
    // Keyed by address: a resource that is created anew needs NameTheObjects again before its name
    // is found.
    std::map<const void*, std::string> objects; // resources by name
    std::map<DWORD, std::string> vertexShaders; // shader handles by program file
    std::map<DWORD, std::string> pixelShaders;

    // A null depth surface is written as "none", so a pass that draws without depth reads "target
    // burnMap none".
    HRESULT SetRenderTarget(IDirect3DSurface8* target, IDirect3DSurface8* depth) override {
        Note("target " + Name(target) + " " + Name(depth));
        return ForwardingDevice::SetRenderTarget(target, depth);
    }
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                  DWORD stencil) override {
        std::string what = "clear";
        if (flags & D3DCLEAR_TARGET) what += " TARGET " + Hex(color);
        // std::to_string gives "1.000000" for 1.0f, and the first three characters leave "1.0".
        if (flags & D3DCLEAR_ZBUFFER) what += " ZBUFFER " + std::to_string(z).substr(0, 3);
        // A clear limited to rectangles gets a suffix that no expected line has, so it fails the
        // comparison.
        Note(what + (count ? " rects" : ""));
        (void)stencil;
        return ForwardingDevice::Clear(count, rects, flags, color, z, stencil);
    }
    // Cull modes are written by name, other values in hex: a colour write mask of 15 appears as
    // "f".
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
        Note("rs " + Named(kRenderStates, state) + " " +
             (state == D3DRS_CULLMODE ? Named(kCull, value) : Hex(value)));
        return ForwardingDevice::SetRenderState(state, value);
    }
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
        // Hex is the default; the branches below pick the table that fits the state, because the
        // same number means different things for an operation, an argument, an address mode or a
        // filter.
        std::string v = Hex(value);
        if (type == D3DTSS_COLOROP)
            v = Named(kOps, value);
        else if (type == D3DTSS_COLORARG1 || type == D3DTSS_COLORARG2)
            v = Named(kArgs, value);
        else if (type == D3DTSS_ADDRESSU || type == D3DTSS_ADDRESSV)
            v = Named(kAddress, value);
        else if (type == D3DTSS_MAGFILTER || type == D3DTSS_MINFILTER)
            v = Named(kFilters, value);
        Note("tss " + std::to_string(stage) + " " + Named(kStageStates, type) + " " + v);
        return ForwardingDevice::SetTextureStageState(stage, type, value);
    }
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override {
        Note("tex " + std::to_string(stage) + " " + Name(texture));
        return ForwardingDevice::SetTexture(stage, texture);
    }
    // Direct3D 8 passes either a vertex format code or a shader handle through this call, so the
    // one format the frame uses is tested before the handle lookup.
    HRESULT SetVertexShader(DWORD handle) override {
        Note("vs " + (handle == (D3DFVF_XYZRHW | D3DFVF_TEX1) ? std::string("XYZRHW|TEX1")
                                                              : Shader(vertexShaders, handle)));
        return ForwardingDevice::SetVertexShader(handle);
    }
    // Handle 0 selects no pixel shader and is written "none", not looked up as a program.
    HRESULT SetPixelShader(DWORD handle) override {
        Note("ps " + (handle == 0 ? std::string("none") : Shader(pixelShaders, handle)));
        return ForwardingDevice::SetPixelShader(handle);
    }
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override {
        Note("stream " + std::to_string(stream) + " " + Name(buffer) + " " +
             std::to_string(stride));
        return ForwardingDevice::SetStreamSource(stream, buffer, stride);
    }
    HRESULT SetIndices(IDirect3DIndexBuffer8* indices, UINT base) override {
        Note("indices " + Name(indices) + " " + std::to_string(base));
        return ForwardingDevice::SetIndices(indices, base);
    }
    // The numbers follow the argument order: lowest vertex index, vertex count, first index,
    // primitive count.
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertices,
                                 UINT startIndex, UINT primitives) override {
        Note("draw " + Named(kPrimitives, type) + " " + std::to_string(minIndex) + " " +
             std::to_string(vertices) + " " + std::to_string(startIndex) + " " +
             std::to_string(primitives));
        return ForwardingDevice::DrawIndexedPrimitive(type, minIndex, vertices, startIndex,
                                                      primitives);
    }
    // The vertex data itself is not recorded, so wrong corner positions in such a quad would pass
    // this test.
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitives, const void* data,
                            UINT stride) override {
        Note("drawUP " + Named(kPrimitives, type) + " " + std::to_string(primitives) + " " +
             std::to_string(stride));
        return ForwardingDevice::DrawPrimitiveUP(type, primitives, data, stride);
    }
    HRESULT GetDepthStencilSurface(IDirect3DSurface8** surface) override {
        Note("get depth");
        return ForwardingDevice::GetDepthStencilSurface(surface);
    }

  private:
    // Callers build the text before the flag is tested, so frames rendered with recording off
    // still pay for the strings.
    void Note(const std::string& call) {
        if (recording) calls.push_back(call);
    }
    // Null is tested first, so a resource global that was null when it was registered still reads
    // "none". An address nobody registered reads "unknown" and so cannot match an expected name.
    std::string Name(const void* object) {
        if (object == nullptr) return "none";
        auto it = objects.find(object);
        return it != objects.end() ? it->second : "unknown";
    }
    // The map is a parameter because vertex and pixel shader handles are kept apart; one number
    // may occur in both.
    static std::string Shader(const std::map<DWORD, std::string>& shaders, DWORD handle) {
        auto it = shaders.find(handle);
        return it != shaders.end() ? it->second : "shader " + Hex(handle);
    }
};

// Set by Wrap and null until then, which the fixture checks before using it.
RecordingDevice* g_recorder = nullptr;

// The recorder is built around the device of the first call; a later call returns the same one and
// ignores its argument.
IDirect3DDevice8* Wrap(IDirect3DDevice8* device) {
    // The shader programs hold counted references to the device until the ShaderSystem goes
    // at exit, after every static of this file: the wrapper must outlive them all.
    static RecordingDevice* recorder = new RecordingDevice(device);
    g_recorder = recorder;
    return recorder;
}

// The variable exists for its initializer, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the returned object and deletes it.
const auto* const g_wrapped = ::testing::AddGlobalTestEnvironment([] {
    struct Install : ::testing::Environment {
        // Global environments are set up before the first test, so the wrapper is requested ahead
        // of any fixture in the program.
        void SetUp() override { SceneHarness::WrapDevice(Wrap); }
    };
    return new Install;
}());

// The names the expected calls use for the effect's resources and programs.
void NameTheObjects(RecordingDevice* r) {
    // The globals are read when the function runs, not at program start, so the scene must already
    // be loaded.
    struct {
        const void* object;
        const char* name;
    } names[] = {
        {g_backBuffer, "backBuffer"},
        {SceneHarness::DepthSurface(), "depth"},
        {g_collisionMaskSurface, "collisionMask"},
        {g_collisionMaskTexture, "collisionMaskTex"},
        {g_burnMapSurface, "burnMap"},
        {g_burnMapTexture, "burnMapTex"},
        {g_scorchMapSurface, "scorchMap"},
        {g_scorchMapTexture, "scorchMapTex"},
        {g_burnViewSurface, "burnView"},
        {g_burnViewTexture, "burnViewTex"},
        {g_fireSurfaces[0], "fire0"},
        {g_fireSurfaces[1], "fire1"},
        {g_fireTextures[0], "fire0Tex"},
        {g_fireTextures[1], "fire1Tex"},
        {g_flameSurfaces[0], "flame0"},
        {g_flameSurfaces[1], "flame1"},
        {g_flameTextures[0], "flame0Tex"},
        {g_flameTextures[1], "flame1Tex"},
        {g_fireSeedTexture, "fireSeedTex"},
        {g_skyVertexBuffer, "skyVB"},
        {g_skyIndexBuffer, "skyIB"},
        {g_skyTexture, "skyTex"},
        {g_globeVertexBuffer, "globeVB"},
        {g_globeIndexBuffer, "globeIB"},
        {g_globeTexture, "earthTex"},
        {g_mapMesh.vertexBuffer, "mapVB"},
        {g_mapMesh.indexBuffer, "mapIB"},
        {g_mapMesh.textures[0], "mapTex"},
    };
    // Assignment overwrites an earlier name for the same address, which lets every test's set-up
    // run this again.
    for (const auto& n : names)
        r->objects[n.object] = n.name;
    // The position in this list is the index passed to GetShaderHandle, so the order must match
    // that of the shader context.
    const char* programs[] = {"vs.cg",    "ps.cg",    "CollisionV.cg",
                              "BurnV.cg", "BurnP.cg", "BlackV.cg"};
    for (int i = 0; i < 6; ++i) {
        // Entries 1 and 4, ps.cg and BurnP.cg, are the pixel programs; the others go into the
        // vertex shader map.
        const bool pixel = i == 1 || i == 4;
        (pixel ? r->pixelShaders : r->vertexShaders)[g_shaderContext->GetShaderHandle(i)] =
            programs[i];
    }
}

// One frame as the frame's passes list its calls: a normal frame with one shot flying in slot
// 0, or a reset frame (where no shot flies); p is the frame's ping-pong index.
std::vector<std::string> ExpectedFrame(int p, bool reset) {
    // P marks the buffers this frame draws into and Q those of the frame before: with p = 0, the
    // fire pattern goes to fire0 and reads fire1Tex.
    const std::string P = std::to_string(p), Q = std::to_string(1 - p);
    const D3DXATTRIBUTERANGE& map = g_mapMesh.attributeRanges[0];
    // A range counts faces, while the draw call wants the first index, hence the factor of three.
    const std::string drawMap = "draw TRIANGLELIST " + std::to_string(map.VertexStart) + " " +
                                std::to_string(map.VertexCount) + " " +
                                std::to_string(map.FaceStart * 3) + " " +
                                std::to_string(map.FaceCount);
    const std::string drawGlobe = "draw TRIANGLELIST 0 561 0 1024";
    const std::string drawSky = "draw TRIANGLELIST 0 66 0 64";
    std::vector<std::string> e;
    auto add = [&e](std::initializer_list<std::string> calls) { e.insert(e.end(), calls); };
    // Both ends are included, so from 1 to 3 adds three lines, one per stage. A state is set on
    // all its stages before the next state follows, and the comparison depends on that order.
    auto eachStage = [&e](int from, int to, const std::string& what) {
        for (int s = from; s <= to; ++s)
            e.push_back("tss " + std::to_string(s) + " " + what);
    };
    // The stage states for the sky, used by the burn view and the final pass; the textures differ
    // between the two, so each pass lists its own.
    auto sky = [&] {
        add({"tss 0 COLOROP MODULATE", "tss 0 COLORARG1 TEXTURE", "tss 0 COLORARG2 DIFFUSE",
             "tss 1 COLOROP DISABLE", "tss 0 MAGFILTER LINEAR", "tss 0 MINFILTER LINEAR",
             "tss 0 ADDRESSU WRAP", "tss 0 ADDRESSV CLAMP"});
    };

    add({"get depth"});
    // The reset clears the burn map before any pass reads it, then puts the back buffer and its
    // depth surface back.
    if (reset) add({"target burnMap none", "clear TARGET ff000000", "target backBuffer depth"});
    // Fire pattern: the seed in a reset frame, else the previous pattern.
    add({"target fire" + P + " none", "tss 0 COLOROP SELECTARG1", "tss 0 COLORARG1 TEXTURE",
         "tss 0 MAGFILTER POINT", "tss 0 MINFILTER POINT",
         reset ? "tex 0 fireSeedTex" : "tex 0 fire" + Q + "Tex", "vs XYZRHW|TEX1", "ps none",
         "drawUP TRIANGLELIST 4 24"});
    // Depth pass: the map alone, from below.
    add({"target collisionMask depth", "clear ZBUFFER 1.0", "rs CULLMODE CW",
         "rs COLORWRITEENABLE 0", "vs vs.cg", "ps ps.cg", "stream 0 mapVB 24", "indices mapIB 0",
         "tex 0 none", "tex 1 none", drawMap, "rs COLORWRITEENABLE f", "rs ZWRITEENABLE 0"});
    // Collision of slot 0 and its accumulation into the burn map.
    if (!reset)
        add({"target collisionMask depth",
             "clear TARGET ff000000",
             "tss 0 COLOROP SELECTARG1",
             "tss 0 COLORARG1 DIFFUSE",
             "rs CULLMODE NONE",
             "vs CollisionV.cg",
             "ps none",
             "stream 0 globeVB 24",
             "indices globeIB 0",
             drawGlobe,
             "rs CULLMODE CW",
             "stream 0 globeVB 24",
             "indices globeIB 0",
             drawGlobe,
             "rs CULLMODE CCW",
             "target burnMap none",
             "tss 0 COLOROP SELECTARG1",
             "tss 0 COLORARG1 TEXTURE",
             "rs ALPHABLENDENABLE 1",
             "tex 0 collisionMaskTex",
             "vs XYZRHW|TEX1",
             "ps none",
             "drawUP TRIANGLEFAN 2 24",
             "rs ALPHABLENDENABLE 0"});
    // The depth pass switched depth writes off and culling to CW. In a normal frame the collision
    // pass has already returned to CCW and this sets it again; in a reset frame, which skips that
    // pass, this is where it is restored.
    add({"rs ZWRITEENABLE 1", "rs CULLMODE CCW"});
    // Scorch: four burn-map samples added by the stage cascade.
    add({"target scorchMap none", "clear TARGET ff000000", "tss 0 COLOROP SELECTARG1"});
    // Stage 0 selects its sample and stages 1 to 3 each add theirs to CURRENT, the result of the
    // stage before, which sums the four samples in one draw.
    eachStage(1, 3, "COLOROP ADD");
    eachStage(0, 3, "COLORARG1 TEXTURE");
    eachStage(1, 3, "COLORARG2 CURRENT");
    eachStage(0, 3, "ADDRESSU CLAMP");
    eachStage(0, 3, "ADDRESSV CLAMP");
    // The same texture is bound to all four stages, and all four are unbound after the draw.
    add({"vs BlackV.cg", "ps none", "tex 0 burnMapTex", "tex 1 burnMapTex", "tex 2 burnMapTex",
         "tex 3 burnMapTex", "drawUP TRIANGLEFAN 2 24", "tex 0 none", "tex 1 none", "tex 2 none",
         "tex 3 none"});
    // Burn view: untextured sky, the map with the burn map.
    add({"target burnView depth", "clear ZBUFFER 1.0", "vs vs.cg", "ps ps.cg"});
    sky();
    add({"tex 0 none", "tex 1 none", "stream 0 skyVB 24", "indices skyIB 0", drawSky,
         "stream 0 mapVB 24", "indices mapIB 0", "tex 0 burnMapTex", "tex 1 none", drawMap});
    // Flames: in a reset frame only the clear.
    add({"target flame" + P + " none", "clear TARGET ff000000"});
    // The final pass draws flame P in either kind of frame; after a reset that texture holds
    // nothing but the clear colour.
    if (!reset)
        add({"tss 0 COLOROP SELECTARG1", "tss 0 COLORARG1 TEXTURE", "tss 1 COLOROP SELECTARG1",
             "tss 1 COLORARG1 TEXTURE", "tss 0 MAGFILTER POINT", "tss 0 MINFILTER POINT",
             "tss 1 MAGFILTER POINT", "tss 1 MINFILTER POINT", "tss 0 ADDRESSU CLAMP",
             "tss 0 ADDRESSV CLAMP", "tss 1 ADDRESSU CLAMP", "tss 1 ADDRESSV CLAMP", "vs BurnV.cg",
             "ps BurnP.cg", "tex 0 flame" + Q + "Tex", "tex 1 burnViewTex",
             "tex 2 fire" + P + "Tex", "drawUP TRIANGLEFAN 2 24"});
    // Final: textured sky, the shot, the map with its texture and the scorch map; the flames.
    add({"target backBuffer depth", "clear ZBUFFER 1.0", "vs vs.cg", "ps ps.cg",
         "tss 1 MAGFILTER LINEAR", "tss 1 MINFILTER LINEAR"});
    // Needed a second time: the flame pass of a normal frame left stage 0 with point filters and
    // clamped addresses and stage 1 switched on.
    sky();
    add({"tex 0 skyTex", "tex 1 none", "stream 0 skyVB 24", "indices skyIB 0", drawSky});
    // The reset frees the shots, so the globe is missing from this pass too.
    if (!reset)
        add({"tex 0 earthTex", "tex 1 none", "tss 0 ADDRESSU WRAP", "tss 0 ADDRESSV CLAMP",
             "stream 0 globeVB 24", "indices globeIB 0", drawGlobe});
    // Blending is on for the flame quad alone and switched off again as the frame's last call.
    add({"stream 0 mapVB 24", "indices mapIB 0", "tex 0 mapTex", "tex 1 scorchMapTex", drawMap,
         "tss 0 COLOROP SELECTARG1", "tss 0 COLORARG1 TEXTURE", "tss 1 COLOROP DISABLE",
         "rs ALPHABLENDENABLE 1", "tex 0 flame" + P + "Tex", "vs XYZRHW|TEX1", "ps none",
         "drawUP TRIANGLEFAN 2 24", "rs ALPHABLENDENABLE 0"});
    return e;
}

// Records the calls of one RenderFrame and compares them with the expected list.
void RecordAndCompare(bool reset) {
    // The flag must be up before RenderFrame starts, since the whole frame is expected to follow
    // it.
    if (reset) g_resetRequested = 1;
    // Read before rendering because the frame flips the index; read afterwards, it would swap
    // every P and Q in the expected list.
    const int p = int(g_pingPong);
    IDirect3DDevice8* device = SceneHarness::Device();
    // This clear and the scene's begin, end and present belong to the caller of RenderFrame, so
    // they stay outside the recorded span.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0);
    device->BeginScene();
    // The list survives from test to test in the shared recorder and has to be emptied here.
    g_recorder->calls.clear();
    g_recorder->recording = true;
    RenderFrame(device);
    g_recorder->recording = false;
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);

    const std::vector<std::string> expected = ExpectedFrame(p, reset);
    const std::vector<std::string>& got = g_recorder->calls;
    size_t i = 0;
    // Stops at the first difference or at the end of the shorter list; one shifted call would
    // otherwise make all later lines look wrong.
    while (i < expected.size() && i < got.size() && expected[i] == got[i])
        ++i;
    // Also true when one list is merely longer: with 100 expected and 101 recorded calls, i is 100
    // and the expected side is shown as "(end)".
    if (i < expected.size() || i < got.size()) {
        std::ostringstream context;
        // Shows up to three calls on either side: a difference at 10 lists calls 7 to 13. The test
        // for i > 3 keeps the unsigned subtraction from wrapping near the start.
        for (size_t k = (i > 3 ? i - 3 : 0); k < i + 4 && k < got.size(); ++k)
            context << (k == i ? " > " : "   ") << got[k] << "\n";
        FAIL() << "call " << i << ": expected \"" << (i < expected.size() ? expected[i] : "(end)")
               << "\", got \"" << (i < got.size() ? got[i] : "(end)") << "\"\n"
               << context.str();
    }
}

class FrameCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_SCENE();
        // NameTheObjects dereferences the recorder, so a missing wrapper has to end the set-up
        // here.
        ASSERT_NE(g_recorder, nullptr);
        NameTheObjects(g_recorder);
        // A reset frame gives both tests the same starting state whatever ran before; freeing the
        // shots afterwards leaves slot 0 open for the one a test fires.
        g_resetRequested = 1;
        SceneHarness::RenderOneFrame();
        g_shots.ResetAll();
        g_lastAutoShotTime = timeGetTime(); // no automatic shot in the recorded frame
    }
};

TEST_F(FrameCalls, NormalFrameWithOneShotMakesTheListedCallsInOrder) {
    // With zero velocity the shot stays where it was fired, so it is still flying when the frame
    // is recorded.
    g_shots.Fire(D3DXVECTOR4(0.5f, 3.0f, 0.5f, 0), D3DXVECTOR4(0, 0, 0, 0));
    RecordAndCompare(false);
}

TEST_F(FrameCalls, ResetFrameClearsTheBurnMapSeedsTheFireAndSkipsTheFlames) {
    // The shot is there to prove the reset: if it survived, its collision pass and globe draw
    // would appear as extra calls.
    g_shots.Fire(D3DXVECTOR4(0.5f, 3.0f, 0.5f, 0), D3DXVECTOR4(0, 0, 0, 0)); // freed by the reset
    RecordAndCompare(true);
}

} // namespace
