#pragma once
// The UI's keeper of animations and their players. A player binds one
// animation to one target widget, keeps its time, hands the target the
// values of the current time and tells it by animation events when it
// played, stopped or finished. Destroyed players are only queued, so event
// callbacks may destroy any player during an update. Main thread only.
#include "ostrel2/util/utlSingleton.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class AnimData;
class AnimFrameData;
class TiXmlNode;
class Widget;
typedef struct _object PyObject;

class AnimPlayer {
public:
    AnimPlayer(int32_t id, const AnimData* anim, Widget* target);
    virtual ~AnimPlayer();
    // Clears the target's frame state when it is this player's, then drops the target and the records.
    virtual void Detach() = 0;
    // Hands the target the current values when they differ from those last handed.
    virtual void ApplyFrame() {}

    void Play(uint32_t delay);
    void Stop();
    void Update(uint32_t delta);
    // Stopped and detached without telling the target (which is being deleted).
    void Abandon();
    bool IsPlaying() const { return m_Playing; }
    uint32_t GetElapsedTime() const { return m_ElapsedTime; }
    void SetElapsedTime(uint32_t ms) { m_ElapsedTime = ms; }
    int32_t GetId() const { return m_Id; }
    Widget* GetTarget() const { return m_Target; }
    const AnimData* GetAnimData() const { return m_AnimData; }
    AnimFrameData* GetFrameData() const { return m_FrameData; }

    AnimPlayer(const AnimPlayer&) = delete;
    AnimPlayer& operator=(const AnimPlayer&) = delete;

protected:
    void SendEvent(int32_t code);
    void DeleteRecords();

    int32_t m_Id;
    bool m_Playing = false;
    uint32_t m_ElapsedTime = 0;
    uint32_t m_StartDelay = 0;
    uint32_t m_LastTime = 0xFFFFFFFFu;
    const AnimData* m_AnimData;
    Widget* m_Target;
    AnimFrameData* m_FrameData = nullptr;
    AnimFrameData* m_AppliedFrameData = nullptr;
};

class WidgetAnimPlayer : public AnimPlayer {
public:
    WidgetAnimPlayer(int32_t id, const AnimData* anim, Widget* target);
    void Detach() override;
    void ApplyFrame() override;
};

class BitmapAnimPlayer : public AnimPlayer {
public:
    BitmapAnimPlayer(int32_t id, const AnimData* anim, Widget* target);
    void Detach() override;
    void ApplyFrame() override;
};

class AnimManager : public utlSingleton<AnimManager> {
public:
    AnimManager() = default;
    virtual ~AnimManager();

    // One child of the definition file's animations section; 0, or -1 for
    // an unknown type, a failed load or a name already stored.
    int LoadXMLAnimation(const TiXmlNode* node);
    int SaveXMLAnimations(TiXmlNode* node) const;
    int CreateAnimation(const std::string& name, int32_t type);
    // Copies the content into the stored animation of that name and kind.
    int ReplaceAnimation(const AnimData& anim);
    AnimData* GetAnimation(const std::string& name) const;
    int RemoveAnimation(const std::string& name);
    size_t GetNumAnimations() const { return m_Anims.size(); }
    AnimData* GetAnimationAt(size_t index) const;
    std::vector<std::string> GetBitmapAnimNames() const;
    std::vector<std::string> GetWidgetAnimNames() const;

    // A stopped player of the animation on the widget: its handle, or -1.
    int32_t CreateAnimPlayer(const std::string& name, Widget* widget);
    int PlayAnim(int32_t handle, uint32_t delay);
    int StopAnim(int32_t handle);
    int SetElapsedTime(int32_t handle, uint32_t ms);
    bool IsPlaying(int32_t handle) const;
    uint32_t GetElapsedTime(int32_t handle) const;
    AnimPlayer* GetAnimPlayer(int32_t handle) const;
    // Stops (when playing) and detaches now; deleted by the next purge.
    int DestroyAnimPlayer(int32_t handle);
    // Every player aimed at the widget. Without events when `quiet`: the
    // widget is being deleted and must not hear from its players.
    void DestroyPlayersFor(Widget* widget, bool quiet = false);
    size_t GetNumPlayers() const { return m_Players.size(); }

    void Update(uint32_t delta);
    void Shutdown();

    // A new reference to the manager's script object ("AnimManager"), made once and kept.
    PyObject* GetPyObject();

    AnimManager(const AnimManager&) = delete;
    AnimManager& operator=(const AnimManager&) = delete;

private:
    void Purge();

    std::map<std::string, AnimData*> m_Anims;
    std::map<int32_t, AnimPlayer*> m_Players;
    std::map<int32_t, AnimPlayer*> m_PendingDestroy;
    bool m_ShuttingDown = false;
    int m_Depth = 0;  // passes over the players under way; the purge waits for them
    PyObject* m_PyObject = nullptr;
};
