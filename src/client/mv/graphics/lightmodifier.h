#pragma once
// Light modifiers: reflected, reference-counted objects that each drive one
// property of a light's property set from their settings and a weight; the
// list of those one track list drives; track lists that feed them weights
// from modifier tracks; each light's looping list in the light-modifier
// manager, which plays the lists once per frame; and the factory that makes
// modifiers by tag. Main thread only.
#include "client/mv/graphics/light.h"
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/properties/proObject.h"
#include "ostrel2/util/utlRefCount.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class proProperty;

namespace Morvane {

class LightImplProps;
class ModifierTrack;

// A new modifier has a count of zero: the track lists hold it.
class Modifier : public proObject, public utlRefCount {
    PRO_DECLARE_CLASS()
    void OnFirstReference() override {}
    void OnLastRelease() override { delete this; }

    // Whether the target has the property this kind drives, of its type.
    virtual bool CanModify(proObject* target) const;
    // Writes the driven property from the settings and the weight.
    virtual void Apply() {}
    virtual uint32_t GetTag() const { return 0; }
    using proObject::Clone;
    // A new modifier of the kind (made by tag) with the weight and settings,
    // count zero, no target; null for a kind without a creator.
    virtual Modifier* Clone() const;
    // Looks the driven property up on the current target.
    virtual void Bind();

    proObject* GetTarget() const { return m_target; }
    // Stores the target and binds to it.
    void SetTarget(proObject* target)
    {
        m_target = target;
        Bind();
    }
    bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    float GetWeight() const { return m_weight; }
    void SetWeight(float weight) { m_weight = weight; }
    // The kind's display name, empty in the base; a back-colour modifier
    // keeps the colour modifier's.
    const char* GetName() const { return m_name; }

    bool m_enabled = false;

protected:
    // The target's property of the name and data type, or null.
    proProperty* FindTargetProperty(proObject* target) const;
    virtual const char* GetTargetName() const { return nullptr; }
    virtual int GetTargetType() const { return 0; }

    proObject* m_target = nullptr;
    float m_weight = 1.0f;
    const char* m_name = "";
    proProperty* m_bound = nullptr;
};

class ConeAngleModifier : public Modifier {
    PRO_DECLARE_CLASS()
    ConeAngleModifier() { m_name = "Cone Angle Modifier"; }
    void Apply() override;
    uint32_t GetTag() const override;
    float m_angle1 = 30.0f, m_angle2 = 30.0f;

protected:
    const char* GetTargetName() const override { return "ConeAngle"; }
    int GetTargetType() const override;
};

class PenumbraAngleModifier : public Modifier {
    PRO_DECLARE_CLASS()
    PenumbraAngleModifier() { m_name = "Penumbra Angle Modifier"; }
    void Apply() override;
    uint32_t GetTag() const override;
    float m_angle1 = 45.0f, m_angle2 = 45.0f;

protected:
    const char* GetTargetName() const override { return "PenumbraAngle"; }
    int GetTargetType() const override;
};

class ColorModifier : public Modifier {
    PRO_DECLARE_CLASS()
    ColorModifier() { m_name = "Color Modifier"; }
    void Apply() override;
    uint32_t GetTag() const override;
    matColor m_color1{0.0f, 1.0f, 0.0f, 1.0f}, m_color2{1.0f, 0.0f, 0.0f, 1.0f};

protected:
    const char* GetTargetName() const override { return "Color"; }
    int GetTargetType() const override;
};

class BackColorModifier : public ColorModifier {
    PRO_DECLARE_CLASS()
    uint32_t GetTag() const override;

protected:
    const char* GetTargetName() const override { return "BackColor"; }
};

class PositionModifier : public Modifier {
    PRO_DECLARE_CLASS()
    PositionModifier() { m_name = "Offset Modifier"; }
    // A component at -999 or below keeps the light's own.
    static constexpr float kKeep = -999.0f;
    void Apply() override;
    uint32_t GetTag() const override;
    matVector3 m_offset1, m_offset2;

protected:
    const char* GetTargetName() const override { return "Offset"; }
    int GetTargetType() const override;
};

class RangeModifier : public Modifier {
    PRO_DECLARE_CLASS()
    RangeModifier() { m_name = "Range Modifier"; }
    void Apply() override;
    uint32_t GetTag() const override;
    float m_range1 = 10.0f, m_range2 = 10.0f;

protected:
    const char* GetTargetName() const override { return "Range"; }
    int GetTargetType() const override;
};

class RotationModifier : public Modifier {
    PRO_DECLARE_CLASS()
    RotationModifier() { m_name = "Local Rotation Modifier"; }
    // The light's local orientation becomes w turns about the axis (w
    // clamped to one turn); it is not combined with the earlier one.
    void Apply() override;
    uint32_t GetTag() const override;
    matVector3 GetRotationAxis() const { return m_rotationAxis; }
    // Stored at unit length.
    void SetRotationAxis(const matVector3& axis);
    matVector3 m_rotationAxis{0.0f, 1.0f, 0.0f};

protected:
    const char* GetTargetName() const override { return "LocalOrientation"; }
    int GetTargetType() const override;
};

class IntensityModifier : public Modifier {
    PRO_DECLARE_CLASS()
    IntensityModifier() { m_name = "Intensity Modifier"; }
    void Apply() override;
    uint32_t GetTag() const override;
    float m_intensity1 = 0.0f, m_intensity2 = 1.0f;

protected:
    const char* GetTargetName() const override { return "Intensity"; }
    int GetTargetType() const override;
};

// The modifiers one track list drives, in the order added; not owned.
class ModifierList {
public:
    explicit ModifierList(proObject* target) : m_target(target) {}

    // False, with the modifier untouched, when there is no target or the
    // modifier cannot drive it; otherwise binds it to the target and keeps it.
    bool AddModifier(Modifier* modifier);
    // Takes the first occurrence out; false when absent.
    bool RemoveModifier(Modifier* modifier);
    // Apply on every enabled modifier, in list order.
    void ApplyEnabled();

    proObject* GetTarget() const { return m_target; }
    const std::vector<Modifier*>& GetModifiers() const { return m_modifiers; }

private:
    std::vector<Modifier*> m_modifiers;
    proObject* m_target;
};

// Pairs of a track and a modifier, each held by reference; updating writes
// every track's weight at the list's running time into its modifier, then
// lets the enabled modifiers apply themselves.
class ModifierTrackList {
public:
    class Callback {
    public:
        // False stops the walk.
        virtual bool Visit(ModifierTrack* track, Modifier* modifier) = 0;

    protected:
        ~Callback() = default;
    };

    // Uninitialised: no modifier set until Initialize.
    ModifierTrackList() = default;
    explicit ModifierTrackList(proObject* target) : m_list(new ModifierList(target)) {}
    // Releases every entry's modifier and track.
    virtual ~ModifierTrackList();
    ModifierTrackList(const ModifierTrackList&) = delete;
    ModifierTrackList& operator=(const ModifierTrackList&) = delete;

    // A fresh, empty modifier set for the target.
    void Initialize(proObject* target);
    bool IsInitialized() const { return m_list != nullptr; }
    // False, with both references given back (deleting what nobody else
    // holds), for a track already held or a modifier the target refuses.
    bool RegisterTrack(ModifierTrack* track, Modifier* modifier);
    bool RemoveModifier(Modifier* modifier);
    bool RemoveTrack(ModifierTrack* track);
    bool ReplaceTrack(Modifier* modifier, ModifierTrack* track);
    ModifierTrack* GetTrack(Modifier* modifier) const;
    bool ForEach(Callback* callback) const;
    // Advances the running time (looping with fmod, or clamping) and
    // applies; no allocation.
    void Update(float seconds);

    // The running time in double precision: a float stops moving a 16 ms
    // step after about six days.
    double GetTime() const { return m_time; }
    void SetTime(double time) { m_time = time; }
    bool IsLooping() const { return m_looping; }
    void SetLooping(bool looping) { m_looping = looping; }
    ModifierList* GetModifierList() const { return m_list; }
    size_t GetEntryCount() const { return m_entries.size(); }

private:
    struct Entry {
        ModifierTrack* track;
        Modifier* modifier;
        float time;
    };
    void EraseEntry(size_t index);

    std::vector<Entry> m_entries;
    ModifierList* m_list = nullptr;
    bool m_looping = false;
    double m_time = 0.0;
};

// One light's list: the target is a property set of the light's kind,
// owned by the list.
class LightModifierTrackList : public ModifierTrackList {
public:
    // Not in the manager's player.
    static constexpr uint32_t kNotPlaying = 0xffffffu;

    LightModifierTrackList() = default;
    ~LightModifierTrackList() override;

    void InitializeLightModifier(Light* light);
    void RegisterLightModifierTrack(Modifier* modifier, ModifierTrack* track);
    Light* GetLight() const;
    LightImplProps* GetProperties() const { return m_props; }

    uint32_t m_playId = kNotPlaying;

private:
    LightImplProps* m_props = nullptr;
};

// The lists that play, by play id (ascending: the order they started).
class ModifierTrackListPlayer {
public:
    uint32_t Add(ModifierTrackList* list, float rate);
    bool Contains(uint32_t id) const { return m_entries.count(id) != 0; }
    ModifierTrackList* GetTrackList(uint32_t id) const;
    bool Play(uint32_t id);
    bool Pause(uint32_t id);
    bool Stop(uint32_t id);
    float GetRate(uint32_t id) const;
    bool SetRate(uint32_t id, float rate);
    // Erases the entry of the id and marks it not playing.
    void Remove(uint32_t& id);
    void Update(float seconds);
    size_t GetCount() const { return m_entries.size(); }
    // The next id the counter gives (for tests of its wrap).
    static void SetNextId(uint32_t id);

private:
    struct Entry {
        ModifierTrackList* list;
        float rate;
        bool active;
    };
    std::map<uint32_t, Entry> m_entries;
};

class LightModifierManager {
public:
    class Observer {
    public:
        virtual void OnModifierAdded(Light* light, Modifier* modifier, ModifierTrack* track) = 0;
        virtual void OnModifierRemoved(Light* light, Modifier* modifier, ModifierTrack* track) = 0;

    protected:
        ~Observer() = default;
    };
    class Callback {
    public:
        virtual bool Visit(Light* light, LightModifierTrackList* list) = 0;

    protected:
        ~Callback() = default;
    };

    LightModifierManager();
    virtual ~LightModifierManager();
    LightModifierManager(const LightModifierManager&) = delete;
    LightModifierManager& operator=(const LightModifierManager&) = delete;

    // Null until the game client has created the manager.
    static LightModifierManager* GetInstance() { return s_instance; }
    static void SetInstance(LightModifierManager* manager) { s_instance = manager; }

    LightModifierTrackList* AquireLightModifierTrackList(Light* light);
    LightModifierTrackList* AddLightModifier(Modifier* modifier, Light* light, ModifierTrack* track);
    void AssociateTrackList(Light* light, LightModifierTrackList* list);
    void AddTrackList(Light* light, LightModifierTrackList* list);
    void PlayTrackList(LightModifierTrackList* list);
    LightModifierTrackList* FindTrackList(Light* light) const;
    bool ForEachTrackList(Callback* callback) const;
    bool RemoveModifier(Light* light, Modifier* modifier);
    bool RemoveAllModifiers(Light* light);
    LightModifierTrackList* DetachLight(Light* light);
    void FreeTrackList(LightModifierTrackList* list);
    void RegisterObserver(Observer* observer);
    void UnregisterObserver(Observer* observer);
    void Update(float seconds) { m_player.Update(seconds); }

    const ModifierTrackListPlayer& GetPlayer() const { return m_player; }
    size_t GetListCount() const { return m_lists.size(); }

private:
    class LightObserver : public Light::Observer {
    public:
        explicit LightObserver(LightModifierManager* manager) : m_manager(manager) {}
        void OnDestroy(Light* light) override;

    private:
        LightModifierManager* m_manager;
    };
    void Tell(bool added, Light* light, Modifier* modifier, ModifierTrack* track);

    std::map<Light*, LightModifierTrackList*> m_lists;
    ModifierTrackListPlayer m_player;
    std::vector<Observer*> m_observers;
    bool m_invokingObservers = false;
    LightObserver m_lightObserver;

    static LightModifierManager* s_instance;
};

// Tag to creator and display name, process-wide.
class ModifierFactory {
public:
    using Creator = Modifier* (*)();
    static ModifierFactory* Get();
    bool Contains(uint32_t tag) const { return m_creators.count(tag) != 0; }
    // False for a tag already present or a null creator.
    bool Register(uint32_t tag, const char* name, Creator creator);
    // Null for an unknown tag.
    Modifier* Create(uint32_t tag) const;
    size_t GetCount() const { return m_creators.size(); }

private:
    std::map<uint32_t, std::pair<Creator, const char*>> m_creators;
};

// The eight kinds' creators, once (a second call changes nothing).
void RegisterLightModifiers();

} // namespace Morvane
