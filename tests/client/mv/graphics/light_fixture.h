#pragma once
// Light tests' kinds and recorders: a light kind of the tests under any of
// the five tags that logs what its owner tells it, an observer that logs
// every notice, and a fixture that keeps the contract reports.
#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lighthelper.h"
#include "client/mv/graphics/lightimpl.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightImplPoint.h"
#include "shared/mv/util/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lighttest {

constexpr uint32_t kLIDL = Morvane::LightKindTag('L', 'I', 'D', 'L');
constexpr uint32_t kLIPL = Morvane::LightKindTag('L', 'I', 'P', 'L');
constexpr uint32_t kLIPT = Morvane::LightKindTag('L', 'I', 'P', 'T');
constexpr uint32_t kLISP = Morvane::LightKindTag('L', 'I', 'S', 'P');
constexpr uint32_t kLIHS = Morvane::LightKindTag('L', 'I', 'H', 'S');

// The registration answers of the first registration in this process (the
// light master's order), then what the registry holds.
inline const std::vector<bool>& RegisterShapesOnce()
{
    static const std::vector<bool> answers = {
        Morvane::LightVolume::RegisterGeometryCallback(&Morvane::GetGlobalVolume(), kLIHS),
        Morvane::LightVolume::RegisterGeometryCallback(&Morvane::GetGlobalVolume(), kLIDL),
        Morvane::LightVolume::RegisterGeometryCallback(&Morvane::GetSphereVolume(), kLIPT),
        Morvane::LightVolume::RegisterGeometryCallback(&Morvane::GetConeVolume(), kLISP),
        Morvane::LightVolume::RegisterGeometryCallback(&Morvane::GetBoxVolume(), kLIPL),
    };
    return answers;
}

inline std::string FlagsText(const Morvane::Light::UpdateFlags& f)
{
    return std::string("update body=") + (f.m_bodyTransformChanged ? "1" : "0") +
           " local=" + (f.m_localTransformChanged ? "1" : "0") + " culling=" + (f.m_cullingShapeChanged ? "1" : "0");
}

// An engine light that says when it goes.
class LegacyLight : public gfxLightImplPoint {
public:
    explicit LegacyLight(bool* gone) : gfxLightImplPoint(0), m_gone(gone) {}
    ~LegacyLight() override { *m_gone = true; }

private:
    bool* m_gone;
};

// A plain body with one connection point, id 7 at `at` in its space.
class ParentBody : public gfxBodyBase {
public:
    explicit ParentBody(const matVector3& at = matVector3(0.0f, 1.0f, 0.0f))
    {
        phyCPDefinition point;
        point.Set(new phyCPDefinitionImpl);
        point->m_id = 7;
        point->m_position = at;
        GetConnectionPoints()->m_points.push_back(point);
    }
    uint32_t GetTypeTag() const override { return 0x54455354u; }
    matTransform& GetTransform() override { return m_transform; }
    matTransform& EditTransform(uint32_t) override { return m_transform; }
    void Invalidate(uint32_t) override {}

private:
    matTransform m_transform;
};

struct KindTraits {
    uint32_t tag = kLIPT;
    bool global = false;
    bool legacy = false;       // makes an engine light
    int onlyMode = -1;         // -1: every mode; otherwise the one accepted
    bool* legacyGone = nullptr; // set when the engine light goes
};

class TestKind : public Morvane::LightImpl {
public:
    explicit TestKind(KindTraits traits, std::vector<std::string>* log = nullptr)
        : LightImpl(traits.global), m_traits(traits), m_log(log) {}
    const char* GetLightTypeName() const override { return "Test"; }
    uint32_t GetLightTypeTag() const override { return m_traits.tag; }
    int SubmitGeometry(gfxDisplayList&) override
    {
        Log("impl submit");
        return submitAnswer;
    }
    void OnUpdateWorldState(const Morvane::Light::UpdateFlags& f) override { Log("impl " + FlagsText(f)); }
    int OnShadowInfoChanged(const Morvane::Light::ShadowInfo& now, const Morvane::Light::ShadowInfo& old) override
    {
        Log("impl shadow casts " + std::to_string(old.m_casts) + "->" + std::to_string(now.m_casts) + " quality " +
            std::to_string(old.m_quality) + "->" + std::to_string(now.m_quality) + " opacity " +
            std::to_string(old.m_opacity) + "->" + std::to_string(now.m_opacity));
        return 5;
    }
    bool SupportsRenderMode(int mode) const override { return m_traits.onlyMode < 0 || mode == m_traits.onlyMode; }
    gfxLightImpl* CreateLegacyLightImpl() override
    {
        return m_traits.legacy ? new LegacyLight(m_traits.legacyGone ? m_traits.legacyGone : &s_unwatched) : nullptr;
    }
    void OnInitialize() override { Log("impl initialize"); }

    int submitAnswer = 7;

private:
    void Log(const std::string& s)
    {
        if (m_log)
            m_log->push_back(s);
    }
    KindTraits m_traits;
    std::vector<std::string>* m_log;
    // The engine light outlives the kind's own members.
    static inline bool s_unwatched = false;
};

// Logs every notice as text.
class Recorder : public Morvane::Light::Observer {
public:
    Recorder(std::vector<std::string>* log, std::string name) : m_log(log), m_name(std::move(name)) {}
    void OnUpdateWorldState(const Morvane::Light::UpdateFlags& f) override { Log(FlagsText(f)); }
    void OnAttach(const Morvane::Light::AttachInfo&) override { Log("attach"); }
    void OnDetach(const Morvane::Light::AttachInfo&) override { Log("detach"); }
    void OnStateChange(const Morvane::Light::StateChangeInfo& s) override
    {
        Log("state " + std::to_string(int(s.m_change)));
    }
    void OnDestroy(Morvane::Light*) override { Log("destroy"); }

protected:
    void Log(const std::string& s) { m_log->push_back(m_name.empty() ? s : m_name + " " + s); }

private:
    std::vector<std::string>* m_log;
    std::string m_name;
};

class LightFixture : public LogTest {
protected:
    // The contract reports since the last call, as "check(condition) function".
    std::vector<std::string> Contracts()
    {
        std::vector<std::string> out;
        auto records = events.Records();
        for (size_t i = m_seen; i < records.size(); ++i)
            out.push_back(std::string(records[i].message) + " " + records[i].function);
        m_seen = records.size();
        return out;
    }
    // A light bound to a new test kind.
    Morvane::Light* MakeLight(KindTraits traits = {}, TestKind** kind = nullptr)
    {
        auto* light = new Morvane::Light;
        auto* impl = new TestKind(traits, &log);
        light->SetImpl(impl);
        if (kind)
            *kind = impl;
        return light;
    }

    std::vector<std::string> log;

private:
    size_t m_seen = 0;
};

} // namespace lighttest
