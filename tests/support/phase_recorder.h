#pragma once
// A phase manager set-up that records what a display list queues: every
// phase id maps to one recording group, whose entries keep the order of
// submission.
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxPhaseBase.h"
#include "lumarc/graphics/gfxPhaseManager.h"

#include <string>
#include <vector>

namespace mvtest {

class RecordingGroup : public gfxPhaseBase {
public:
    using gfxPhaseBase::gfxPhaseBase;
    float GetSortKey() override { return 1.0f; }
    void ResetPieceList() override { entries.clear(); }
    int AddPieceInstance(gfxDisplayListEntry* e) override
    {
        entries.push_back(e);
        return 0;
    }
    int RenderPieceList() override { return 0; }
    std::vector<gfxDisplayListEntry*> entries;
};

class RecordingMapper : public gfxPhaseManager::PhaseIDMapper {
public:
    // Group 0 is "opaque", so stored phase names read back.
    int16_t MapName(const char* name) override { return name && std::string(name) == "opaque" ? 0 : -1; }
    int16_t MapEffect(ID3DXEffect*) override { return -1; }
    void GetName(std::string& out, int16_t) override { out = "opaque"; }
    gfxPhaseBase* CreateGroup(gfxView* view) override { return last = new RecordingGroup(view); }
    RecordingGroup* last = nullptr;
};

} // namespace mvtest
