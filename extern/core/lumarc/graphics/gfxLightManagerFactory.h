#pragma once
// Makes the light managers and light triages of the lighting layer through
// a replaceable creation policy and counts what is handed out. The device
// owns the one factory; the policy can be replaced only while nothing the
// factory made is alive.
#include <vector>

class gfxLightManager;
class gfxLightManagerBase;
class gfxLightTriageBase;

class gfxLightManagerFactory {
public:
    // Decides what is made and how it is given back. Never deleted through
    // this interface: policies are static objects of their layer.
    class CreationPolicy {
    public:
        virtual void OnInstall() {}
        // When replaced, and when the factory goes.
        virtual void OnUninstall() {}
        virtual gfxLightManagerBase* CreateLightManager() = 0;
        virtual void DestroyLightManager(gfxLightManagerBase* manager) = 0;
        virtual gfxLightTriageBase* CreateLightTriage() = 0;
        virtual void DestroyLightTriage(gfxLightTriageBase* triage) = 0;

    protected:
        ~CreationPolicy() = default;
    };

    gfxLightManagerFactory();
    ~gfxLightManagerFactory();
    // The device's factory, or null before a device exists.
    static gfxLightManagerFactory* Get() { return s_instance; }

    // True at once for the installed policy; false while managers or triages
    // are alive; otherwise the old policy is uninstalled and this one
    // installed (null accepted: nothing is made then).
    bool SetCreationPolicy(CreationPolicy* policy);
    CreationPolicy* GetCreationPolicy() const { return m_policy; }
    // Device shutdown: the installed policy's uninstall, once.
    void ShutdownPolicy();

    // Null when the policy makes nothing; a made one counts as live.
    gfxLightManagerBase* CreateLightManager();
    void DestroyLightManager(gfxLightManagerBase* manager);
    gfxLightTriageBase* CreateLightTriage();
    void DestroyLightTriage(gfxLightTriageBase* triage);

    int GetLiveManagers() const { return m_liveManagers; }
    int GetLiveTriages() const { return m_liveTriages; }

    gfxLightManagerFactory(const gfxLightManagerFactory&) = delete;
    gfxLightManagerFactory& operator=(const gfxLightManagerFactory&) = delete;

private:
    CreationPolicy* m_policy;
    int m_liveManagers = 0;
    int m_liveTriages = 0;
    bool m_uninstalled = false;
    static gfxLightManagerFactory* s_instance;
};

// The engine's own policy: engine light managers, kept for reuse once given
// back, and plain engine triages.
class DefaultCreationPolicy : public gfxLightManagerFactory::CreationPolicy {
public:
    static DefaultCreationPolicy& Instance();
    // Reports managers still live, then deletes every manager it holds.
    void OnUninstall() override;
    gfxLightManagerBase* CreateLightManager() override;
    // Shut down and kept for reuse; a manager it did not make is ignored.
    void DestroyLightManager(gfxLightManagerBase* manager) override;
    gfxLightTriageBase* CreateLightTriage() override;
    void DestroyLightTriage(gfxLightTriageBase* triage) override;

private:
    std::vector<gfxLightManager*> m_live;
    std::vector<gfxLightManager*> m_retired;
};
