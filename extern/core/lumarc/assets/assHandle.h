#pragma once
// Handles: an id bound for one asset type and one load context, through
// which the asset is loaded, locked and unlocked.
#include "lumarc/assets/assBase.h"

#include <type_traits>

class assBlock;

class assHandleBase {
public:
    assHandleBase() = default;
    ~assHandleBase() = default;

    // 0 bound, 1 bound to a failure block, -1 no block.
    int Bind(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int flags);
    // The same id and context bound afresh, the new binding taken before the
    // old one is dropped; Bind's answer, or -1 when unbound.
    int Rebind(assHandleMetaInterface* meta, int flags);
    int Reset();
    void Assign(const assHandleBase& from);
    void LoadWithPriority(int priorityIndex);
    assBase* Load();
    bool IsPending();
    bool IsLoaded();
    int Status();
    assBase* Lock();
    assBase* LockNoLoad();
    int Unlock();
    bool CancelAsync();

    bool IsBound() const { return m_block != nullptr; }
    assBlock* GetBlock() const { return m_block; }
    assContextBase* GetContext() const { return m_context; }

    assHandleBase(const assHandleBase&) = delete;
    assHandleBase& operator=(const assHandleBase&) = delete;

private:
    void Select();

    assBlock* m_block = nullptr;
    assContextBase* m_context = nullptr;
};

// "Could not lock asset %s." for the handle's id (the empty id's when unbound).
void assReportLockFailure(const assHandleBase& handle);

template <class T, class Context = assContextBase>
class assHandle {
public:
    assHandle() = default;
    assHandle(const assHandle& other) : m_flags(other.m_flags)
    {
        m_base.Assign(other.m_base);
        if (m_base.IsBound())
            m_object = static_cast<T*>(m_base.Lock());
    }
    assHandle& operator=(const assHandle&) = delete;
    ~assHandle() { Release(); }

    static assHandleMetaInterface* GetMetaInterface()
    {
        return &assHandleMetaInterfaceT<T, Context>::Instance();
    }
    int Bind(const assId& id, Context* context = nullptr, int flags = 0)
    {
        m_flags = flags;
        return m_base.Bind(id, GetMetaInterface(), context, flags);
    }
    // 0 with the data locked, or -1 with "Could not lock asset %s.".
    int LockOrReport()
    {
        if (!Lock()) {
            assReportLockFailure(m_base);
            return -1;
        }
        return 0;
    }
    // Unlocks, binds the same id again and locks: 0 on success.
    int Rebind()
    {
        Unlock();
        if (m_base.Rebind(GetMetaInterface(), m_flags) < 0)
            return -1;
        return LockOrReport();
    }
    T* Lock()
    {
        if (!m_object)
            m_object = static_cast<T*>(m_base.Lock());
        return m_object;
    }
    void Unlock()
    {
        if (m_object) {
            m_base.Unlock();
            m_object = nullptr;
        }
    }
    void Release()
    {
        Unlock();
        if (m_base.IsBound())
            m_base.Reset();
    }
    T* Get() const { return m_object; }
    assHandleBase& Base() { return m_base; }
    const assHandleBase& Base() const { return m_base; }

    // Generic assets: the entry state, locking on demand; -1 with a report
    // when nothing can be locked.
    int GetStatus()
        requires std::is_same_v<T, assBaseGeneric>
    {
        if (!m_object && !Lock()) {
            assReportLockFailure(m_base);
            return -1;
        }
        return m_base.Status();
    }
    // Binds without a failure block (an earlier binding is not dropped:
    // open unbound handles) and loads and locks at once.
    int Open(const assId& id)
        requires std::is_same_v<T, assBaseGeneric>
    {
        Unlock();
        m_flags = 1;
        if (m_base.Bind(id, GetMetaInterface(), nullptr, 1) < 0)
            return -1;
        return GetStatus();
    }

private:
    assHandleBase m_base;
    T* m_object = nullptr;
    int m_flags = 0;
};
