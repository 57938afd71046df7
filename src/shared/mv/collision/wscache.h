#pragma once
// Walkable surfaces shared by key, kept alive while they have users and
// deleted only after waiting through two collection passes once the last
// user has let go, so that a surface asked for again soon is reused. One
// thread; no lock.
#include "shared/mv/collision/walkablesurface.h"

#include <cstdint>
#include <unordered_map>

namespace Morvane {

class WalkableSurfaceCache {
public:
    // The record that owns a cached surface.
    struct WsHolder {
        WalkableSurface* surface = nullptr;
    };

    struct WsRef {
        WalkableSurfaceKey key;
        WsHolder* holder = nullptr;
        std::int32_t refCount = 0;

        // Deletes the surface and its holder; without force an entry with
        // users is reported and kept.
        void DeleteWs(bool force);
    };

    using Table = std::unordered_map<WalkableSurfaceKey, WsRef, WalkableSurfaceKeyHash>;

    WalkableSurfaceCache() = default;
    // Every surface still held is deleted.
    ~WalkableSurfaceCache();
    WalkableSurfaceCache(const WalkableSurfaceCache&) = delete;
    WalkableSurfaceCache& operator=(const WalkableSurfaceCache&) = delete;

    // In use with one user; a key already in use keeps its entry (the
    // holder offered is then the caller's).
    void AddWs(const WalkableSurfaceKey& key, WsHolder* holder);
    // One more user, from whichever table holds the key (in use, released,
    // expiring); null when none does.
    WsHolder* AcquireWs(const WalkableSurfaceKey& key);
    // One user less; at 0 the entry waits in the released table. A key not
    // in use is left alone and answers -1.
    std::int32_t ReleaseWs(const WalkableSurfaceKey& key);
    bool HasWs(const WalkableSurfaceKey& key) const;
    // table: 0 in use, 1 released, 2 expiring, -1 nowhere, -2 in use and
    // waiting too; true when in use.
    bool GetWsState(const WalkableSurfaceKey& key, std::int32_t& table, std::int32_t& count) const;
    // One collection step: every interval + 1 calls, the expiring entries are
    // deleted and the released ones start expiring.
    void CollectReleased();

    void SetCollectionInterval(std::int32_t interval) { m_interval = interval; }
    void SetCollectionCountdown(std::int32_t countdown) { m_countdown = countdown; }
    // For inspection.
    Table& GetInUseTable() { return m_inUse; }
    Table& GetReleasedTable() { return m_released; }
    Table& GetExpiringTable() { return m_expiring; }

private:
    Table m_inUse;
    Table m_released;
    Table m_expiring;
    std::int32_t m_interval = 0;
    std::int32_t m_countdown = 0;
};

}  // namespace Morvane
