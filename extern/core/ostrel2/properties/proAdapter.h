#pragma once
// Adapters: small reflected objects standing in front of a target that is not
// reflected itself (a transform, a vector, a colour, an engine object), whose
// declared properties read and write the target. The owner of a plain member
// typically binds one with SetTarget(&member, 0, true) and keeps it for its
// own lifetime.
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proObject.h"
#include "ostrel2/properties/proProperty.h"

class proAdapterShared : public proObject {
    PRO_DECLARE_CLASS()

    // A new instance of this adapter's class, unbound and not initialised;
    // nothing is copied. An abstract adapter class clones to none.
    proObject* Clone() override;

    // Prepares the adapter once its target is set.
    virtual void Initialize() = 0;
    // Initialize, then every adapter held by a declared object property.
    virtual void InitializeRecursive() = 0;
    virtual bool IsInitialized() const = 0;

    void InitializeAll() { InitializeRecursive(); }
};

template <class T>
class proAdapter : public proAdapterShared {
    PRO_DECLARE_CLASS()

    ~proAdapter() override {
        if (m_ownsTarget) delete m_target;
    }

    void Initialize() override { m_initialized = true; }
    void InitializeRecursive() override;
    bool IsInitialized() const override { return m_initialized; }

    // Mode 1 initialises, mode 2 initialises recursively, any other mode
    // neither. The adapter owns the target unless isReference is set. An
    // owned earlier target is deleted first rather than leaked.
    virtual void SetTarget(T* target, int mode, bool isReference) {
        if (m_ownsTarget && m_target != target) delete m_target;
        m_target = target;
        m_ownsTarget = !isReference;
        if (mode == 1)
            Initialize();
        else if (mode == 2)
            InitializeRecursive();
    }
    virtual T* GetTarget() const { return m_target; }

protected:
    T* m_target = nullptr;
    bool m_ownsTarget = false;
    bool m_initialized = false;
};

// Visits the declared object properties whose value is an adapter.
void proInitializeChildAdapters(proObject* adapter);

template <class T>
void proAdapter<T>::InitializeRecursive() {
    Initialize();
    proInitializeChildAdapters(this);
}
