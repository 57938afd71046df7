#pragma once
// A named phase's descriptor and the order a sub-phase puts its entries in
// at the end of submission.
#include <string>
#include <vector>

struct gfxDisplayListEntry;

enum gfxPassBehavior { gfxPB_OPAQUE = 0, gfxPB_TRANSLUCENT = 1, gfxPB_ZFILL = 2, gfxPB_SHADOWVOLUME = 3,
                       gfxPB_SHADOWQUAD = 4 };
enum gfxPrimSort { gfxPS_FASTEST = 0, gfxPS_BACKTOFRONT = 1, gfxPS_FRONTTOBACK = 2, gfxPS_NONE = 3 };

struct gfxPhasePassRecord {
    int sortMode = gfxPS_FASTEST;
    int passBehavior = gfxPB_OPAQUE;
    float minZ = 0.0f;
    float maxZ = 1.0f;
};

struct gfxPhaseDescriptor {
    std::string name;
    int subPhaseId = -1;
    float priorityKey = 0.0f;
    std::vector<gfxPhasePassRecord> passes;
};

class gfxSubPhaseLegacy {
public:
    enum Order { kStateOrder, kDepthOrder, kSubmissionOrder };
    // Chosen by the first pass; no passes keeps submission order.
    static Order OrderFor(const gfxPhaseDescriptor& descriptor);
    // Device effect, technique, light triage, piece vertex slice, effect
    // instance, then the entry itself.
    static bool EntryLess(const gfxDisplayListEntry* a, const gfxDisplayListEntry* b);
    static void SortEntries(std::vector<gfxDisplayListEntry*>& entries, const gfxPhaseDescriptor& descriptor);
};
