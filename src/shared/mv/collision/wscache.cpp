/*
 * Walks each surface entry through three tables. AddWs and AcquireWs leave an entry in use,
 * ReleaseWs moves it to the released table when its count reaches 0, and two collecting passes of
 * CollectReleased take it through the expiring table to deletion. AcquireWs can pull it back from
 * either waiting table. Transfers go through Move, which also settles the case of two surfaces
 * under one key.
 */
#include "shared/mv/collision/wscache.h"

#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"

namespace Morvane {

namespace {

const char kSource[] = "src/shared/mv/collision/wscache";

// The iterator is invalid afterwards on either path, so callers must read what they need from the
// entry, and step a loop iterator on, before the call.
void Move(WalkableSurfaceCache::Table& from, WalkableSurfaceCache::Table::iterator it,
          WalkableSurfaceCache::Table& to)
{
    // A key added again while its old surface waits meets that surface here:
    // one of the two must go rather than be lost. The one without users goes.
    const auto there = to.find(it->first);
    // Equal holders mean both entries refer to one surface. Deleting it for one would leave the
    // other dangling, so the entry is simply overwritten.
    if (there != to.end() && there->second.holder != it->second.holder) {
        WalkableSurfaceCache::WsRef& displaced = there->second;
        if (displaced.refCount == 0) {
            displaced.DeleteWs(false);
        } else {
            it->second.DeleteWs(false);
            // A null holder shows that the deletion went through. The entry in the target table
            // then keeps its place and only the emptied one is erased.
            if (!it->second.holder) {
                from.erase(it);
                return;
            }
            displaced.DeleteWs(false);
        }
    }
    to[it->first] = it->second;
    from.erase(it);
}

}  // namespace

void WalkableSurfaceCache::WsRef::DeleteWs(bool force)
{
    if (!force && refCount != 0) {
        char text[kFormatTextSize];
        FormatText(text, "Attempted DELETE of WalkableSurface for entity [%llu:%s] with RefCount of [%d]",
                   static_cast<unsigned long long>(key.entityId), key.name.c_str(), static_cast<int>(refCount));
        ReportErrorOrAbort(LEVEL_ERROR, "Morvane::WalkableSurfaceCache::WsRef::DeleteWs", text, kSource, __LINE__);
        return;
    }
    if (holder) {
        delete holder->surface;
        delete holder;
        // Move and CollectReleased read a null holder as "deleted", and a second call finds
        // nothing left to free.
        holder = nullptr;
    }
}

WalkableSurfaceCache::~WalkableSurfaceCache()
{
    // Forced, because counts may still be above 0. Holders handed out by AcquireWs dangle from
    // here on.
    for (Table* table : {&m_inUse, &m_released, &m_expiring})
        for (auto& entry : *table)
            entry.second.DeleteWs(true);
}

void WalkableSurfaceCache::AddWs(const WalkableSurfaceKey& key, WsHolder* holder)
{
    // Only the in-use table is checked. An older surface under this key may still wait in another
    // table; GetWsState answers -2 during that time.
    if (m_inUse.count(key))
        return;
    WsRef& ref = m_inUse[key];
    ref.key = key;
    ref.holder = holder;
    ref.refCount = 1;
}

WalkableSurfaceCache::WsHolder* WalkableSurfaceCache::AcquireWs(const WalkableSurfaceKey& key)
{
    auto it = m_inUse.find(key);
    if (it != m_inUse.end()) {
        ++it->second.refCount;
        return it->second.holder;
    }
    for (Table* table : {&m_released, &m_expiring}) {
        it = table->find(key);
        if (it == table->end())
            continue;
        ++it->second.refCount;
        // Read before Move, which erases the entry the iterator points to.
        WsHolder* holder = it->second.holder;
        Move(*table, it, m_inUse);
        return holder;
    }
    return nullptr;
}

std::int32_t WalkableSurfaceCache::ReleaseWs(const WalkableSurfaceKey& key)
{
    const auto it = m_inUse.find(key);
    // Not in use: nothing of ours to release.
    if (it == m_inUse.end())
        return -1;
    // Copied out, because Move erases the entry. With two users the first call answers 1 and the
    // second answers 0 and moves the entry.
    const std::int32_t count = --it->second.refCount;
    if (count == 0) {
        Move(m_inUse, it, m_released);
    } else if (count < 0) {
        char text[kFormatTextSize];
        FormatText(text, "Called ReleaseWs() with remaining refcount [%d]", static_cast<int>(count));
        ReportErrorOrAbort(LEVEL_ERROR, "Morvane::WalkableSurfaceCache::ReleaseWs", text, kSource, __LINE__);
    }
    return count;
}

bool WalkableSurfaceCache::HasWs(const WalkableSurfaceKey& key) const
{
    return m_inUse.count(key) || m_released.count(key) || m_expiring.count(key);
}

bool WalkableSurfaceCache::GetWsState(const WalkableSurfaceKey& key, std::int32_t& table, std::int32_t& count) const
{
    const auto used = m_inUse.find(key);
    const auto released = m_released.find(key);
    const auto expiring = m_expiring.find(key);
    count = 0;
    if (used != m_inUse.end()) {
        count = used->second.refCount;
        table = released != m_released.end() || expiring != m_expiring.end() ? -2 : 0;
        return true;
    }
    if (released != m_released.end()) {
        table = 1;
        count = released->second.refCount;
    } else if (expiring != m_expiring.end()) {
        table = 2;
        count = expiring->second.refCount;
    } else {
        table = -1;
    }
    return false;
}

void WalkableSurfaceCache::CollectReleased()
{
    if (m_inUse.empty() && m_released.empty() && m_expiring.empty())
        return;
    // With an interval of 2, a pass sets the countdown to 2, two calls bring it to 0 and the third
    // collects. With an interval of 0 a positive countdown never falls, so nothing is collected
    // until one of the two is set anew.
    if (m_countdown > 0) {
        if (m_interval > 0)
            --m_countdown;
        return;
    }
    // Expiring entries are handled before the released ones move in. In the other order a surface
    // would be deleted in the very pass that should only start its last wait.
    for (auto it = m_expiring.begin(); it != m_expiring.end();) {
        WsRef& ref = it->second;
        ref.DeleteWs(false);
        // An entry with users left keeps its surface: back in use (or, when
        // the key is in use already, deleted by force rather than lost).
        if (ref.holder) {
            if (!m_inUse.count(it->first)) {
                // The iterator steps on before Move erases its entry; erasing from an
                // unordered_map leaves iterators to other entries valid.
                Move(m_expiring, it++, m_inUse);
                continue;
            }
            // When both entries share a holder, only this entry goes, as the in-use one still
            // needs the surface.
            if (m_inUse[it->first].holder != ref.holder)
                ref.DeleteWs(true);
        }
        it = m_expiring.erase(it);
    }
    for (auto it = m_released.begin(); it != m_released.end();)
        Move(m_released, it++, m_expiring);
    m_countdown = m_interval;
}

}  // namespace Morvane
