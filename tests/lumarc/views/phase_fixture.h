#pragma once
// Phase tests over real effects: the software device and an effect factory
// serving compiled effects (the engine's phase files from data/effects and
// the tests' own sources), a phase manager, and recorders for the order of
// pass begins (through each effect's state manager), piece preparation and
// draws, render callbacks and light-triage calls, all into one log.
#include "support/effect_instance_fixture.h"
#include "support/engine_effect_files.h"
#include "support/quiet_state_manager.h"
#include "support/report_capture.h"

#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxPieceBase.h"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace phasetest {

inline std::vector<std::string> g_log;

// Logs "<name>.<label>" when an effect sets the watched render state to a
// value with a label (a pass begin), "<name> end" for any other value (the
// effect's End restoring the device's value).
class PassRecorder final : public mvtest::QuietStateManager {
public:
    PassRecorder(std::string name, D3DRENDERSTATETYPE state, std::map<DWORD, std::string> labels)
        : m_name(std::move(name)), m_state(state), m_labels(std::move(labels)) {}
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override
    {
        if (state != m_state)
            return D3D_OK;
        auto found = m_labels.find(value);
        g_log.push_back(found != m_labels.end() ? m_name + "." + found->second : m_name + " end");
        return D3D_OK;
    }

private:
    std::string m_name;
    D3DRENDERSTATETYPE m_state;
    std::map<DWORD, std::string> m_labels;
};

class Piece : public gfxPieceBase {
public:
    explicit Piece(std::string name, float z = 1.0f) : m_name(std::move(name)), m_z(z) {}
    int DrawPrimitives(gfxDevice*) override
    {
        g_log.push_back("draw " + m_name);
        return 0;
    }
    int Render(gfxDisplayListEntry*) override
    {
        g_log.push_back("prep " + m_name);
        return 0;
    }
    float GetZDepth() override { return m_z; }
    const gfxVertexBufferImpl* GetVertexSlice() const override { return nullptr; }
    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
    float m_z;
};

// Answers the pass set-ups from a script (then kDraw), logging which
// set-up ran for which pass of `technique`.
class Triage : public gfxLightTriageBase {
public:
    explicit Triage(uint32_t tag = kTag, uint32_t bits = 0) : m_tag(tag), m_bits(bits) {}
    uint32_t GetTag() const override { return m_tag; }
    void Update() override {}
    void BeginPasses(const effTechnique*, bool useSplit) override
    {
        g_log.push_back(std::string("lights begin") + (useSplit ? " split" : ""));
    }
    uint32_t SetCurrent(const effTechnique::PassData& pass) override { return Answer("shader", pass); }
    uint32_t ApplyFixedFunction(const effTechnique::PassData& pass) override { return Answer("fixed", pass); }
    uint32_t GetLightBits() const override { return m_bits; }

    const effTechnique* technique = nullptr;
    std::deque<uint32_t> answers;

private:
    uint32_t Answer(const char* kind, const effTechnique::PassData& pass)
    {
        const long index = technique ? long(&pass - technique->passes.data()) : -1;
        g_log.push_back(std::string("lights ") + kind + " " + std::to_string(index));
        if (answers.empty())
            return kDraw;
        const uint32_t a = answers.front();
        answers.pop_front();
        return a;
    }
    uint32_t m_tag;
    uint32_t m_bits;
};

// The engine's manager kind with a shadow-casting light in a given slot.
class LightManager : public gfxLightManager {
public:
    bool ApplyActiveLight() override
    {
        g_log.push_back("shadow light");
        return active;
    }
    int GetActiveLightSlot() const override { return slot; }
    uint32_t GetActiveLightBit() const override { return bit; }
    bool active = true;
    int slot = 0;
    uint32_t bit = 0;
};

// The current light manager for a scope.
class CurrentLights {
public:
    explicit CurrentLights(gfxLightManagerBase* manager) { gfxLightManagerBase::MakeCurrent(manager); }
    ~CurrentLights() { gfxLightManagerBase::MakeCurrent(nullptr); }
};

class PhaseFixture : public efftest::InstanceFixture {
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        g_log.clear();
        for (const char* name : {"PhaseOpaque.fx", "PhaseTranslucent.fx", "PhaseShadow.fx", "LumAddShadowedLight.fx"}) {
            std::string source;
            ASSERT_TRUE(efftest::ReadEffectFile(name, source)) << name;
            AddEffect(name, source);
        }
        phases = std::make_unique<gfxPhaseManager>();
    }
    void TearDown() override
    {
        // Phase effects go before the effect system does.
        phases.reset();
        InstanceFixture::TearDown();
        // The effects hold their recorder until they are freed.
        recorders.clear();
    }
    // Loads a served effect; fails the test when it does not load.
    effEffect Load(const std::string& name)
    {
        effEffect e;
        EXPECT_EQ(e.Load(assId(name.c_str())), 0) << name;
        return e;
    }
    // Records the effect's pass begins: the watched state's value v + 0x10
    // labels pass v.
    void Record(const effEffect& e, const std::string& name, int passes,
                D3DRENDERSTATETYPE state = D3DRS_TEXTUREFACTOR)
    {
        std::map<DWORD, std::string> labels;
        for (int p = 0; p < passes; ++p)
            labels[DWORD(0x10 + p)] = std::to_string(p);
        RecordWith(e, name, state, labels);
    }
    void RecordWith(const effEffect& e, const std::string& name, D3DRENDERSTATETYPE state,
                    std::map<DWORD, std::string> labels)
    {
        recorders.push_back(std::make_unique<PassRecorder>(name, state, std::move(labels)));
        ASSERT_TRUE(e.GetImpl() && e.GetImpl()->GetDeviceEffect());
        e.GetImpl()->GetDeviceEffect()->GetEffect()->SetStateManager(recorders.back().get());
    }
    static effTechnique* TechniqueOf(const effEffect& e) { return e.GetImpl()->GetCurrentTechnique(); }
    static gfxDisplayListEntry Entry(const effEffect& e, Piece* piece, gfxLightTriageBase* triage = nullptr,
                                     gfxRenderCallback callback = nullptr, effTechnique* technique = nullptr)
    {
        gfxDisplayListEntry entry;
        entry.piece = piece;
        entry.effect = e.GetImpl();
        entry.technique = technique ? technique : TechniqueOf(e);
        entry.lightTriage = triage;
        entry.callback = callback;
        entry.zDepth = piece ? piece->GetZDepth() : 0.0f;
        return entry;
    }

    std::unique_ptr<gfxPhaseManager> phases;
    std::vector<std::unique_ptr<PassRecorder>> recorders;
};

} // namespace phasetest
