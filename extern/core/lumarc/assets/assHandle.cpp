/*
 * Ties a handle to a block of the manager and forwards loading, locking and state queries to it. A
 * bound handle owns one reference in the manager's table, taken by Bind or Assign and given back
 * by Reset. Handles with different contexts can share a block, so each forwarded call takes the
 * block's mutex and selects its own context before it uses the current entry.
 */
#include "lumarc/assets/assHandle.h"

#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/core/corErrorHandler.h"

namespace {
constexpr int kPriorityClasses[4] = {0, 1, 2, 3};
}  // namespace

// Call with the block's mutex held, or another handle could switch the entry between the selection
// and its use.
void assHandleBase::Select() { m_block->SelectContext(m_context); }

int assHandleBase::Bind(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int flags)
{
    assManager* manager = assManager::GetInstance();
    // Referenced where it is found: a purge cannot free it before we hold it.
    m_block = manager ? manager->BindBlock(id, meta, context, flags) : nullptr;
    if (!m_block) {
        m_context = nullptr;
        return -1;
    }
    thrMutexLock guard(m_block->GetMutex());
    m_block->SelectContext(context);
    assBlockEntry* entry = m_block->GetCurrentEntry();
    // Keeps the context of the block's entry, not the caller's pointer; later selections pass this
    // one.
    m_context = entry ? entry->context : nullptr;
    return m_block->IsFailure() ? 1 : 0;
}

int assHandleBase::Rebind(assHandleMetaInterface* meta, int flags)
{
    if (!m_block)
        return -1;
    // The old block keeps the id and the context alive until the new binding holds.
    const assId id = m_block->GetLoadId();
    // Bind overwrites its handle without releasing anything, so the new binding is taken in a
    // separate handle.
    assHandleBase fresh;
    const int result = fresh.Bind(id, meta, m_context, flags);
    // Assign adds a reference for this handle and drops the old one; Reset then gives back the
    // reference of fresh, leaving one. If Bind found no block, this handle ends unbound.
    Assign(fresh);
    fresh.Reset();
    return result;
}

int assHandleBase::Reset()
{
    if (!m_block)
        return -1;
    // References are counted under the manager key, which for an alias can differ from the load
    // id.
    if (assManager::GetInstance())
        assManager::GetInstance()->Release(m_block->GetManagerKey());
    m_block = nullptr;
    m_context = nullptr;
    return 0;
}

void assHandleBase::Assign(const assHandleBase& from)
{
    // The new reference is added before the old one is released, so assigning a handle to itself
    // or to the same block never brings the count to 0.
    assManager* manager = assManager::GetInstance();
    if (from.m_block && manager)
        manager->AddRef(from.m_block->GetManagerKey());
    if (m_block && manager)
        manager->Release(m_block->GetManagerKey());
    m_block = from.m_block;
    m_context = from.m_context;
}

void assHandleBase::LoadWithPriority(int priorityIndex)
{
    if (!m_block || priorityIndex < 0 || priorityIndex > 3)
        return;
    thrMutexLock guard(m_block->GetMutex());
    Select();
    m_block->RequestAsync(kPriorityClasses[priorityIndex]);
}

assBase* assHandleBase::Load()
{
    if (!m_block)
        return nullptr;
    thrMutexLock guard(m_block->GetMutex());
    Select();
    return m_block->Load();
}

bool assHandleBase::IsPending()
{
    if (!m_block)
        return false;
    thrMutexLock guard(m_block->GetMutex());
    Select();
    assBlockEntry* entry = m_block->GetCurrentEntry();
    // A load that only waits to be finished no longer counts as pending, although its entry's
    // state still says so.
    return entry && assStateIsPending(entry->state.load(std::memory_order_acquire)) && !m_block->IsReadyToFinish();
}

bool assHandleBase::IsLoaded()
{
    if (!m_block)
        return false;
    thrMutexLock guard(m_block->GetMutex());
    Select();
    assBlockEntry* entry = m_block->GetCurrentEntry();
    return entry && assStateIsFinished(entry->state.load(std::memory_order_acquire));
}

int assHandleBase::Status()
{
    if (!m_block)
        return -1;
    thrMutexLock guard(m_block->GetMutex());
    Select();
    assBlockEntry* entry = m_block->GetCurrentEntry();
    // Asking for the status can load the asset; the entry is fetched again because the load may
    // have changed it.
    if (m_block->NeedsLoad()) {
        m_block->Load();
        entry = m_block->GetCurrentEntry();
    }
    return entry ? entry->state.load(std::memory_order_acquire) : -1;
}

assBase* assHandleBase::Lock()
{
    if (!m_block)
        return nullptr;
    thrMutexLock guard(m_block->GetMutex());
    Select();
    return m_block->Lock();
}

assBase* assHandleBase::LockNoLoad()
{
    if (!m_block)
        return nullptr;
    thrMutexLock guard(m_block->GetMutex());
    Select();
    return m_block->LockNoLoad();
}

int assHandleBase::Unlock()
{
    if (!m_block)
        return -1;
    thrMutexLock guard(m_block->GetMutex());
    Select();
    return m_block->Unlock();
}

bool assHandleBase::CancelAsync()
{
    if (!m_block)
        return false;
    thrMutexLock guard(m_block->GetMutex());
    Select();
    return m_block->CancelAsync();
}

void assReportLockFailure(const assHandleBase& handle)
{
    const assId& id = handle.GetBlock() ? handle.GetBlock()->GetLoadId() : assId::Empty();
    COR_REPORT_AT("extern/core/lumarc/assets/assBaseGeneric", 159, corLevelWarning, "Could not lock asset %s.",
                  id.ToString().c_str());
}
