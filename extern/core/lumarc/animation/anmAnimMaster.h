#pragma once
// The animation asset: one track master per animated target and the
// animation's events (stored inside or in an events asset), read from an
// 'ANIM' chunk and instantiated into the clocks that play it.
#include "lumarc/animation/anmAnimEvents.h"
#include "lumarc/assets/assBase.h"

#include <cstdint>
#include <memory>
#include <vector>

class anmAnimClock;
class anmTrackMasterBase;

// Where an animation's events live.
enum anmEventStorage : int32_t {
    ESM_NONE = 0,
    ESM_EXTERNAL = 1,
    ESM_INTERNAL = 2,
};

class anmAnimMaster : public assSerializedBase {
public:
    anmAnimMaster();
    ~anmAnimMaster() override;

    int Unserialize(stoChunkReader& reader) override;
    // -1, writing nothing, when two tracks share both names.
    int Serialize(stoChunkWriter& writer) const;
    // Appends one track per master to the clock's tracks and gives the
    // clock the events; 0.
    virtual int CreateTracks(anmAnimClock& clock);
    int ReduceAllKeys();
    bool HasDuplicateTrack(size_t index) const;
    void AddTrackMaster(std::unique_ptr<anmTrackMasterBase> master);

    // The empty animation standing in for one missing (reason 1) or failed
    // to load (reason 2).
    static anmAnimMaster* CreateFallback(const assId& id, int reason);

    uint8_t animFlag = 0;
    // In file order; legacy entries of unknown kind stay empty.
    std::vector<std::unique_ptr<anmTrackMasterBase>> trackMasters;
    anmAnimEvents events;
    int32_t eventStorage = ESM_NONE;

private:
    // 1 when a version-0 chunk turns out to hold the legacy layout.
    int ReadTracks(stoChunkReader& reader, uint32_t count, bool version0);
    int ReadLegacy(stoChunkReader& reader);
};

template <>
struct assAssetTypeName<anmAnimMaster> {
    static const char* Get() { return "anmAnimMaster"; }
};
