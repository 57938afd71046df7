#pragma once
// Merges the frame's global lights into one combined light per kind, so a
// triage spends one slot of a kind on however many sky and ambient lights
// there are. The combined lights are ordinary managed lights of the master,
// made the first time a kind is seen. Main thread only.
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matVector3.h"

#include <cstdint>
#include <map>
#include <utility>

namespace Morvane {

class Light;
class LightMaster;

// One kind's running sums.
class CombinedLight {
public:
    // Accumulators are deleted through this interface.
    virtual ~CombinedLight() = default;
    virtual void Reset() = 0;
    virtual void Accumulate(Light* light) = 0;
    virtual void Apply(Light* combined) = 0;
};

class CombinedDirLight : public CombinedLight {
public:
    CombinedDirLight() { Reset(); }
    void Reset() override;
    // Colour sum; the direction sum weighted by the running colour sum's
    // luminance, so a light's weight includes the lights added before it.
    void Accumulate(Light* light) override;
    void Apply(Light* combined) override;

    const matColor& GetColor() const { return m_color; }
    const matVector3& GetDirectionSum() const { return m_direction; }
    bool GetCastsShadows() const { return m_castsShadows; }
    bool GetIsStatic() const { return m_isStatic; }

private:
    matColor m_color;
    matVector3 m_direction;
    bool m_castsShadows = false;
    bool m_isStatic = false;
};

class CombinedHemiLight : public CombinedLight {
public:
    CombinedHemiLight() { Reset(); }
    void Reset() override;
    void Accumulate(Light* light) override;
    void Apply(Light* combined) override;

    const matColor& GetColorTop() const { return m_top; }
    const matColor& GetColorBottom() const { return m_bottom; }

private:
    matColor m_top;
    matColor m_bottom;
};

class LightCombiner {
public:
    class Functor {
    public:
        virtual void operator()(Light* combined) = 0;

    protected:
        ~Functor() = default;
    };

    explicit LightCombiner(LightMaster* master) : m_master(master) {}
    virtual ~LightCombiner();
    LightCombiner(const LightCombiner&) = delete;
    LightCombiner& operator=(const LightCombiner&) = delete;

    // A global light of the frame. Only directional and hemispheric lights
    // are summed; a global light of another kind gets no combined light and
    // reaches the triages by itself.
    virtual void AddLight(Light* light);
    void ResetAll();
    // Each combined light given its sums, then handed to the functor.
    void ForEach(Functor& functor);
    // Every combined light destroyed through the master's protocol.
    void DestroyAll();

    // Whether the kind is summed into a combined light.
    static bool IsCombinedKind(uint32_t tag);
    // The kind's combined light, or null before its first light.
    Light* GetCombinedLight(uint32_t tag) const;
    bool IsCombinedLight(const Light* light) const;
    CombinedLight* GetAccumulator(uint32_t tag) const;
    size_t GetCount() const { return m_CombinedLight.size(); }

private:
    friend class LightMaster;
    // The master destroys a combined light: its kind's entry goes with it.
    void Forget(Light* light);

    LightMaster* m_master;
    std::map<uint32_t, std::pair<Light*, CombinedLight*>> m_CombinedLight;
};

} // namespace Morvane
