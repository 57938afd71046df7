/*
 * Keeps animations by name and runs the players that evaluate them on widgets, then offers part of
 * this to Python scripts. On each update a player advances its time, computes values into its
 * current record, and hands that record to its widget when it differs from the last one handed
 * over. Events go to the same widget and may call back into the manager. Removal therefore has two
 * steps: a player is queued and detached first, and Purge deletes it once m_Depth shows that no
 * pass over the players is running. The script functions work on integer handles and check the
 * manager pointer before using it.
 */
#include "client/mv/ui/anim/animmanager.h"

#include "client/mv/ui/anim/animdata.h"
#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/uievent.h"
#include "client/mv/ui/base/widget.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "ostrel2/core/corErrorHandler.h"

#include <Python.h>
#include <tinyxml.h>

#include <climits>
#include <cstring>
#include <iterator>

namespace {

const char kSource[] = "src/client/mv/ui/anim/animmanager";

// The kind of record must match the player class, because ApplyFrame casts it without a check.
// CreateAnimPlayer chooses the class by the same animation type. A null animation or a type other
// than bitmap gets a widget record.
AnimFrameData* NewRecord(const AnimData* anim, int32_t owner)
{
    AnimFrameData* record = nullptr;
    if (anim && anim->GetAnimType() == AnimData::eAnimTypeBitmap)
        record = new BitmapAnimFrameData;
    else
        record = new WidgetAnimFrameData;
    record->m_OwnerId = owner;
    return record;
}

// Null for a type that is neither widget nor bitmap, which CreateAnimation turns into -1. The
// caller owns the result.
AnimData* NewAnimation(int32_t type)
{
    if (type == AnimData::eAnimTypeWidget)
        return new WidgetAnimData;
    if (type == AnimData::eAnimTypeBitmap)
        return new BitmapAnimData;
    return nullptr;
}

}  // namespace

// The player owns two records, the one being computed and a copy of the last one handed over. The
// animation and the target are only borrowed.
AnimPlayer::AnimPlayer(int32_t id, const AnimData* anim, Widget* target)
    : m_Id(id), m_AnimData(anim), m_Target(target), m_FrameData(NewRecord(anim, id)),
      m_AppliedFrameData(NewRecord(anim, id))
{
}

AnimPlayer::~AnimPlayer()
{
    DeleteRecords();
}

// Clearing the pointers lets the destructor run this again after Detach or Abandon, and makes the
// null tests in Update and ApplyFrame end the work there.
void AnimPlayer::DeleteRecords()
{
    delete m_FrameData;
    delete m_AppliedFrameData;
    m_FrameData = nullptr;
    m_AppliedFrameData = nullptr;
}

// Sends nothing once the target is gone, so whatever must be heard has to be sent before Detach.
// The event lives on the stack and is valid only during the call.
void AnimPlayer::SendEvent(int32_t code)
{
    if (!m_Target || !m_AnimData)
        return;
    AnimEvent event;
    event.Phase = UIEvent::ePhaseOn;
    event.AnimCode = code;
    event.AnimId = m_Id;
    event.AnimDataId = m_AnimData->GetName();
    m_Target->HandleEvent(&event);
}

void AnimPlayer::Play(uint32_t delay)
{
    if (!m_Target)
        return;
    m_StartDelay = delay;
    m_ElapsedTime = 0;
    // Forces the Update below to evaluate. Without it, a player last evaluated at time 0 would
    // look unchanged and skip its first frame.
    m_LastTime = 0xFFFFFFFFu;
    m_Playing = true;
    Update(0);
    SendEvent(AnimEvent::eAnimPlayed);
}

// The elapsed time stays, but a later Play starts again from 0. The playing flag is cleared first,
// so a handler of the event already sees the player as stopped.
void AnimPlayer::Stop()
{
    if (!m_Target)
        return;
    m_Playing = false;
    SendEvent(AnimEvent::eAnimStopped);
}

void AnimPlayer::Abandon()
{
    m_Playing = false;
    m_Target = nullptr;
    DeleteRecords();
}

void AnimPlayer::Update(uint32_t delta)
{
    if (!m_Target || !m_FrameData || !m_AnimData)
        return;
    // Elapsed time includes the start delay, and animation time stays 0 until the delay has
    // passed. With a delay of 100, going from 80 by a delta of 50 gives an elapsed time of 130, a
    // previous time of 0 and a current time of 30.
    const uint32_t previous = m_ElapsedTime > m_StartDelay ? m_ElapsedTime - m_StartDelay : 0;
    if (m_Playing)
        m_ElapsedTime += delta;
    const uint32_t current = m_ElapsedTime > m_StartDelay ? m_ElapsedTime - m_StartDelay : 0;
    // Stopped players and those still waiting out their delay usually end here, since their
    // animation time has not moved since the last evaluation.
    if (current == m_LastTime)
        return;
    m_LastTime = current;
    m_FrameData->ClearFlags();
    const bool finished = ComputeFrame(*m_AnimData, m_FrameData, previous, current);
    // The last values reach the target before the finished event does. If handing them over
    // detaches this player, SendEvent finds no target and stays silent.
    ApplyFrame();
    if (finished)
        SendEvent(AnimEvent::eAnimFinished);
}

WidgetAnimPlayer::WidgetAnimPlayer(int32_t id, const AnimData* anim, Widget* target) : AnimPlayer(id, anim, target) {}

// The target is dropped first, so calls that come back from the widget find a detached player. The
// widget holds a pointer to this record, so it must be cleared before the records are deleted. A
// state set by another player is left alone.
void WidgetAnimPlayer::Detach()
{
    Widget* target = m_Target;
    m_Target = nullptr;
    if (target && m_FrameData && target->GetAnimFrameState() == m_FrameData)
        target->SetAnimFrameState(nullptr);
    DeleteRecords();
}

void WidgetAnimPlayer::ApplyFrame()
{
    auto* current = static_cast<WidgetAnimFrameData*>(m_FrameData);
    auto* applied = static_cast<WidgetAnimFrameData*>(m_AppliedFrameData);
    // The comparison is with the values last handed over, not last computed, so small steps add
    // up. Moving a coordinate by 0.00004 a frame is held back at 0.00004 and 0.00008 and handed
    // over at 0.00012.
    if (!m_Target || !current || !applied || *current == *applied)
        return;
    m_Target->SetAnimFrameState(current);
    // The widget's reaction may have destroyed this player.
    if (m_FrameData && m_AppliedFrameData)
        *static_cast<WidgetAnimFrameData*>(m_AppliedFrameData) = *static_cast<WidgetAnimFrameData*>(m_FrameData);
}

BitmapAnimPlayer::BitmapAnimPlayer(int32_t id, const AnimData* anim, Widget* target) : AnimPlayer(id, anim, target) {}

// Works as the widget version does, but on the separate bitmap frame state, so the two kinds of
// player do not clear each other's records.
void BitmapAnimPlayer::Detach()
{
    Widget* target = m_Target;
    m_Target = nullptr;
    if (target && m_FrameData && target->GetBitmapAnimFrameState() == m_FrameData)
        target->SetBitmapAnimFrameState(nullptr);
    DeleteRecords();
}

void BitmapAnimPlayer::ApplyFrame()
{
    auto* current = static_cast<BitmapAnimFrameData*>(m_FrameData);
    auto* applied = static_cast<BitmapAnimFrameData*>(m_AppliedFrameData);
    if (!m_Target || !current || !applied || *current == *applied)
        return;
    m_Target->SetBitmapAnimFrameState(current);
    // The members are read again because the call above may have detached this player, which would
    // leave both local pointers dangling.
    if (m_FrameData && m_AppliedFrameData)
        *static_cast<BitmapAnimFrameData*>(m_AppliedFrameData) = *static_cast<BitmapAnimFrameData*>(m_FrameData);
}

AnimManager::~AnimManager()
{
    Shutdown();
    if (m_PyObject) {
        if (Py_IsInitialized()) {
            // Scripts may still hold references to the object, so it is detached from the manager
            // before the manager's own reference goes. Neither call may be made once the
            // interpreter has been finalized.
            DetachPyUIObject(m_PyObject);
            Py_DECREF(m_PyObject);
        }
        m_PyObject = nullptr;
    }
    m_Players.clear();
    m_PendingDestroy.clear();
}

int AnimManager::LoadXMLAnimation(const TiXmlNode* node)
{
    // XML comments between definitions are nodes too. They are passed over with 0 instead of
    // counting as a failed load.
    if (!node || node->Type() != TiXmlNode::TINYXML_ELEMENT)
        return 0;
    const TiXmlNode* typeNode = node->FirstChild("animType");
    const TiXmlNode* text = typeNode ? typeNode->FirstChild() : nullptr;
    if (!text || text->Type() != TiXmlNode::TINYXML_TEXT)
        return -1;
    AnimData* anim = nullptr;
    if (std::strcmp(text->Value(), "Widget") == 0)
        anim = new WidgetAnimData;
    else if (std::strcmp(text->Value(), "Bitmap") == 0)
        anim = new BitmapAnimData;
    else
        return -1;
    if (anim->Load(node) < 0) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "Failed to load Animation into AnimManager");
        delete anim;
        return -1;
    }
    // The name is known only after loading, so duplicates are found this late. The animation
    // stored first stays and the new one is deleted.
    const std::string name = anim->GetName();
    if (m_Anims.count(name)) {
        delete anim;
        return -1;
    }
    m_Anims[name] = anim;
    return 0;
}

int AnimManager::SaveXMLAnimations(TiXmlNode* node) const
{
    if (!node || node->Type() != TiXmlNode::TINYXML_ELEMENT)
        return -1;
    for (const auto& [name, anim] : m_Anims) {
        // The parent node takes ownership of the new element. After a failed save, the elements
        // already linked remain in the tree.
        auto* element = static_cast<TiXmlElement*>(node->LinkEndChild(new TiXmlElement("Animation")));
        if (anim->Save(element) < 0) {
            corReportErrorOrAbort(kSource, __LINE__, corLevelError, "Failed to save Animation to XML");
            return -1;
        }
    }
    return 0;
}

int AnimManager::CreateAnimation(const std::string& name, int32_t type)
{
    if (m_Anims.count(name))
        return -1;
    AnimData* anim = NewAnimation(type);
    if (!anim)
        return -1;
    // The animation's own name must equal its key in the map, because ReplaceAnimation finds the
    // entry by that name.
    anim->SetName(name);
    m_Anims[name] = anim;
    return 0;
}

int AnimManager::ReplaceAnimation(const AnimData& anim)
{
    auto it = m_Anims.find(anim.GetName());
    if (it == m_Anims.end() || it->second->GetAnimType() != anim.GetAnimType())
        return -1;
    // Assigning into the stored object keeps its address, which players hold. They use the new
    // content at their next evaluation.
    if (anim.GetAnimType() == AnimData::eAnimTypeWidget)
        *static_cast<WidgetAnimData*>(it->second) = static_cast<const WidgetAnimData&>(anim);
    else if (anim.GetAnimType() == AnimData::eAnimTypeBitmap)
        *static_cast<BitmapAnimData*>(it->second) = static_cast<const BitmapAnimData&>(anim);
    else
        return -1;
    return 0;
}

AnimData* AnimManager::GetAnimation(const std::string& name) const
{
    auto it = m_Anims.find(name);
    return it == m_Anims.end() ? nullptr : it->second;
}

int AnimManager::RemoveAnimation(const std::string& name)
{
    auto it = m_Anims.find(name);
    if (it == m_Anims.end())
        return -1;
    AnimData* anim = it->second;
    // Players must not outlive the animation they read.
    ++m_Depth;
    for (auto p = m_Players.begin(); p != m_Players.end();) {
        const int32_t handle = p->first;
        // A detached player is already queued, and its animation pointer may be stale, so the
        // target is tested as well as the address.
        if (p->second->GetAnimData() == anim && p->second->GetTarget())
            DestroyAnimPlayer(handle);
        p = m_Players.upper_bound(handle);
    }
    --m_Depth;
    // The events above may have removed this name already, which makes the old iterator invalid.
    // The entry is erased here only if it still holds the same animation.
    it = m_Anims.find(name);
    if (it != m_Anims.end() && it->second == anim) {
        // Players the events made for it meanwhile go too, without events.
        for (auto p = m_Players.begin(); p != m_Players.end();) {
            const int32_t handle = p->first;
            if (p->second->GetAnimData() == anim && p->second->GetTarget()) {
                m_PendingDestroy[handle] = p->second;
                p->second->Detach();
            }
            p = m_Players.upper_bound(handle);
        }
        m_Anims.erase(it);
        delete anim;
    }
    Purge();
    return 0;
}

// The index follows the name order of the map, so adding or removing an animation can shift the
// others.
AnimData* AnimManager::GetAnimationAt(size_t index) const
{
    if (index >= m_Anims.size())
        return nullptr;
    auto it = m_Anims.begin();
    std::advance(it, std::ptrdiff_t(index));
    return it->second;
}

std::vector<std::string> AnimManager::GetBitmapAnimNames() const
{
    std::vector<std::string> names;
    for (const auto& [name, anim] : m_Anims)
        if (anim->GetAnimType() == AnimData::eAnimTypeBitmap)
            names.push_back(name);
    return names;
}

std::vector<std::string> AnimManager::GetWidgetAnimNames() const
{
    std::vector<std::string> names;
    for (const auto& [name, anim] : m_Anims)
        if (anim->GetAnimType() == AnimData::eAnimTypeWidget)
            names.push_back(name);
    return names;
}

int32_t AnimManager::CreateAnimPlayer(const std::string& name, Widget* widget)
{
    // Events sent during Shutdown may ask for new players, which would refer to animations about
    // to be deleted.
    if (m_ShuttingDown || !widget)
        return -1;
    const AnimData* anim = GetAnimation(name);
    if (!anim)
        return -1;
    const int32_t type = anim->GetAnimType();
    if (type != AnimData::eAnimTypeWidget && type != AnimData::eAnimTypeBitmap)
        return -1;
    int32_t handle = 1;
    if (!m_Players.empty()) {
        // One past the largest handle, counting queued players until they are purged. Players 1, 2
        // and 5 give 6, but once 5 is purged the next handle is 3, so a handle kept after its
        // player is gone can come to name a new one.
        const int32_t largest = m_Players.rbegin()->first;
        if (largest == INT32_MAX)
            return -1;
        handle = largest + 1;
    }
    AnimPlayer* player = nullptr;
    if (type == AnimData::eAnimTypeWidget)
        player = new WidgetAnimPlayer(handle, anim, widget);
    else
        player = new BitmapAnimPlayer(handle, anim, widget);
    m_Players[handle] = player;
    return handle;
}

// Queued players are still found until the purge. Play and Stop do nothing on them, as they have
// no target.
AnimPlayer* AnimManager::GetAnimPlayer(int32_t handle) const
{
    auto it = m_Players.find(handle);
    return it == m_Players.end() ? nullptr : it->second;
}

int AnimManager::PlayAnim(int32_t handle, uint32_t delay)
{
    AnimPlayer* p = GetAnimPlayer(handle);
    if (!p)
        return -1;
    p->Play(delay);
    return 0;
}

int AnimManager::StopAnim(int32_t handle)
{
    AnimPlayer* p = GetAnimPlayer(handle);
    if (!p)
        return -1;
    p->Stop();
    return 0;
}

// The time includes the start delay: with a delay of 200, setting 500 evaluates the animation at
// 300. The zero update shows the new time at once, even on a stopped player, with previous and
// current times equal.
int AnimManager::SetElapsedTime(int32_t handle, uint32_t ms)
{
    AnimPlayer* p = GetAnimPlayer(handle);
    if (!p)
        return -1;
    p->SetElapsedTime(ms);
    p->Update(0);
    return 0;
}

bool AnimManager::IsPlaying(int32_t handle) const
{
    const AnimPlayer* p = GetAnimPlayer(handle);
    return p && p->IsPlaying();
}

uint32_t AnimManager::GetElapsedTime(int32_t handle) const
{
    const AnimPlayer* p = GetAnimPlayer(handle);
    return p ? p->GetElapsedTime() : 0;
}

int AnimManager::DestroyAnimPlayer(int32_t handle)
{
    AnimPlayer* p = GetAnimPlayer(handle);
    if (!p)
        return -1;
    // Also ends the recursion when a handler of the stopped event destroys the same player again.
    if (m_PendingDestroy.count(handle))
        return 0;
    m_PendingDestroy[handle] = p;
    // Stop has to come before Detach, which drops the target the event goes to.
    if (p->IsPlaying())
        p->Stop();
    p->Detach();
    return 0;
}

void AnimManager::DestroyPlayersFor(Widget* widget, bool quiet)
{
    if (!widget)
        return;
    ++m_Depth;
    // By handle, since the events may create or destroy players.
    for (auto it = m_Players.begin(); it != m_Players.end();) {
        const int32_t handle = it->first;
        AnimPlayer* p = it->second;
        if (p->GetTarget() == widget) {
            if (quiet) {
                // The widget is being deleted: it hears nothing and its frame
                // state is not touched again.
                m_PendingDestroy[handle] = p;
                p->Abandon();
            } else {
                DestroyAnimPlayer(handle);
            }
        }
        it = m_Players.upper_bound(handle);
    }
    // Nothing is purged here. The queue waits for the next Update, RemoveAnimation or Shutdown.
    --m_Depth;
}

void AnimManager::Purge()
{
    // A nested call leaves the queue to the outermost pass, which may still be using one of these
    // players.
    if (m_Depth > 0)
        return;
    std::map<int32_t, AnimPlayer*> pending;
    // Taking the queue out first keeps the loop independent of changes to m_PendingDestroy. Each
    // handle leaves m_Players before its player is deleted, so a lookup cannot return a deleted
    // one.
    pending.swap(m_PendingDestroy);
    for (auto& [handle, player] : pending) {
        m_Players.erase(handle);
        delete player;
    }
}

void AnimManager::Update(uint32_t delta)
{
    ++m_Depth;
    // Players created by the events get larger handles and are met in this pass.
    for (auto it = m_Players.begin(); it != m_Players.end();) {
        const int32_t handle = it->first;
        // Queued players are visited too, but return at once without a target. A player started by
        // an event in this pass also advances by this delta.
        it->second->Update(delta);
        it = m_Players.upper_bound(handle);
    }
    --m_Depth;
    Purge();
}

// Players go before the animations they read. The flag is reset at the end, so the manager can be
// filled and used again.
void AnimManager::Shutdown()
{
    m_ShuttingDown = true;
    ++m_Depth;
    for (auto it = m_Players.begin(); it != m_Players.end();) {
        const int32_t handle = it->first;
        DestroyAnimPlayer(handle);
        it = m_Players.upper_bound(handle);
    }
    --m_Depth;
    Purge();
    std::map<std::string, AnimData*> anims;
    anims.swap(m_Anims);
    // Players still queued during an update read nothing once detached.
    for (auto& [name, anim] : anims)
        delete anim;
    m_ShuttingDown = false;
}

namespace {

AnimManager* Self(PyObject* self)
{
    void* p = GetPyUIObjectPointer(self);
    if (!p)
        return nullptr;
    // The pointer arrives untyped, so it is compared with the live manager before the cast.
    if (p != AnimManager::GetInstance()) {
        PyRaiseNotUIObject();
        return nullptr;
    }
    return static_cast<AnimManager*>(p);
}

// Handles start at 1, so -1 matches no player. Plain truncation of a 64-bit long would turn
// 4294967297 into handle 1 and reach the wrong player.
int32_t Handle(long value)
{
    return value < INT32_MIN || value > INT32_MAX ? -1 : int32_t(value);
}

// Limits instead of wrapping: -5 gives 0, and 5000000000 gives 4294967295 where long has 64 bits.
uint32_t Milliseconds(long value)
{
    return value < 0 ? 0u : uint64_t(value) > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(value);
}

PyObject* PyCreateAnimPlayer(PyObject* self, PyObject* args)
{
    const char* name = nullptr;
    PyObject* target = nullptr;
    if (!PyArg_ParseTuple(args, "sO:CreateAnimPlayer", &name, &target))
        return nullptr;
    AnimManager* m = Self(self);
    if (!m)
        return nullptr;
    Widget* w = PyWidgetPointer(target);
    if (!w)
        return nullptr;
    const int32_t handle = m->CreateAnimPlayer(name, w);
    // An unknown animation is not an exception for scripts; they get None and must test for it.
    if (handle == -1)
        Py_RETURN_NONE;
    return PyLong_FromLong(handle);
}

PyObject* PyDestroyAnimPlayer(PyObject* self, PyObject* args)
{
    long handle = 0;
    if (!PyArg_ParseTuple(args, "l:DestroyAnimPlayer", &handle))
        return nullptr;
    AnimManager* m = Self(self);
    if (!m)
        return nullptr;
    // The result is dropped, so an unknown handle also gives None. PlayAnim, StopAnim and
    // SetElapsedTime treat it the same way.
    m->DestroyAnimPlayer(Handle(handle));
    Py_RETURN_NONE;
}

PyObject* PyPlayAnim(PyObject* self, PyObject* args)
{
    long handle = 0, delay = 0;
    if (!PyArg_ParseTuple(args, "ll:PlayAnim", &handle, &delay))
        return nullptr;
    AnimManager* m = Self(self);
    if (!m)
        return nullptr;
    m->PlayAnim(Handle(handle), Milliseconds(delay));
    Py_RETURN_NONE;
}

PyObject* PyStopAnim(PyObject* self, PyObject* args)
{
    long handle = 0;
    if (!PyArg_ParseTuple(args, "l:StopAnim", &handle))
        return nullptr;
    AnimManager* m = Self(self);
    if (!m)
        return nullptr;
    m->StopAnim(Handle(handle));
    Py_RETURN_NONE;
}

PyObject* PyIsPlaying(PyObject* self, PyObject* args)
{
    long handle = 0;
    if (!PyArg_ParseTuple(args, "l:IsPlaying", &handle))
        return nullptr;
    AnimManager* m = Self(self);
    if (!m)
        return nullptr;
    return PyBool_FromLong(m->IsPlaying(Handle(handle)) ? 1 : 0);
}

PyObject* PySetElapsedTime(PyObject* self, PyObject* args)
{
    long handle = 0;
    // Parsed as an int, so a value beyond its range raises an OverflowError in Python instead of
    // being limited by Milliseconds.
    int ms = 0;
    if (!PyArg_ParseTuple(args, "li:SetElapsedTime", &handle, &ms))
        return nullptr;
    AnimManager* m = Self(self);
    if (!m)
        return nullptr;
    m->SetElapsedTime(Handle(handle), Milliseconds(ms));
    Py_RETURN_NONE;
}

PyObject* PyGetElapsedTime(PyObject* self, PyObject* args)
{
    long handle = 0;
    if (!PyArg_ParseTuple(args, "l:GetElapsedTime", &handle))
        return nullptr;
    AnimManager* m = Self(self);
    if (!m)
        return nullptr;
    // Unsigned, so times from 2147483648 up do not turn negative. An unknown handle gives 0.
    return PyLong_FromUnsignedLong(m->GetElapsedTime(Handle(handle)));
}

PyMethodDef g_animMethods[] = {
    {"CreateAnimPlayer", PyCreateAnimPlayer, METH_VARARGS, nullptr},
    {"DestroyAnimPlayer", PyDestroyAnimPlayer, METH_VARARGS, nullptr},
    {"PlayAnim", PyPlayAnim, METH_VARARGS, nullptr},
    {"StopAnim", PyStopAnim, METH_VARARGS, nullptr},
    {"IsPlaying", PyIsPlaying, METH_VARARGS, nullptr},
    {"SetElapsedTime", PySetElapsedTime, METH_VARARGS, nullptr},
    {"GetElapsedTime", PyGetElapsedTime, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const PyUIMethodChain g_animChain{g_animMethods, nullptr};

}  // namespace

PyObject* AnimManager::GetPyObject()
{
    if (!m_PyObject)
        m_PyObject = CreatePyUIObject("AnimManager", this, &g_animChain, nullptr, nullptr);
    // A failed creation is not remembered, so the next call tries again.
    if (!m_PyObject)
        return nullptr;
    // This reference belongs to the caller, who must release it. The one from creation stays with
    // the manager until its destructor.
    Py_INCREF(m_PyObject);
    return m_PyObject;
}
