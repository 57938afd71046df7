#pragma once
// Intrusive reference counting. The count starts at 0, owned by nobody; the
// first reference calls OnFirstReference and the last release OnLastRelease,
// which usually deletes the object. Counts are plain integers: an object is
// acquired and released on one thread only.
#include <cstdint>

class utlRefCount {
public:
    utlRefCount() : m_refCount(0) {}
    // A copy is a new object: it starts unowned.
    utlRefCount(const utlRefCount&) : m_refCount(0) {}
    utlRefCount& operator=(const utlRefCount&) { return *this; }
    virtual ~utlRefCount() {}

    virtual void OnFirstReference() = 0;
    virtual void OnLastRelease() = 0;

    void Acquire()
    {
        if (++m_refCount == 1)
            OnFirstReference();
    }
    void Release()
    {
        if (--m_refCount == 0)
            OnLastRelease();
    }
    int32_t GetRefCount() const { return m_refCount; }

private:
    int32_t m_refCount;
};

// One counted reference to a T (derived from utlRefCount), or none.
template <class T>
class utlRefHandle {
public:
    utlRefHandle() : m_object(nullptr) {}
    utlRefHandle(T* object) : m_object(nullptr) { Set(object); }
    utlRefHandle(const utlRefHandle& other) : m_object(nullptr) { Set(other.m_object); }
    ~utlRefHandle()
    {
        if (m_object)
            m_object->Release();
    }

    // The new object is acquired before the old one is released, so setting
    // the object already held never destroys it in between.
    void Set(T* object)
    {
        if (object)
            object->Acquire();
        T* old = m_object;
        if (old)
            old->Release();
        m_object = object;
    }
    utlRefHandle& operator=(T* object)
    {
        Set(object);
        return *this;
    }
    utlRefHandle& operator=(const utlRefHandle& other)
    {
        Set(other.m_object);
        return *this;
    }

    // Lets go of the held object now (as assigning none does): the handle is
    // empty afterwards, so its destructor releases nothing more.
    void Release() { Set(nullptr); }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    bool IsValid() const { return m_object != nullptr; }

private:
    T* m_object;
};
