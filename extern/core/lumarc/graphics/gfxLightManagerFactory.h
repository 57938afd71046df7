#pragma once
// Makes the light managers of the lighting layer through a replaceable
// creation policy. The device owns the factory; the policy can be replaced
// only while no light manager exists.

class gfxLightManagerFactory {
public:
    // Decides how light managers are made and what happens to those still
    // alive at device shutdown. Reference counted: the factory holds one.
    class CreationPolicy {
    public:
        virtual ~CreationPolicy() = default;
        void AddRef() { ++m_refs; }
        void Release();
        // Called once at device shutdown.
        virtual void Shutdown(gfxLightManagerFactory& factory);
        // False for a policy the factory must never delete (a static object).
        virtual bool IsStatic() const { return false; }

    private:
        int m_refs = 0;
    };

    gfxLightManagerFactory();
    ~gfxLightManagerFactory();
    static gfxLightManagerFactory* Get() { return s_instance; }

    // Installs another policy; false while light managers exist.
    bool SetCreationPolicy(CreationPolicy* policy);
    CreationPolicy* GetCreationPolicy() const { return m_policy; }
    void ShutdownPolicy();

    // Light managers made so far that are still alive, and those handed to
    // the scene; the lighting layer keeps both.
    int m_liveManagers = 0;
    int m_sceneManagers = 0;

    gfxLightManagerFactory(const gfxLightManagerFactory&) = delete;
    gfxLightManagerFactory& operator=(const gfxLightManagerFactory&) = delete;

private:
    CreationPolicy* m_policy;
    static gfxLightManagerFactory* s_instance;
};

// The policy a new factory starts with: at shutdown it reports light
// managers still alive.
class DefaultCreationPolicy : public gfxLightManagerFactory::CreationPolicy {
public:
    void Shutdown(gfxLightManagerFactory& factory) override;
    bool IsStatic() const override { return true; }
    static DefaultCreationPolicy& Instance();
};
