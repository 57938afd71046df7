/*
 * Animates light properties over time. A player advances each active track list by scaled seconds;
 * the list evaluates its tracks into weights, sets them on the paired modifiers, then lets the
 * enabled modifiers write a blend of their two end values through a property bound on the target.
 * For lights that target is a property set bound to the light's implementation, and a manager
 * keeps one list per light and frees it when the light is destroyed. A list must be initialized
 * with its target before tracks are registered, because registration checks each modifier against
 * that target. Modifiers are created by tag through a factory, which cloning relies on too.
 */
#include "client/mv/graphics/lightmodifier.h"

#include "client/mv/graphics/lightimpl.h"
#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightproperties.h"
#include "client/mv/graphics/modifiertracklist.h"
#include "ostrel2/math/matProperty.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/properties/proProperty.h"
#include "ostrel2/properties/proPropertyScalar.h"
#include "shared/mv/util/contract.h"

#include <algorithm>
#include <cmath>

namespace Morvane {

LightModifierManager* LightModifierManager::s_instance = nullptr;

namespace {

// The first character lands in the top byte, so Tag('C', 'o', 'M', 'd') is 0x436F4D64. The casts
// through uint8_t keep a negative char from being sign extended over the other bytes.
constexpr uint32_t Tag(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
           uint32_t(uint8_t(d));
}
constexpr float kTwoPi = 6.2831855f;
// Play ids start after this; the sentinel is never handed out.
constexpr uint32_t kFirstPlayIdBefore = 13124u;
// One counter for all players in the process, neither locked nor atomic, so adding to players has
// to stay on one thread.
uint32_t g_lastPlayId = kFirstPlayIdBefore;

// An unbound modifier passes null here; the cast then yields null and nothing is written. A
// property of another type is ignored the same way.
void SetFloat(proProperty* bound, proObject* target, float value)
{
    if (auto* p = dynamic_cast<proPropertyTyped<float, float>*>(bound))
        p->SetValue(target, value);
}

// Color, vector and quaternion targets all report DT_custom, so the data type check in
// FindTargetProperty cannot tell them apart. This cast does, and gives null on a mismatch or an
// unbound property.
template <class T>
matPropertyTyped<T>* Typed(proProperty* bound)
{
    return dynamic_cast<matPropertyTyped<T>*>(bound);
}

} // namespace

// ---- modifiers

bool Modifier::CanModify(proObject* target) const
{
    return FindTargetProperty(target) != nullptr;
}

// Both the name and the data type must fit. No target, no name, an unknown property and a property
// of the wrong type all give null, which CanModify reports as false.
proProperty* Modifier::FindTargetProperty(proObject* target) const
{
    const char* name = GetTargetName();
    if (!target || !name)
        return nullptr;
    proProperty* p = target->FindProperty(name);
    return p && p->GetDataType() == GetTargetType() ? p : nullptr;
}

// Keeps the lookup result so that Apply need not search by name on every update. The pointer
// belongs to the current m_target and has to be looked up again when the target changes.
void Modifier::Bind()
{
    m_bound = FindTargetProperty(m_target);
}

// The copy is made by tag, so a kind that was never registered with the factory gives null. It
// comes back without a target and does nothing until it is added to a list of its own.
Modifier* Modifier::Clone() const
{
    ModifierFactory* factory = ModifierFactory::Get();
    Modifier* copy = factory ? factory->Create(GetTag()) : nullptr;
    if (!copy)
        return nullptr;
    copy->SetWeight(m_weight);
    copy->Assign(const_cast<Modifier*>(this));
    // Cleared after Assign, so that whatever Assign brought over cannot leave the copy writing to
    // the original's target.
    copy->m_target = nullptr;
    copy->m_bound = nullptr;
    return copy;
}

int ConeAngleModifier::GetTargetType() const { return DT_float; }
int PenumbraAngleModifier::GetTargetType() const { return DT_float; }
int RangeModifier::GetTargetType() const { return DT_float; }
int IntensityModifier::GetTargetType() const { return DT_float; }
int ColorModifier::GetTargetType() const { return DT_custom; }
int PositionModifier::GetTargetType() const { return DT_custom; }
int RotationModifier::GetTargetType() const { return DT_custom; }

// These tags must match the ones in RegisterLightModifiers: Clone passes GetTag to the factory,
// and a mismatch would create another kind or none.
uint32_t ColorModifier::GetTag() const { return Tag('C', 'o', 'M', 'd'); }
uint32_t BackColorModifier::GetTag() const { return Tag('B', 'k', 'C', 'M'); }
uint32_t PositionModifier::GetTag() const { return Tag('O', 'f', 'M', 'd'); }
uint32_t IntensityModifier::GetTag() const { return Tag('I', 'n', 'M', 'd'); }
uint32_t RotationModifier::GetTag() const { return Tag('R', 'o', 'M', 'd'); }
uint32_t RangeModifier::GetTag() const { return Tag('R', 'g', 'M', 'd'); }
uint32_t ConeAngleModifier::GetTag() const { return Tag('C', 'A', 'M', 'd'); }
uint32_t PenumbraAngleModifier::GetTag() const { return Tag('P', 'A', 'M', 'd'); }

// Linear blend: angles 20 and 60 at weight 0.25 give 20 + 40 * 0.25 = 30. Nothing is clamped here,
// so a weight of 1.5 would give 80. Penumbra, range and intensity follow the same formula.
void ConeAngleModifier::Apply() { SetFloat(m_bound, m_target, m_angle1 + (m_angle2 - m_angle1) * m_weight); }
void PenumbraAngleModifier::Apply() { SetFloat(m_bound, m_target, m_angle1 + (m_angle2 - m_angle1) * m_weight); }
void RangeModifier::Apply() { SetFloat(m_bound, m_target, m_range1 + (m_range2 - m_range1) * m_weight); }
void IntensityModifier::Apply()
{
    SetFloat(m_bound, m_target, m_intensity1 + (m_intensity2 - m_intensity1) * m_weight);
}

void ColorModifier::Apply()
{
    if (auto* p = Typed<matColor>(m_bound)) {
        matColor out;
        matColorLerp(m_color1, m_color2, m_weight, out);
        p->SetValue(m_target, out);
    }
}

// Blends each component on its own, then writes only those above kKeep; the others keep the value
// the target has now. The test is made on the blended value, not on the two offsets, and a NaN
// component fails it and so keeps the current value too.
void PositionModifier::Apply()
{
    auto* p = Typed<matVector3>(m_bound);
    if (!p)
        return;
    const matVector3 b(m_offset1.x + (m_offset2.x - m_offset1.x) * m_weight,
                       m_offset1.y + (m_offset2.y - m_offset1.y) * m_weight,
                       m_offset1.z + (m_offset2.z - m_offset1.z) * m_weight);
    // Read just before the write, so a component set by a modifier that ran earlier in the same
    // update survives if this one keeps it.
    const matVector3 c = p->GetValue(m_target);
    p->SetValue(m_target, matVector3(b.x > kKeep ? b.x : c.x, b.y > kKeep ? b.y : c.y, b.z > kKeep ? b.z : c.z));
}

// Stores a unit axis, since Apply builds a unit quaternion only from one: (0, 3, 4) has length 5
// and becomes (0, 0.6, 0.8). An axis of zero or non-finite length cannot be normalized and is
// stored as given.
void RotationModifier::SetRotationAxis(const matVector3& axis)
{
    const float length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    m_rotationAxis = length > 0.0f && std::isfinite(length)
                         ? matVector3(axis.x / length, axis.y / length, axis.z / length)
                         : axis;
}

// The weight is a fraction of a full turn about the axis. Weight 0.25 gives a quarter turn, so the
// half angle is 45 degrees and both s and the w component are about 0.7071.
void RotationModifier::Apply()
{
    auto* p = Typed<matQuaternion>(m_bound);
    if (!p)
        return;
    float angle = m_weight * kTwoPi;
    // Written as a negated comparison so that a NaN angle also becomes 0, which a plain "angle <=
    // 0" would let through.
    if (!(angle > 0.0f))
        angle = 0.0f;
    else if (angle > kTwoPi)
        angle = kTwoPi;
    const float s = std::sin(angle * 0.5f);
    p->SetValue(m_target, matQuaternion(m_rotationAxis.x * s, m_rotationAxis.y * s, m_rotationAxis.z * s,
                                        std::cos(angle * 0.5f)));
}

// ---- the set a track list drives

bool ModifierList::AddModifier(Modifier* modifier)
{
    if (!m_target || !modifier)
        return false;
    // Checked before SetTarget, so a refused modifier keeps the target it had.
    if (!modifier->CanModify(m_target))
        return false;
    modifier->SetTarget(m_target);
    // The set takes no reference; the entry in the owning track list is what keeps the modifier
    // alive.
    m_modifiers.push_back(modifier);
    return true;
}

// Takes out one occurrence only. A modifier registered with two tracks is in the set twice, and
// each erased entry removes its own share.
bool ModifierList::RemoveModifier(Modifier* modifier)
{
    const auto it = std::find(m_modifiers.begin(), m_modifiers.end(), modifier);
    if (it == m_modifiers.end())
        return false;
    m_modifiers.erase(it);
    return true;
}

// Runs in the order of registration, so when two enabled modifiers write the same property the
// later one has the last word.
void ModifierList::ApplyEnabled()
{
    for (Modifier* m : m_modifiers)
        if (m->IsEnabled())
            m->Apply();
}

// ---- track lists

ModifierTrackList::~ModifierTrackList()
{
    // EraseEntry still uses m_list, so the entries have to go before the set is deleted. Working
    // from the back avoids shifting the remaining entries.
    while (!m_entries.empty())
        EraseEntry(m_entries.size() - 1);
    delete m_list;
}

// Starts with an empty set; entries registered earlier are not carried over, so call this before
// RegisterTrack. With a null target the set exists but AddModifier refuses everything.
void ModifierTrackList::Initialize(proObject* target)
{
    delete m_list;
    m_list = new ModifierList(target);
}

void ModifierTrackList::EraseEntry(size_t index)
{
    // A copy, because the erase below would invalidate a reference into the vector.
    Entry entry = m_entries[index];
    m_entries.erase(m_entries.begin() + std::ptrdiff_t(index));
    // Must come before the release: that may drop the last reference, and the set would be left
    // with a dangling pointer.
    if (m_list)
        m_list->RemoveModifier(entry.modifier);
    entry.modifier->Release();
    entry.track->Release();
}

// Takes one reference on each object and keeps them for as long as the entry lives. A track may
// drive only one entry of a list, while a modifier may appear with several tracks. Null arguments
// are refused before any reference is taken.
bool ModifierTrackList::RegisterTrack(ModifierTrack* track, Modifier* modifier)
{
    MV_INVARIANT(IsInitialized());
    MV_INVARIANT(track);
    MV_INVARIANT(modifier);
    if (!m_list || !track || !modifier)
        return false;
    track->Acquire();
    modifier->Acquire();
    const bool held =
        std::any_of(m_entries.begin(), m_entries.end(), [track](const Entry& e) { return e.track == track; });
    // A track already held stops the test before AddModifier runs, so there is nothing to take
    // back from the set. Releasing here destroys an object that nobody else holds, so a caller
    // that needs it after a refusal must hold its own reference.
    if (held || !m_list->AddModifier(modifier)) {
        modifier->Release();
        track->Release();
        return false;
    }
    m_entries.push_back(Entry{track, modifier, 0.0f});
    return true;
}

bool ModifierTrackList::RemoveModifier(Modifier* modifier)
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].modifier == modifier) {
            // The erase shifts the later entries, so the loop must not go on with this index.
            EraseEntry(i);
            return true;
        }
    return false;
}

bool ModifierTrackList::RemoveTrack(ModifierTrack* track)
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].track == track) {
            EraseEntry(i);
            return true;
        }
    return false;
}

bool ModifierTrackList::ReplaceTrack(Modifier* modifier, ModifierTrack* track)
{
    if (!track)
        return false;
    // Acquired before the old track is released, so replacing a track with itself cannot destroy
    // it. When the modifier is not found the reference is given back.
    track->Acquire();
    for (Entry& e : m_entries)
        if (e.modifier == modifier) {
            e.track->Release();
            e.track = track;
            return true;
        }
    track->Release();
    return false;
}

ModifierTrack* ModifierTrackList::GetTrack(Modifier* modifier) const
{
    for (const Entry& e : m_entries)
        if (e.modifier == modifier)
            return e.track;
    return nullptr;
}

// Walks the entries directly, so the callback must not add or remove any; RemoveAllModifiers
// collects the modifiers first for this reason. False means a null callback or one that stopped
// the walk, and an empty list gives true.
bool ModifierTrackList::ForEach(Callback* callback) const
{
    if (!callback)
        return false;
    for (const Entry& e : m_entries)
        if (!callback->Visit(e.track, e.modifier))
            return false;
    return true;
}

// All tracks share one clock, but each loops over its own length. At time 7.5 a looping list
// evaluates a track of length 3 at 1.5 and one of length 5 at 2.5; without looping both stay at
// their ends.
void ModifierTrackList::Update(float seconds)
{
    MV_INVARIANT(IsInitialized());
    if (!m_list)
        return;
    m_time += double(seconds);
    for (Entry& e : m_entries) {
        const double length = double(e.track->GetLength());
        // A time equal to the length still counts as inside, so the end of the track is evaluated
        // before a loop wraps.
        if (m_time <= length)
            e.time = float(m_time);
        else
            e.time = m_looping ? float(std::fmod(m_time, length)) : float(length);
        // Disabled modifiers get their weight as well, so one that is enabled again picks up at
        // the current time rather than at an old weight.
        e.modifier->SetWeight(e.track->Evaluate(e.time));
    }
    m_list->ApplyEnabled();
}

LightModifierTrackList::~LightModifierTrackList()
{
    // The set goes first; the base then releases the modifiers, which never
    // touch their target on the way out.
    delete m_props;
    m_props = nullptr;
}

// Works once, and only for an initialized light; otherwise it returns and the list stays as it
// was. The modifiers are aimed at the property set, not at the light object itself.
void LightModifierTrackList::InitializeLightModifier(Light* light)
{
    MV_INVARIANT(!IsInitialized());
    if (IsInitialized() || !light || !light->IsInitialized())
        return;
    const uint32_t tag = light->GetLightTypeTag();
    m_props = LightTypeRegistry::CreateProps(tag);
    // The set is bound only when it is of the light's own kind. If no set could be created, the
    // base gets a null target and will refuse every modifier.
    if (m_props && m_props->GetImplTag() == tag)
        m_props->SetBoundImpl(light->GetImpl());
    Initialize(m_props);
}

// Takes its arguments in the reverse order of RegisterTrack. The result is dropped, so a caller
// that must know of a refusal should use RegisterTrack.
void LightModifierTrackList::RegisterLightModifierTrack(Modifier* modifier, ModifierTrack* track)
{
    MV_INVARIANT(IsInitialized());
    MV_INVARIANT(track);
    MV_INVARIANT(modifier);
    RegisterTrack(track, modifier);
}

// The light is not stored but reached through the bound implementation, so this works only while
// m_props exists and is bound; otherwise it gives null.
Light* LightModifierTrackList::GetLight() const
{
    MV_INVARIANT(IsInitialized());
    LightImpl* impl = m_props ? m_props->GetBoundImpl() : nullptr;
    return impl ? impl->GetOwner() : nullptr;
}

// ---- the player

uint32_t ModifierTrackListPlayer::Add(ModifierTrackList* list, float rate)
{
    // Never the sentinel, never an id in use, also once the counter wraps.
    do {
        ++g_lastPlayId;
    } while (g_lastPlayId == LightModifierTrackList::kNotPlaying || m_entries.count(g_lastPlayId));
    // Entered as inactive: Update passes the list over until Play is called with the new id.
    m_entries[g_lastPlayId] = Entry{list, rate, false};
    return g_lastPlayId;
}

void ModifierTrackListPlayer::SetNextId(uint32_t id)
{
    // One less, because Add increments before it uses the counter: SetNextId(500) stores 499 and
    // the next id is 500, or 501 if 500 is taken. Zero wraps round to the largest value and back
    // on that increment.
    g_lastPlayId = id - 1;
}

ModifierTrackList* ModifierTrackListPlayer::GetTrackList(uint32_t id) const
{
    const auto it = m_entries.find(id);
    return it == m_entries.end() ? nullptr : it->second.list;
}

bool ModifierTrackListPlayer::Play(uint32_t id)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return false;
    it->second.active = true;
    return true;
}

bool ModifierTrackListPlayer::Pause(uint32_t id)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return false;
    it->second.active = false;
    return true;
}

// Unlike Pause, which leaves the clock where it is, this rewinds the list, so a later Play starts
// from the beginning.
bool ModifierTrackListPlayer::Stop(uint32_t id)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return false;
    it->second.active = false;
    if (it->second.list)
        it->second.list->SetTime(0.0);
    return true;
}

// An unknown id gives 0, which cannot be told from a rate that was set to 0.
float ModifierTrackListPlayer::GetRate(uint32_t id) const
{
    const auto it = m_entries.find(id);
    return it == m_entries.end() ? 0.0f : it->second.rate;
}

bool ModifierTrackListPlayer::SetRate(uint32_t id, float rate)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return false;
    it->second.rate = rate;
    return true;
}

// Forgets the list without deleting it. The caller's id is reset only if it was in use; passing a
// list's own m_playId therefore lets PlayTrackList start that list again.
void ModifierTrackListPlayer::Remove(uint32_t& id)
{
    if (m_entries.erase(id))
        id = LightModifierTrackList::kNotPlaying;
}

// The rate scales the step: 0.5 seconds at rate 2 moves a list by 1 second. Nothing called from a
// list's update may remove that list's entry, since the loop stands on it.
void ModifierTrackListPlayer::Update(float seconds)
{
    for (auto& [id, entry] : m_entries)
        if (entry.active && entry.list)
            entry.list->Update(seconds * entry.rate);
}

// ---- the manager

LightModifierManager::LightModifierManager() : m_lightObserver(this) {}

LightModifierManager::~LightModifierManager()
{
    // The map is emptied before the lists are freed, so a lookup made during the teardown finds no
    // half-destroyed list. The clear is needed because a moved-from map has no guaranteed content.
    auto lists = std::move(m_lists);
    m_lists.clear();
    for (auto& [light, list] : lists)
        FreeTrackList(list);
    m_observers.clear();
}

// Finds the light's list or makes a looping one, which is not playing yet. A light that is not
// initialized still gets a list, but an uninitialized one, which is why AddLightModifier tests for
// that before registering.
LightModifierTrackList* LightModifierManager::AquireLightModifierTrackList(Light* light)
{
    MV_INVARIANT(light);
    if (!light)
        return nullptr;
    if (LightModifierTrackList* list = FindTrackList(light))
        return list;
    auto* list = new LightModifierTrackList;
    list->InitializeLightModifier(light);
    list->SetLooping(true);
    AssociateTrackList(light, list);
    return list;
}

// The result is the light's list, also when the pair was refused; null means only that there was
// no light. Success can be seen from the observers being told or from the list's content.
LightModifierTrackList* LightModifierManager::AddLightModifier(Modifier* modifier, Light* light,
                                                               ModifierTrack* track)
{
    LightModifierTrackList* list = AquireLightModifierTrackList(light);
    if (!list)
        return nullptr;
    // Held across the registration: a refused pair is given back by the
    // list, and nobody is told of objects that no longer exist.
    if (modifier)
        modifier->Acquire();
    if (track)
        track->Acquire();
    const bool taken = modifier && track && list->IsInitialized() && list->RegisterTrack(track, modifier);
    if (taken)
        Tell(true, light, modifier, track);
    if (track)
        track->Release();
    if (modifier)
        modifier->Release();
    PlayTrackList(list);
    return list;
}

// From here on the manager owns the list and deletes it in FreeTrackList. Observing the light is
// what lets the list be freed when the light is destroyed.
void LightModifierManager::AssociateTrackList(Light* light, LightModifierTrackList* list)
{
    MV_REQUIRE(light);
    MV_REQUIRE(list);
    if (!light || !list)
        return;
    m_lists[light] = list;
    light->RegisterObserver(&m_lightObserver);
}

void LightModifierManager::AddTrackList(Light* light, LightModifierTrackList* list)
{
    if (!list)
        return;
    AssociateTrackList(light, list);
    PlayTrackList(list);
}

void LightModifierManager::PlayTrackList(LightModifierTrackList* list)
{
    // A paused list is still known to the player, so this does not wake it; only a list without an
    // entry is added and started.
    if (!list || m_player.Contains(list->m_playId))
        return;
    list->m_playId = m_player.Add(list, 1.0f);
    m_player.Play(list->m_playId);
}

LightModifierTrackList* LightModifierManager::FindTrackList(Light* light) const
{
    const auto it = m_lists.find(light);
    return it == m_lists.end() ? nullptr : it->second;
}

bool LightModifierManager::ForEachTrackList(Callback* callback) const
{
    if (!callback)
        return false;
    for (const auto& [light, list] : m_lists)
        if (!callback->Visit(light, list))
            return false;
    return true;
}

// The flag makes RegisterObserver and UnregisterObserver refuse while the loop runs, because
// either would change the vector under it.
void LightModifierManager::Tell(bool added, Light* light, Modifier* modifier, ModifierTrack* track)
{
    m_invokingObservers = true;
    for (Observer* o : m_observers)
        added ? o->OnModifierAdded(light, modifier, track) : o->OnModifierRemoved(light, modifier, track);
    m_invokingObservers = false;
}

bool LightModifierManager::RemoveModifier(Light* light, Modifier* modifier)
{
    LightModifierTrackList* list = FindTrackList(light);
    if (!list)
        return false;
    // Told before the removal, while the entry still holds its references; afterwards the modifier
    // and the track may be gone.
    Tell(false, light, modifier, list->GetTrack(modifier));
    return list->RemoveModifier(modifier);
}

// Each removal erases from the vector that ForEach walks, so the modifiers are collected first.
// One with two tracks is collected twice, and each pass removes one of its entries. The empty list
// stays with the light.
bool LightModifierManager::RemoveAllModifiers(Light* light)
{
    LightModifierTrackList* list = FindTrackList(light);
    if (!list)
        return false;
    struct Collect : ModifierTrackList::Callback {
        bool Visit(ModifierTrack*, Modifier* modifier) override
        {
            modifiers.push_back(modifier);
            return true;
        }
        std::vector<Modifier*> modifiers;
    } collected;
    list->ForEach(&collected);
    for (Modifier* m : collected.modifiers)
        RemoveModifier(light, m);
    return true;
}

// Hands the list to the caller, who now owns it. Its play id is reset on the way, so AddTrackList
// can start it again later.
LightModifierTrackList* LightModifierManager::DetachLight(Light* light)
{
    if (!light)
        return nullptr;
    LightModifierTrackList* list = FindTrackList(light);
    if (!list)
        return nullptr;
    light->UnregisterObserver(&m_lightObserver);
    m_player.Remove(list->m_playId);
    m_lists.erase(light);
    return list;
}

// Leaves m_lists alone, so the caller must drop the map entry itself. Modifier observers are not
// told of what goes with the list.
void LightModifierManager::FreeTrackList(LightModifierTrackList* list)
{
    MV_REQUIRE(list);
    if (!list)
        return;
    // Has to precede the delete, since the light is found through the list's property set.
    // GetLight requires an initialized list, hence the test.
    if (Light* light = list->IsInitialized() ? list->GetLight() : nullptr)
        light->UnregisterObserver(&m_lightObserver);
    m_player.Remove(list->m_playId);
    delete list;
}

void LightModifierManager::RegisterObserver(Observer* observer)
{
    MV_REQUIRE(observer);
    MV_INVARIANT(!m_invokingObservers);
    // Duplicates are not filtered: an observer registered twice is told twice, and a single
    // UnregisterObserver removes both.
    if (observer && !m_invokingObservers)
        m_observers.push_back(observer);
}

void LightModifierManager::UnregisterObserver(Observer* observer)
{
    MV_INVARIANT(!m_invokingObservers);
    if (m_invokingObservers)
        return;
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

void LightModifierManager::LightObserver::OnDestroy(Light* light)
{
    MV_INVARIANT(light);
    LightModifierTrackList* list = m_manager->FindTrackList(light);
    if (!list)
        return;
    // Until the erase below, the map still holds the deleted list's pointer, so nothing may look
    // the light up in between.
    m_manager->FreeTrackList(list);
    m_manager->m_lists.erase(light);
}

// ---- the factory

ModifierFactory* ModifierFactory::Get()
{
    static ModifierFactory factory;
    return &factory;
}

// The first registration of a tag wins; a second one, or a null creator, changes nothing and
// returns false.
bool ModifierFactory::Register(uint32_t tag, const char* name, Creator creator)
{
    if (!creator || Contains(tag))
        return false;
    m_creators[tag] = {creator, name};
    return true;
}

Modifier* ModifierFactory::Create(uint32_t tag) const
{
    const auto it = m_creators.find(tag);
    return it == m_creators.end() ? nullptr : it->second.first();
}

void RegisterLightModifiers()
{
    ModifierFactory* factory = ModifierFactory::Get();
    // The color tag stands for the whole group, so repeated calls are harmless. Registering that
    // tag elsewhere beforehand would leave the other kinds out.
    if (factory->Contains(Tag('C', 'o', 'M', 'd')))
        return;
    factory->Register(Tag('C', 'o', 'M', 'd'), "Color Modifier", []() -> Modifier* { return new ColorModifier; });
    factory->Register(Tag('B', 'k', 'C', 'M'), "Back Color Modifier",
                      []() -> Modifier* { return new BackColorModifier; });
    factory->Register(Tag('O', 'f', 'M', 'd'), "Offset Modifier", []() -> Modifier* { return new PositionModifier; });
    factory->Register(Tag('I', 'n', 'M', 'd'), "Intensity Modifier",
                      []() -> Modifier* { return new IntensityModifier; });
    factory->Register(Tag('R', 'o', 'M', 'd'), "Local Rotation Modifier",
                      []() -> Modifier* { return new RotationModifier; });
    factory->Register(Tag('R', 'g', 'M', 'd'), "Range Modifier", []() -> Modifier* { return new RangeModifier; });
    factory->Register(Tag('C', 'A', 'M', 'd'), "Cone Angle Modifier",
                      []() -> Modifier* { return new ConeAngleModifier; });
    factory->Register(Tag('P', 'A', 'M', 'd'), "Penumbra Angle Modifier",
                      []() -> Modifier* { return new PenumbraAngleModifier; });
}

// Registration, in the order the client has always registered them.
PRO_IMPLEMENT_CLASS(ConeAngleModifier, "Modifier", proCreate<ConeAngleModifier>)
static const bool g_coneAttributes =
    (proClassRegistry::RegisterClassAttributes("ConeAngleModifier", "DocInvalidate=true"), true);
// The limits are attribute text on the property; Apply does not check the angles against them.
PRO_PROPERTY(ConeAngleModifier, Angle1, proPropertyFloatNative, m_angle1, "\"Min|0.1|Max|160.0\"")
PRO_PROPERTY(ConeAngleModifier, Angle2, proPropertyFloatNative, m_angle2, "\"Min|0.1|Max|160.0\"")

PRO_IMPLEMENT_CLASS(PenumbraAngleModifier, "Modifier", proCreate<PenumbraAngleModifier>)
static const bool g_penumbraAttributes =
    (proClassRegistry::RegisterClassAttributes("PenumbraAngleModifier", "DocInvalidate=true"), true);
PRO_PROPERTY(PenumbraAngleModifier, Angle1, proPropertyFloatNative, m_angle1, "\"Min|0.1|Max|160.0\"")
PRO_PROPERTY(PenumbraAngleModifier, Angle2, proPropertyFloatNative, m_angle2, "\"Min|0.1|Max|160.0\"")

PRO_IMPLEMENT_CLASS(ColorModifier, "Modifier", proCreate<ColorModifier>)
static const bool g_colorAttributes =
    (proClassRegistry::RegisterClassAttributes("ColorModifier", "DocInvalidate=true"), true);
PRO_PROPERTY(ColorModifier, Color1, matPropertyColorNative, m_color1, "NULL")
PRO_PROPERTY(ColorModifier, Color2, matPropertyColorNative, m_color2, "NULL")

PRO_IMPLEMENT_CLASS(BackColorModifier, "ColorModifier", proCreate<BackColorModifier>)

PRO_IMPLEMENT_CLASS(PositionModifier, "Modifier", proCreate<PositionModifier>)
static const bool g_positionAttributes =
    (proClassRegistry::RegisterClassAttributes("PositionModifier", "DocInvalidate=true"), true);
PRO_PROPERTY(PositionModifier, Offset1, matPropertyVector3Native, m_offset1, "NULL")
PRO_PROPERTY(PositionModifier, Offset2, matPropertyVector3Native, m_offset2, "NULL")

PRO_IMPLEMENT_CLASS(RangeModifier, "Modifier", proCreate<RangeModifier>)
static const bool g_rangeAttributes =
    (proClassRegistry::RegisterClassAttributes("RangeModifier", "DocInvalidate=true"), true);
PRO_PROPERTY(RangeModifier, Range1, proPropertyFloatNative, m_range1, "\"Min|0.1|Max|500.0\"")
PRO_PROPERTY(RangeModifier, Range2, proPropertyFloatNative, m_range2, "\"Min|0.1|Max|500.0\"")

PRO_IMPLEMENT_CLASS(RotationModifier, "Modifier", proCreate<RotationModifier>)
static const bool g_rotationAttributes =
    (proClassRegistry::RegisterClassAttributes("RotationModifier", "DocInvalidate=true"), true);
// Goes through the accessors rather than the member, so an axis set as a property is normalized by
// SetRotationAxis as well.
PRO_PROPERTY_ACCESSORS(RotationModifier, RotationAxis, matPropertyVector3Native, GetRotationAxis, SetRotationAxis,
                       "NULL")

PRO_IMPLEMENT_CLASS(IntensityModifier, "Modifier", proCreate<IntensityModifier>)
static const bool g_intensityAttributes =
    (proClassRegistry::RegisterClassAttributes("IntensityModifier", "DocInvalidate=true"), true);
PRO_PROPERTY(IntensityModifier, Intensity1, proPropertyFloatNative, m_intensity1, "NULL")
PRO_PROPERTY(IntensityModifier, Intensity2, proPropertyFloatNative, m_intensity2, "NULL")

PRO_IMPLEMENT_CLASS(Modifier, "proObject", proCreate<Modifier>)
static const bool g_modifierAttributes =
    (proClassRegistry::RegisterClassAttributes("Modifier", "DocInvalidate=true"), true);
PRO_PROPERTY(Modifier, Enabled, proPropertyBoolNative, m_enabled, "NULL")

} // namespace Morvane
