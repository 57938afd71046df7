#pragma once
// The start zone's flora: one foliage set, "start_meadow", that the grass
// layer names, so the foliage cells grow it wherever grass shows on ground
// flagged for flora (dry, mostly grass). Its rules: dense swaying grass
// tufts, a scatter of low clover following the ground, and a few flowers.
// Each rule names the geometry asset its instances draw.
#include "shared/mv/terrain/terrainfirst.h"

#include <string>

namespace Morvane::zonegen {

class GeometryWorkshop;

struct StartFlora {
    static constexpr const char* kSetName = "start_meadow";

    // One rule: its geometry, instances per square metre of full grass,
    // view distance, how it stands (the foliage cells' alignments: 1 near
    // vertical, 2 between vertical and the ground's normal, 3 the normal),
    // the steepest ground it grows on (radians), its scale range, whether
    // it sways and how, its seed and whether it casts shadows.
    struct Plant {
        const char* geometry;
        float density;
        float range;
        int alignment;
        float slopeHigh;
        float scaleMin;
        float scaleMax;
        bool sway;
        float swayRate;
        float swayAmplitude;
        int seed;
        bool shadows;
        // The foliage effect's colour of its blades or leaves, and of its
        // bloom (flowers alone; alpha 0 for none).
        float colour[4];
        float bloom[4];
    };
    static constexpr int kPlantCount = 3;
    static const Plant kPlants[kPlantCount];

    // The set as the terrain manager keeps it.
    static Terrain::TribbleSet Build();
};

// The rules' geometry assets, one file each under its name in `folder`,
// standing on their origin, about a unit or less across: a tuft of leaning
// blades, a low cluster of clover leaves, a stem with its flower head.
// False with `error` set on failure.
bool WriteFloraGeometry(const GeometryWorkshop& workshop, const std::string& folder, std::string& error);

}  // namespace Morvane::zonegen
