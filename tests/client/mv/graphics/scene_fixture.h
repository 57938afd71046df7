#pragma once
// What the scene body, container and world scene suites share over the
// body fixture: the log kept as lines, a "Translucent" phase mapper, a
// listener hearing bodies come and go, the repeated pieces' effect, the
// visibility file written and read, and a world scene fixture.
#include "support/body_fixture.h"

#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "shared/mv/serialize/serializer.h"
#include "shared/mv/util/log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace scenetest {

// Each record's text.
class Lines : public Morvane::LogBase {
public:
    explicit Lines(std::vector<std::string>* out) : m_out(out) {}
    void Write(const Morvane::LogRecord& r) override { m_out->push_back(r.message); }

private:
    std::vector<std::string>* m_out;
};

// Every level and channel of the log into `lines`, in place of its sink.
inline void CaptureLog(std::vector<std::string>* lines)
{
    Morvane::UninstallLogSink();
    Morvane::SetLogLevel(0);
    Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
    Morvane::InstallLogSink(new Lines(lines));
}

// How many lines hold `text`.
inline int Count(const std::vector<std::string>& lines, const std::string& text)
{
    int n = 0;
    for (const auto& l : lines)
        n += l.find(text) != std::string::npos;
    return n;
}

// "Translucent" as group 0, so phase names read back.
class TranslucentMapper : public gfxPhaseManager::PhaseIDMapper {
public:
    int16_t MapName(const char* name) override { return name && std::string(name) == "Translucent" ? 0 : -1; }
    int16_t MapEffect(ID3DXEffect*) override { return -1; }
    void GetName(std::string& out, int16_t) override { out = "Translucent"; }
    gfxPhaseBase* CreateGroup(gfxView* view) override { return new mvtest::RecordingGroup(view); }
};

class Heard : public Morvane::WorldSceneManager::Listener {
public:
    void OnBodyAdded(Morvane::SceneBody* b) override { added.push_back(b); }
    void OnBodyRemoved(Morvane::SceneBody* b) override { removed.push_back(b); }
    std::vector<Morvane::SceneBody*> added, removed;
};

// The box effect as the occlusion tests draw it: no depth writes, colour
// writes by "ColorWriteEnableVal".
inline const char* const kBoxFx = R"(
float4x4 gWorld : World;
int ColorWriteEnableVal = 0;
float4 MatAmbient;
float4 MatDiffuse;
float4 MatEmissive;
float4 VS(float3 p : POSITION) : POSITION { return mul(float4(p, 1), gWorld); }
float4 PS() : COLOR { return saturate(MatDiffuse + MatEmissive); }
technique T < string VertexDecl = "position0 float3"; >
{ pass P0 { CullMode = None; ZEnable = true; ZWriteEnable = false; ZFunc = LessEqual;
            ColorWriteEnable = <ColorWriteEnableVal>;
            VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// A rigid technique and a batched one reading its matrix from the copy
// number in TEXCOORD1 (declared as `numberType`).
inline std::string RepeatEffect(const char* numberType)
{
    return std::string(R"(
float4x4 gWorld : World;
float4x4 gBatch[25] : WorldArray;
float4 VSOne(float3 p : POSITION) : POSITION { return mul(float4(p, 1), gWorld); }
float4 VSBatch(float3 p : POSITION, float k : TEXCOORD1) : POSITION { return mul(float4(p, 1), gBatch[(int)k]); }
float4 PS() : COLOR { return float4(1, 1, 1, 1); }
technique One < string VertexDecl = "position0 float3"; >
{ pass P0 { CullMode = None; ZEnable = false; VertexShader = compile vs_2_0 VSOne(); PixelShader = compile ps_2_0 PS(); } }
technique Batch < int TechniqueMode = 1; string VertexDecl = "position0 float3 tex1 )") +
           numberType + R"("; >
{ pass P0 { CullMode = None; ZEnable = false; VertexShader = compile vs_2_0 VSBatch(); PixelShader = compile ps_2_0 PS(); } }
)";
}

// The container's visibility file as it saves it.
inline std::vector<uint8_t> SaveContainer(Morvane::BodyContainerAABSP& c)
{
    Morvane::SerializerOutBuffer out;
    Morvane::Serializer s;
    EXPECT_TRUE(s.BeginWrite(&out, Morvane::Serializer::kTagged, 0));
    EXPECT_TRUE(c.SaveToSerializer(s));
    EXPECT_TRUE(s.EndWrite());
    std::unique_ptr<Morvane::DataBuffer> buffer(out.TakeBuffer());
    const auto* p = static_cast<const uint8_t*>(buffer->GetData());
    return std::vector<uint8_t>(p, p + buffer->GetLength());
}

inline bool LoadContainer(Morvane::BodyContainerAABSP& c, const std::vector<uint8_t>& bytes)
{
    Morvane::SerializerInBuffer in(bytes.data(), uint32_t(bytes.size()));
    Morvane::Serializer s;
    return s.BeginRead(&in, Morvane::Serializer::kTagged, 0) && c.LoadFromSerializer(s);
}

// A world scene (not yet initialised) with the light policy and the log
// captured, over the body fixture.
class WorldSceneFixture : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        quality = std::make_unique<Morvane::VisualQuality>();
        // As the engine start installs it from the client's device settings.
        ASSERT_TRUE(gfxLightManagerFactory::Get()->SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance()));
        CaptureLog(&log);
    }
    void TearDown() override
    {
        scene.reset();
        gfxLightManagerBase::MakeCurrent(nullptr);
        Morvane::UninstallLogSink();
        quality.reset();
        BodyFixture::TearDown();
    }
    // `s` (a new scene body unless given) on an engine body with a box at
    // z; the test holds a reference.
    Morvane::SceneBody* Body(Morvane::SceneBody* s, float z) { return Hold(s, BoxAt(z)); }
    Morvane::SceneBody* Body(float z)
    {
        gfxBody* g = BoxAt(z);
        return Hold(new Morvane::SceneBody, g);
    }
    int Reports(const std::string& text) const { return Count(log, text); }

    std::unique_ptr<Morvane::VisualQuality> quality;
    std::unique_ptr<Morvane::WorldSceneManager> scene = std::make_unique<Morvane::WorldSceneManager>();
    std::vector<std::string> log;

private:
    gfxBody* BoxAt(float z)
    {
        gfxBody* g = new gfxBody;
        g->AddPiece(Box(matVector3(0, 0, 0), 2.0f));
        g->EditTransform(~0u).SetPosition(matVector3(0, 0, z));
        return g;
    }
    static Morvane::SceneBody* Hold(Morvane::SceneBody* s, gfxBody* g)
    {
        s->Acquire();
        s->SetGfxBody(g);
        return s;
    }
};

}  // namespace scenetest
