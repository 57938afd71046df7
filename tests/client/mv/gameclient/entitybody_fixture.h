#pragma once
// Parts the entity body tests share: the hued effect and looks at a
// piece's parameters and refresh flag, a walk animation and its markers as
// files, a scene whose BSP container counts its updates, and a sound that
// records what it is told.
#include "client/mv/audio/audiobase.h"
#include "client/mv/graphics/animationmarkersmaster.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "lumarc/graphics/gfxGeometryPiece.h"

#include "../../../lumarc/animation/anim_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace mvtest {

// Reads the hue parameter (HueColor) and the emissive colour.
inline const char* const kHuedEffect = R"(
float4x4 gWorld : World;
float4 Hue : HueColor;
float4 MatEmissive;
float4 VS(float3 p : POSITION, float3 n : NORMAL, float2 t : TEXCOORD0) : POSITION
{
    return mul(float4(p + n * t.x * 0.0, 1), gWorld);
}
float4 PS() : COLOR { return Hue + MatEmissive; }
technique T < string VertexDecl = "position0 float3 normal0 float3 tex0 float2"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// A vector parameter of the piece's effect (-1s, and a failure, when it
// has none).
inline std::vector<float> EffectVector(gfxGeometryPiece* piece, const char* name)
{
    float v[4] = {-1, -1, -1, -1};
    EXPECT_EQ(piece->GetEffect().GetVector(name, v), 0) << name;
    return {v[0], v[1], v[2], v[3]};
}

// Whether the piece is marked for a refresh at its next submission (0x2).
inline bool Touched(const gfxGeometryPiece* piece) { return (piece->GetFlags() & 0x2) != 0; }

// Two seconds of "Spine" moving along x.
inline std::string WalkFile()
{
    anmAnimMaster walk;
    auto m = std::make_unique<anmTrackMaster<KeyframeSRT>>();
    m->targetType = anmTargetSkeleton;
    m->SetTrackId("Spine");
    m->keys.push_back({{1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}, 0.0f});
    m->keys.push_back({{1, 1, 1}, {0, 0, 0, 1}, {2, 0, 0}, 2.0f});
    walk.AddTrackMaster(std::move(m));
    return anmtest::Written(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(walk.Serialize(w), 0); }, true);
}

inline std::string MarkersFile(const Morvane::AnimationMarkersMaster::MarkerList& list)
{
    Morvane::AnimationMarkersMaster markers;
    markers.SetMarkers(list);
    return anmtest::Written(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(markers.Serialize(w), 0); }, true);
}

class SpyContainer : public Morvane::BodyContainerAABSP {
public:
    void UpdateBody(Morvane::SceneBody* body) override
    {
        ++updates;
        BodyContainerAABSP::UpdateBody(body);
    }
    int updates = 0;
};

// A world scene over a SpyContainer.
class SpyScene : public Morvane::WorldSceneManager {
public:
    SpyScene()
    {
        auto spy = std::make_unique<SpyContainer>();
        container = spy.get();
        m_pBodyContainer = std::move(spy);
    }
    SpyContainer* container;
};

// A sound that records where it is put, when it is started and stopped,
// and its destruction.
class RecordingSound : public Morvane::AudioBase {
public:
    float GetCategoryVolume() const override { return 1.0f; }
    void SetPosition(float x, float y, float z) override { moves.push_back({x, y, z}); }
    void Play(float fadeIn) override { plays.push_back(fadeIn); }
    void Stop() override { ++stops; }
    HSAMPLE GetSampleHandle() const override { return nullptr; }
    void ReleaseSampleHandle() override {}
    bool SetupAudioHandle() override { return false; }
    bool _Play(float) override { return false; }
    void Destroy() override { ++destroys; }
    std::vector<matVector3> moves;
    std::vector<float> plays;
    int stops = 0;
    int destroys = 0;
};

}  // namespace mvtest
