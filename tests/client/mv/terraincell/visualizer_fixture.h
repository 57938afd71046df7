/*
 * Puts a terrain, an initialised visualiser and a movable view together, so that a test can drive
 * loading and drawing decisions frame by frame. Start has to come first, as it makes both terrain
 * and visualiser; Camera then places the view that SyncUpdate hands to the visualiser's update.
 * What the visualiser tells its observers collects in `observer` over all updates, so a test that
 * wants one step's events clears the list before it.
 */
#pragma once
// The molder visualiser's tests: the cell fixture's terrain shown by a
// visualiser, a view whose camera the tests place, and an observer that
// records what it is told.
#include "cell_fixture.h"

#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/terraingeopiece.h"
#include "client/mv/terrain/terrainloadermolder.h"
#include "client/mv/terrain/terrainvisualizermolder.h"
#include "lumarc/graphics/gfxView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace celltest {

// SolidMatEmissive is read back by name in the tests, so the parameter names must stay. The
// technique asks for position and normal although the shader reads only the position.
inline const char* const kHighlightEffect = R"(
float4x4 gWorld : World;
float4 SolidMatDiffuse;
float4 SolidMatEmissive;
float4 VS(float3 p : POSITION) : POSITION { return mul(float4(p, 1), gWorld); }
float4 PS() : COLOR { return SolidMatDiffuse + SolidMatEmissive; }
technique T < string VertexDecl = "position0 float3 normal0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";
// Uses both the transform and the texture, but samples a single texel at (0, 0), so it serves
// checks of the parameters and not of drawn pixels.
inline const char* const kWalkableEffect = R"(
float4x4 gWorld : World;
float4x4 TextureXForm;
texture WalkableTexture;
sampler2D S = sampler_state { Texture = <WalkableTexture>; };
float4 VS(float3 p : POSITION) : POSITION { return mul(mul(float4(p, 1), gWorld), TextureXForm); }
float4 PS() : COLOR { return tex2D(S, float2(0, 0)); }
technique T < string VertexDecl = "position0 float3 normal0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

struct Event {
    char kind; // 'S'hown, 'H'idden, 'R'etessellated, 'T'extures
    uint32_t id;
    bool hasBody;
    bool operator==(const Event& o) const { return kind == o.kind && id == o.id && hasBody == o.hasBody; }
};

// Appends one event per call in the order of the calls, so an observer registered twice shows up
// as doubled entries.
class RecordingObserver : public Morvane::TerrainVisualizerMolder::Observer {
public:
    void OnCellShown(const Morvane::TerrainCell& c) override { Add('S', c); }
    void OnCellHidden(const Morvane::TerrainCell& c) override { Add('H', c); }
    void OnCellRetessellated(const Morvane::TerrainCell& c) override { Add('R', c); }
    void OnCellTexturesChanged(const Morvane::TerrainCell& c) override { Add('T', c); }
    std::vector<uint32_t> Ids(char kind) const
    {
        std::vector<uint32_t> out;
        for (const Event& e : events)
            if (e.kind == kind)
                out.push_back(e.id);
        return out;
    }
    std::vector<Event> events;

private:
    void Add(char kind, const Morvane::TerrainCell& c)
    {
        const Morvane::SceneBody* body = c.GetSceneBody();
        // The body is examined during the call and kept as a yes or no, because the cell may be
        // changed or freed by the time a test reads the events.
        events.push_back({kind, c.GetID(), body && !body->IsDestroyed() && body->GetGfxBody()});
    }
};

// A visualiser whose loader thread does not start.
class NoThreadVisualizer : public Morvane::TerrainVisualizerMolder {
protected:
    bool StartLoader(Morvane::TerrainLoaderMolder&) override { return false; }
};

class VisualizerFixture : public CellFixture {
protected:
    using Vis = Morvane::TerrainVisualizerMolder;
    using Action = Vis::PendingAction;

    void SetUp() override
    {
        CellFixture::SetUp();
        for (const char* name : {"one.dds", "two.dds", "three.dds", "four.dds", "default.dds"})
            resolver->files[name] = efftest::SolidDds(2, 2, 0xFF808080u);
        AddEffect(Morvane::TerrainGeoPiece::kEffectName, bodytest::kEffect);
        // The qualified names are the effect names the visualiser asks for; the plain ones are the
        // source texts above.
        AddEffect(Vis::kHighlightEffect, kHighlightEffect);
        AddEffect(Vis::kWalkableEffect, kWalkableEffect);
        cam = std::make_unique<gfxView>();
        cam->SetFarPlane(1000.0f);
    }
    void TearDown() override
    {
        // The visualiser watches the terrain, so it has to go before the base class takes the
        // terrain down.
        vis.reset();
        cam.reset();
        CellFixture::TearDown();
    }
    // A visualiser over a terrain of side samples.
    void Start(int side, uint32_t cellSize = 31, float spacing = 1.0f, const SampleFn& fill = nullptr,
               const std::vector<Morvane::Terrain::TextureLayer>& layers = {}, int pieces = 1)
    {
        vis.reset(); // its watches are on the old terrain
        MakeTerrain(fill, layers, side, spacing, pieces);
        vis = std::make_unique<Vis>();
        // Registered before Initialize, so nothing the visualiser reports from then on is missed.
        vis->RegisterObserver(&observer);
        Vis::Param p;
        p.terrainMgr = terrain.get();
        p.cellSize = cellSize;
        // A failed assertion here leaves only Start; the calling test goes on unless it checks for
        // the failure itself.
        ASSERT_TRUE(vis->Initialize(p));
    }
    void Camera(float x, float z, float far = 1000.0f)
    {
        cam->GetCamera().SetPosition(matVector3(x, 20.0f, z));
        cam->SetFarPlane(far);
    }
    // One synchronous update.
    void SyncUpdate()
    {
        // The flag is on for this one update, which then does its loading and building before it
        // returns, so results can be checked on the next line.
        vis->SetFlag(true, Vis::kFlagSynchronous);
        vis->Update(cam.get(), 0.0f);
        vis->SetFlag(false, Vis::kFlagSynchronous);
    }
    std::vector<int> QueuedKinds(uint32_t id) const
    {
        std::vector<int> out;
        for (const Action& a : vis->GetActions())
            if (a.m_cellID == id)
                out.push_back(a.m_action);
        // Sorted so that tests compare which actions wait for a cell without depending on their
        // order in the queue.
        std::sort(out.begin(), out.end());
        return out;
    }

    std::unique_ptr<gfxView> cam;
    std::unique_ptr<Vis> vis;
    // Declared after `vis` and thus destroyed before it; the reset in TearDown is what lets the
    // visualiser go first, while its observer still exists.
    RecordingObserver observer;
};

} // namespace celltest
