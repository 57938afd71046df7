/*
 * Runs the animations of one body: asset ids map to clocks it owns, the base class blends them,
 * and a binder carries the result to the body. Playing an id finds or creates its clock and fades
 * it to a weight; UpdateFrame then decides whether a new pose is due and passes that to the base
 * update. Clocks are set against one shared wall time. A listener may end the blender from inside
 * an update, so deletion waits for the outermost update to return, and no member may be touched
 * once UpdateBase gives false.
 */
#include "client/mv/graphics/animationblender.h"

#include "client/mv/graphics/animationmanager.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/animationmarkersbinding.h"
#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmKeyframes.h"
#include "lumarc/animation/anmTrackBase.h"
#include "lumarc/graphics/gfxAnimBinder.h"
#include "lumarc/graphics/gfxBody.h"

#include <algorithm>

namespace Morvane {

float AnimationBlender::s_sharedTime = 0.0f;

// ---- smart pointer

AnimationBlenderSmartPtr::AnimationBlenderSmartPtr(AnimationBlender* blender) : m_blender(blender)
{
    if (m_blender)
        m_blender->AddMarkerListener(this);
}

// The copy registers itself, since a blender tells each listener by address. The base is built
// afresh, so the copy starts with its own reference count rather than the other's.
AnimationBlenderSmartPtr::AnimationBlenderSmartPtr(const AnimationBlenderSmartPtr& other)
    : AnimationMarkerListener(), m_blender(other.m_blender)
{
    if (m_blender)
        m_blender->AddMarkerListener(this);
}

AnimationBlenderSmartPtr::~AnimationBlenderSmartPtr() { Detach(); }

// The blender is still whole when it sends this, so Detach may call back into it. The list there
// has been emptied already, and the removal finds nothing.
void AnimationBlenderSmartPtr::OnBlenderDestroyed() { Detach(); }

void AnimationBlenderSmartPtr::Detach()
{
    // Nulling the pointer makes a second call harmless, as when the pointer is destroyed after the
    // blender.
    if (m_blender) {
        m_blender->RemoveMarkerListener(this);
        m_blender = nullptr;
    }
}

// ---- blender

namespace {

// Tells each listener of the blender's end. A counted listener may let
// itself go when told (a package holds itself only while it listens), and
// freeing one may free another: each is held until all have been told.
void TellEnd(const std::vector<AnimationMarkerListener*>& listeners)
{
    std::vector<AnimationMarkerListener*> held;
    for (AnimationMarkerListener* l : listeners)
        if (l->GetRefCount() > 0) {
            l->Acquire();
            held.push_back(l);
        }
    for (AnimationMarkerListener* l : listeners)
        l->OnBlenderDestroyed();
    for (AnimationMarkerListener* l : held)
        l->Release();
}

}  // namespace

AnimationBlender::AnimationBlender() { m_animations.reserve(100); }

AnimationBlender::~AnimationBlender()
{
    // Copied and cleared before anyone is told, because listeners such as the smart pointer remove
    // themselves when told, which would upset a walk over the live list.
    const std::vector<AnimationMarkerListener*> listeners = m_listeners;
    m_listeners.clear();
    TellEnd(listeners);
    std::vector<AnimationMarkersBinding*> bindings;
    // Swapped out first, so that anything reaching the blender while a binding is deleted sees an
    // empty list.
    bindings.swap(m_markerBindings);
    for (AnimationMarkersBinding* b : bindings)
        delete b;
    std::vector<anmAnimClock*> added;
    // A copy is walked because the removal changes the base's own list. The clocks must leave the
    // base before they are deleted below, or it would keep dangling pointers.
    GetAnimations(added);
    for (anmAnimClock* clock : added)
        anmPriorityBlendController::RemoveAnimation(clock);
    // The base keeps a pointer to the binder: cleared before it goes.
    binder = nullptr;
    delete m_bodyBinder;
    m_bodyBinder = nullptr;
    for (auto& entry : m_animations)
        delete entry.second;
    m_animations.clear();
}

// After this call the caller must treat the blender as gone, whichever way it ends. It is
// unregistered first, so the manager does not keep a pointer to it.
void AnimationBlender::DestroyLater()
{
    if (AnimationManager* manager = AnimationManager::GetInstance())
        manager->Unregister(this);
    if (m_updateDepth == 0) {
        delete this;
        return;
    }
    // A second call inside the same update finds everything already let go.
    if (m_destroyPending)
        return;
    m_destroyPending = true;
    const std::vector<AnimationMarkerListener*> listeners = m_listeners;
    m_listeners.clear();
    TellEnd(listeners);
    // The owner and the body may go as soon as this returns: the rest of
    // the update advances no clock and poses nothing.
    RemoveAllAnimations();
    SetBinder(nullptr);
    if (m_bodyBinder) {
        m_bodyBinder->Clear();
        m_bodyBinder->SetBody(nullptr);
    }
    m_owner = nullptr;
    m_body = nullptr;
}

// The depth counts nested updates, as when a listener calls FreezeAtTime during UpdateFrame. The
// inner call brings it from 2 to 1 and deletes nothing; the outer one brings it to 0 and does.
// Both return false if the blender was ended.
bool AnimationBlender::UpdateBase(float wallTime, bool apply)
{
    ++m_updateDepth;
    anmPriorityBlendController::Update(wallTime, apply, false);
    if (--m_updateDepth == 0 && m_destroyPending) {
        delete this;
        return false;
    }
    return !m_destroyPending;
}

void AnimationBlender::BindToBody(SceneBody* owner, gfxBody* body, float t)
{
    m_owner = owner;
    m_body = body;
    delete m_bodyBinder;
    m_bodyBinder = new gfxAnimBinder;
    m_bodyBinder->Clear();
    m_bodyBinder->SetBody(body);
    time = t;
    SetBinder(m_bodyBinder);
}

// Unlike BindToBody this keeps the owner, the time and an existing binder. The binder is cleared
// before it gets the new body, so no binding to the old one remains.
void AnimationBlender::SetBody(gfxBody* body)
{
    if (!m_bodyBinder)
        m_bodyBinder = new gfxAnimBinder;
    m_bodyBinder->Clear();
    m_bodyBinder->SetBody(body);
    SetBinder(m_bodyBinder);
    m_body = body;
}

anmAnimClock* AnimationBlender::FindClock(const assId& id) const
{
    const auto it = m_animations.find(id);
    return it == m_animations.end() ? nullptr : it->second;
}

// A failed load leaves nothing registered. The callers here try FindClock first, which keeps one
// clock to an id.
anmAnimClock* AnimationBlender::CreateAnimation(const assId& id)
{
    auto* clock = new anmAnimClock;
    if (clock->LoadAnimation(id) < 0) {
        delete clock;
        return nullptr;
    }
    m_animations[id] = clock;
    AddAnimation(clock);
    if (clock->weight != 0.0f)
        clock->SetWeight(0.0f, false);
    return clock;
}

// An id that already has a clock reuses it, so a replay fades from the present weight. A false
// return for a missing clock means that nothing was changed.
bool AnimationBlender::PlayAnimation(const assId& id, float fadeTime, float weight, float startTime, bool looping,
                                     const assId& markers)
{
    anmAnimClock* clock = FindClock(id);
    if (!clock)
        clock = CreateAnimation(id);
    if (!clock)
        return false;
    clock->looping = looping;
    const bool result = BlendAnim(clock, fadeTime, weight);
    clock->SetAnimTime(startTime, s_sharedTime);
    // A default id means that no markers are wanted. If the markers cannot be bound the binding is
    // dropped, but the animation plays on and the result is unaffected.
    if (!(markers == assId())) {
        auto* binding = new AnimationMarkersBinding;
        if (binding->Bind(markers) < 0 || binding->LockAndApply() < 0)
            delete binding;
        else
            SetMarkersBinding(id, binding);
    }
    // Makes the next unpaused UpdateFrame pose the body even if it is out of sight or not yet due.
    m_dirty = true;
    return result;
}

void AnimationBlender::DestroyBinding(AnimationMarkersBinding* binding)
{
    const auto it = std::find(m_markerBindings.begin(), m_markerBindings.end(), binding);
    if (it != m_markerBindings.end())
        m_markerBindings.erase(it);
    delete binding;
}

void AnimationBlender::RemoveAnimation(const assId& id, float fadeTime)
{
    anmAnimClock* clock = FindClock(id);
    if (!clock)
        return;
    BlendAnim(clock, fadeTime, 0.0f);
    // The markers go at once, although the clock is still fading, so the binding fires none during
    // the fade. The last entry fills the gap, as order does not matter here, and one match is
    // enough because SetMarkersBinding replaces an earlier binding.
    for (size_t i = 0; i < m_markerBindings.size(); ++i) {
        if (m_markerBindings[i]->GetClock() != clock)
            continue;
        AnimationMarkersBinding* gone = m_markerBindings[i];
        m_markerBindings[i] = m_markerBindings.back();
        m_markerBindings.pop_back();
        delete gone;
        break;
    }
}

// Not a plain query: an unknown id gets a clock, which stays for later use. The length is 0 when
// the asset cannot be loaded.
float AnimationBlender::GetAnimationLength(const assId& id)
{
    anmAnimClock* clock = FindClock(id);
    if (!clock)
        clock = CreateAnimation(id);
    return clock ? clock->length : 0.0f;
}

bool AnimationBlender::IsAnimationLoaded(const assId& id)
{
    anmAnimClock* clock = FindClock(id);
    if (!clock)
        clock = CreateAnimation(id);
    return clock && clock->bound;
}

float AnimationBlender::GetAnimationTime(const assId& id)
{
    anmAnimClock* clock = FindClock(id);
    // Brings the clock up to the shared time instead of returning a stored value.
    return clock ? clock->Update(s_sharedTime) : 0.0f;
}

bool AnimationBlender::SetAnimationTime(const assId& id, float animationTime)
{
    anmAnimClock* clock = FindClock(id);
    if (!clock)
        return false;
    clock->SetAnimTime(animationTime, s_sharedTime);
    return true;
}

bool AnimationBlender::SetAnimationSpeed(const assId& id, float speed)
{
    anmAnimClock* clock = FindClock(id);
    if (!clock)
        return false;
    // The offset below divides by the speed, so zero is accepted but leaves the clock as it was.
    if (speed == 0.0f)
        return true;
    clock->speed = speed;
    clock->loopCount = 0;
    clock->currentLoop = 0;
    clock->currentTime = clock->animTime;
    // Chosen so that (lastWallTime - startOffset) * speed equals animTime, which keeps the pose
    // from jumping. With a wall time of 10, an animation time of 3 and a speed of 2 the offset is
    // 8.5, and 1.5 * 2 gives 3 again.
    clock->startOffset = clock->lastWallTime - clock->animTime / speed;
    return true;
}

const AnimationBlender::MarkerList* AnimationBlender::GetMarkers(const assId& id)
{
    anmAnimClock* clock = FindClock(id);
    if (!clock || !clock->bound)
        return nullptr;
    for (AnimationMarkersBinding* b : m_markerBindings) {
        if (b->GetClock() != clock)
            continue;
        // Asking also starts the work: a binding neither locked nor loading is tried again, and
        // may be ready for the test below. Until then the caller gets null and can ask again
        // later.
        if (!b->IsLocked() && !b->IsLoading())
            b->LockAndApply();
        if (b->IsLocked())
            return b->GetRecords();
    }
    return nullptr;
}

void AnimationBlender::Pause()
{
    if (m_paused)
        return;
    for (auto& entry : m_animations)
        entry.second->frozen = true;
    m_paused = true;
}

void AnimationBlender::Resume()
{
    if (!m_paused)
        return;
    for (auto& entry : m_animations) {
        anmAnimClock* clock = entry.second;
        if (!clock->frozen)
            continue;
        // Moves the offset forward by the time spent frozen. With an offset of 8.5, a last wall
        // time of 10 and a shared time of 14 it becomes 12.5, so the elapsed 1.5 seconds are kept.
        clock->startOffset = s_sharedTime - (clock->lastWallTime - clock->startOffset);
        clock->lastWallTime = s_sharedTime;
        clock->frozen = false;
    }
    m_paused = false;
}

void AnimationBlender::FreezeAtTime(float animationTime)
{
    for (auto& entry : m_animations) {
        entry.second->SetAnimTime(animationTime, s_sharedTime);
        // Frozen too, so that Resume continues from this time instead of
        // jumping by the span the pose was held.
        entry.second->frozen = true;
    }
    m_paused = true;
    // Called directly because UpdateFrame does nothing while paused, and the held pose has to be
    // applied once.
    if (!UpdateBase(s_sharedTime, true))
        return;
    if (m_body)
        m_body->Invalidate(3);
}

// Requests are counted, so two callers may each hold one: after two "on" and one "off" the count
// is 1 and updates stay forced. An "off" too many is ignored.
void AnimationBlender::SetForceUpdate(bool on)
{
    if (on)
        ++m_forceUpdateCount;
    else if (m_forceUpdateCount > 0)
        --m_forceUpdateCount;
}

void AnimationBlender::SetTrackedBoneName(const char* name)
{
    m_trackedBoneName = name ? utlStringTable::GetGlobal().AddString(name) : utlStringId();
}

// Samples the track into a local state. If the id, the bone name or the track is missing, out is
// left untouched, so the caller should set it beforehand.
void AnimationBlender::GetTrackedBoneTranslation(const assId& id, float wallTime, matVector3& out)
{
    anmAnimClock* clock = FindClock(id);
    if (!clock || !m_trackedBoneName.IsValid())
        return;
    for (auto& track : clock->tracks) {
        if (!(track->GetTrackId() == m_trackedBoneName))
            continue;
        anmTransformState state;
        track->Update(wallTime, &state);
        out = state.translation;
        return;
    }
}

void AnimationBlender::SetMarkersBinding(const assId& id, AnimationMarkersBinding* binding)
{
    if (!binding)
        return;
    anmAnimClock* clock = FindClock(id);
    if (!clock) {
        delete binding;
        return;
    }
    for (AnimationMarkersBinding* b : m_markerBindings)
        if (b->GetClock() == clock && b != binding) {
            DestroyBinding(b);
            // The erase inside DestroyBinding has invalidated this loop's iterators, so it must
            // stop here.
            break;
        }
    binding->Apply(clock);
    binding->SetBlender(this);
    m_markerBindings.push_back(binding);
}

void AnimationBlender::AddMarkerListener(AnimationMarkerListener* listener)
{
    if (listener)
        m_listeners.push_back(listener);
}

void AnimationBlender::RemoveMarkerListener(AnimationMarkerListener* listener)
{
    const auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it != m_listeners.end())
        m_listeners.erase(it);
}

void AnimationBlender::FireMarker(uint32_t markerType)
{
    // Once an earlier listener has ended the blender the others have been
    // told so, and may be gone.
    // Each counted listener is held for the broadcast, so that one listener
    // freeing another (a package dropping its nested package) leaves the
    // copy readable. Listeners nobody counts are not owned through counts.
    std::vector<AnimationMarkerListener*> listeners = m_listeners;
    // Records who was acquired, since counts may change during the broadcast and only those
    // acquired here may be released.
    std::vector<bool> held(listeners.size(), false);
    for (size_t i = 0; i < listeners.size(); ++i)
        if (listeners[i]->GetRefCount() > 0) {
            listeners[i]->Acquire();
            held[i] = true;
        }
    for (size_t i = 0; i < listeners.size(); ++i) {
        if (m_destroyPending)
            break;
        listeners[i]->OnMarker(markerType);
    }
    for (size_t i = 0; i < listeners.size(); ++i)
        if (held[i])
            listeners[i]->Release();
}

void AnimationBlender::UpdateFrame()
{
    const float now = s_sharedTime;
    if (m_paused)
        return;
    // A binding that could not be applied when it was set is tried again each frame.
    for (AnimationMarkersBinding* b : m_markerBindings)
        if (!b->IsApplied())
            b->Apply(b->GetClock());
    bool visible = m_forceUpdateCount > 0;
    if (!visible && m_owner && m_owner->GetWorld())
        visible = m_owner->GetVisibilityStamp() == m_owner->GetWorld()->GetFrameCounter();
    const VisualQuality* quality = VisualQuality::GetSingleton();
    bool apply = m_dirty;
    if (visible && !apply) {
        const bool unthrottled = quality && quality->GetFeature(VisualQuality::DisableAnimationThrottling);
        const float relevance = m_owner ? m_owner->GetRelevance() : 100.0f;
        const float interval = quality ? quality->GetAnimationUpdateInterval(relevance) : 0.0f;
        // With a last pose at 5.0 and an interval of 0.1, a frame at 5.05 is not posed and one at
        // 5.2 is. Without quality settings the interval is 0, so a visible body is posed each
        // frame.
        apply = unthrottled || m_lastApplyTime + interval <= now;
    }
    // The update runs even when no pose is due, with apply false.
    if (!UpdateBase(now, apply))
        return;
    if (apply) {
        m_lastApplyTime = now;
        m_dirty = false;
        if (m_body)
            m_body->Invalidate(3);
    }
}

} // namespace Morvane
