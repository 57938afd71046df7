#pragma once
// Light modifiers: reflected objects that each drive one property of a light
// from their settings and a weight, the list of those one track list drives,
// and the process-wide light-modifier manager. Main thread only.
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/properties/proObject.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Morvane {

class Modifier : public proObject {
    PRO_DECLARE_CLASS()
    // Whether the target has the property this kind drives.
    virtual bool CanModify(proObject* target) const;
    // Writes the driven property from the settings and the weight.
    virtual void Apply() {}
    virtual uint32_t GetTag() const { return 0; }
    using proObject::Clone;
    virtual Modifier* Clone() const { return nullptr; }
    // Looks the driven property up on the current target.
    virtual void Bind() {}

    proObject* GetTarget() const { return m_target; }
    void SetTarget(proObject* target) { m_target = target; }
    bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    float GetWeight() const { return m_weight; }
    void SetWeight(float weight) { m_weight = weight; }

    bool m_enabled = true;

protected:
    proObject* m_target = nullptr;
    float m_weight = 1.0f;
};

class ConeAngleModifier : public Modifier {
    PRO_DECLARE_CLASS()
    float m_angle1 = 0.0f, m_angle2 = 0.0f;
};

class PenumbraAngleModifier : public Modifier {
    PRO_DECLARE_CLASS()
    float m_angle1 = 0.0f, m_angle2 = 0.0f;
};

class ColorModifier : public Modifier {
    PRO_DECLARE_CLASS()
    matColor m_color1, m_color2;
};

class BackColorModifier : public ColorModifier {
    PRO_DECLARE_CLASS()
};

class PositionModifier : public Modifier {
    PRO_DECLARE_CLASS()
    matVector3 m_offset1, m_offset2;
};

class RangeModifier : public Modifier {
    PRO_DECLARE_CLASS()
    float m_range1 = 0.0f, m_range2 = 0.0f;
};

class RotationModifier : public Modifier {
    PRO_DECLARE_CLASS()
    matVector3 m_rotationAxis;
};

class IntensityModifier : public Modifier {
    PRO_DECLARE_CLASS()
    bool CanModify(proObject* target) const override;
    float m_intensity1 = 0.0f, m_intensity2 = 0.0f;
};

// The modifiers one track list drives, in the order added; not owned.
class ModifierList {
public:
    explicit ModifierList(proObject* target) : m_target(target) {}

    // False, with the modifier untouched, when there is no target or the
    // modifier cannot drive it; otherwise binds it to the target and keeps it.
    bool AddModifier(Modifier* modifier);
    // Apply on every enabled modifier, in list order.
    void ApplyEnabled();

    proObject* GetTarget() const { return m_target; }
    const std::vector<Modifier*>& GetModifiers() const { return m_modifiers; }

private:
    std::vector<Modifier*> m_modifiers;
    proObject* m_target;
};

class ModifierTrack;

// Key tracks feeding weights to the modifiers of its list.
class ModifierTrackList {
public:
    explicit ModifierTrackList(proObject* target) : m_list(new ModifierList(target)) {}
    ~ModifierTrackList() { delete m_list; }

    // Keeps the pair only when it is new and the list takes the modifier.
    bool RegisterTrack(ModifierTrack* track, Modifier* modifier);

    ModifierList* GetModifierList() const { return m_list; }

    ModifierTrackList(const ModifierTrackList&) = delete;
    ModifierTrackList& operator=(const ModifierTrackList&) = delete;

private:
    ModifierList* m_list;
    std::vector<std::pair<ModifierTrack*, Modifier*>> m_tracks;
};

class LightModifierManager {
public:
    // Null until the game client has created the manager.
    static LightModifierManager* GetInstance() { return s_instance; }
    static void SetInstance(LightModifierManager* manager) { s_instance = manager; }

private:
    static LightModifierManager* s_instance;
};

} // namespace Morvane
