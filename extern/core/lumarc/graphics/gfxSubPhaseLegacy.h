#pragma once
// A named phase's descriptor, and the sub-phase that collects the entries of
// one phase, puts them in the order its first pass asks for at the end of
// submission and renders them pass by pass: the phase effect's passes
// outside, each entry's own technique passes inside. The opaque group also
// runs each sub-phase's shadowed-light pass after the shadow volumes.
#include <memory>
#include <string>
#include <vector>

#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxPhaseBase.h"

struct gfxDisplayListEntry;
class gfxSubPhaseMap;

enum gfxPassBehavior { gfxPB_OPAQUE = 0, gfxPB_TRANSLUCENT = 1, gfxPB_ZFILL = 2, gfxPB_SHADOWVOLUME = 3,
                       gfxPB_SHADOWQUAD = 4 };
enum gfxPrimSort { gfxPS_FASTEST = 0, gfxPS_BACKTOFRONT = 1, gfxPS_FRONTTOBACK = 2, gfxPS_NONE = 3 };

struct gfxPhasePassRecord {
    int sortMode = gfxPS_FASTEST;
    int passBehavior = gfxPB_OPAQUE;
    float minZ = 0.0f;
    float maxZ = 1.0f;
};

// Tells whoever watches it that its owner is gone. A copy is a new owner
// with a token of its own.
class gfxLifeToken {
public:
    gfxLifeToken() : m_token(std::make_shared<char>(0)) {}
    gfxLifeToken(const gfxLifeToken&) : gfxLifeToken() {}
    gfxLifeToken& operator=(const gfxLifeToken&) { return *this; }
    std::weak_ptr<const char> Watch() const { return m_token; }

private:
    std::shared_ptr<char> m_token;
};

struct gfxPhaseDescriptor {
    std::string name;
    int subPhaseId = -1;
    effEffect effect; // "Phase" + name + ".fx"
    float priorityKey = 0.0f;
    std::vector<gfxPhasePassRecord> passes;
    // A map's clear deletes its descriptors while groups (and the display
    // lists holding them) live on: their sub-phases watch this.
    gfxLifeToken life;
};

class gfxSubPhaseLegacy : public gfxPhaseBase {
public:
    enum Order { kStateOrder, kDepthOrder, kSubmissionOrder };

    gfxSubPhaseLegacy(gfxView* view, gfxPhaseDescriptor* descriptor);

    float GetSortKey() override
    {
        const gfxPhaseDescriptor* d = GetDescriptor();
        return d ? d->priorityKey : 0.0f;
    }
    void ResetPieceList() override { m_entries.clear(); }
    int AddPieceInstance(gfxDisplayListEntry* entry) override;
    void EndPieceList() override;
    // 1 with no entries or disabled, else 0.
    int RenderPieceList() override;
    // Adds the frame's shadow-casting light to the entries it reaches, with
    // the shadowed-light effect: 0 with no entries, 1 when no such light is
    // active, else 0.
    int RenderShadowedLight(const effEffect& shadowedLight);

    // None once the descriptor was deleted: the sub-phase then sorts and
    // draws nothing.
    gfxPhaseDescriptor* GetDescriptor() const { return m_life.expired() ? nullptr : m_descriptor; }
    const std::vector<gfxDisplayListEntry*>& GetEntries() const { return m_entries; }

    // Chosen by the first pass; no passes keeps submission order.
    static Order OrderFor(const gfxPhaseDescriptor& descriptor);
    // Device effect, technique, light triage, piece vertex slice, effect
    // instance, then the entry itself.
    static bool EntryLess(const gfxDisplayListEntry* a, const gfxDisplayListEntry* b);
    static void SortEntries(std::vector<gfxDisplayListEntry*>& entries, const gfxPhaseDescriptor& descriptor);

private:
    std::vector<gfxDisplayListEntry*> m_entries;
    gfxPhaseDescriptor* m_descriptor;
    std::weak_ptr<const char> m_life;
};

// The sub-phases of one group by id, made on first use from the group's
// map, and the existing ones in ascending sort key (equal keys in id order).
class gfxSubPhaseTable {
public:
    explicit gfxSubPhaseTable(size_t room) : m_byId(room, nullptr) {}
    ~gfxSubPhaseTable();
    // None for a negative id or one without a sub-phase.
    gfxSubPhaseLegacy* Get(int id) const;
    // The entry's sub-phase (the high half of its effect's phase id), made
    // from the map's descriptor when missing (the table grows for a larger
    // id); none without a descriptor.
    gfxSubPhaseLegacy* FindOrCreate(const gfxDisplayListEntry* entry, gfxView* view, const gfxSubPhaseMap* map);
    static int SubPhaseOf(const gfxDisplayListEntry* entry);
    void ResetAll();
    void EndAll();
    // Every sub-phase renders in order; their answers ORed.
    int RenderAll();
    const std::vector<gfxSubPhaseLegacy*>& GetActive() const { return m_active; }
    size_t GetRoom() const { return m_byId.size(); }

    gfxSubPhaseTable(const gfxSubPhaseTable&) = delete;
    gfxSubPhaseTable& operator=(const gfxSubPhaseTable&) = delete;

private:
    std::vector<gfxSubPhaseLegacy*> m_byId;
    std::vector<gfxSubPhaseLegacy*> m_active;
};
