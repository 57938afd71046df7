#pragma once
// COM-style reference counting shared by the DirectSound objects: an object
// is born with one reference and deletes itself on its last Release, from
// whichever thread that is. QueryInterface answers the interfaces the object
// names through Interface().
#include "compat/win32/unknwn.h"

#include <atomic>

namespace mvcompat {

template <class... Interfaces>
class ComObject : public Interfaces... {
public:
    HRESULT QueryInterface(REFIID riid, void** ppvObj) override
    {
        if (!ppvObj)
            return E_POINTER;
        *ppvObj = Interface(riid);
        if (!*ppvObj)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override
    {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    // The object as the interface `riid` names (IID_IUnknown included), or null.
    virtual void* Interface(REFIID riid) = 0;

private:
    std::atomic<ULONG> m_references{1};
};

}  // namespace mvcompat
