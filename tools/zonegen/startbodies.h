#pragma once
// The start zone's static scene bodies: rocks, trees and a few houses, each
// kind one geometry asset made from the engine's shape builders, drawn with
// the engine's textured material over a texture of its own, with a
// collision shape in its first bone (made as the scripts' collision shapes
// are) and, on the houses, a hard-point socket "HPS_VFX1" at the top of the
// chimney for the smoke and, beside the door, "HPS_LIT1", on which the
// client hangs a copy of the lantern template ("lsys" names it, the
// "beginlight" .. "endlight" pairs after it give the copy its name). The
// bodies stand on their origin; the placements put about 50 of them on dry
// ground off the flat centre's middle, off the valley path and out of the
// lake, each resting on the ground's height, the houses' doors facing the
// centre.
// The level's visibility file holds the body container's tree over them
// with its potentially visible sets, computed by the client's own
// computation from camera locations over each leaf's ground, with the
// ground drawn: seen from the valley, the hills hide what stands behind.
#include "client/mv/graphics/bodycontaineraabsp_buildpvs.h"
#include "tools/zonegen/startterrain.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Morvane::zonegen {

class GeometryWorkshop;

struct StartBodies {
    // The level's visibility file, loose beside the terrain pack: the
    // scripts give its path to LoadVisFile.
    static constexpr const char* kVisFileName = "start.vis";

    // The socket on the house's chimney top, by the connection points'
    // "cpName" form (hard point, socket, the first effects point).
    static constexpr const char* kChimneyPoint = "HPS_VFX1";
    static constexpr int32_t kChimneyPointId = 1;
    // Where that socket stands on the house, standing on its origin and
    // unturned: the chimney's top.
    static constexpr float kChimneyX = 1.8f, kChimneyZ = 1.0f, kChimneyTop = 5.0f;
    // The door, in the middle of the front wall (the house's +z side, 2.5 m
    // out), 1 m wide and 2 m high.
    static constexpr float kDoorWidth = 1.0f, kDoorHeight = 2.0f, kFrontWall = 2.5f;
    // The lantern's socket, by the connection points' "cpName" form (hard
    // point, socket, the first light point): beside the door's right jamb,
    // over its head, hanging 0.3 m out from the wall.
    static constexpr const char* kLanternPoint = "HPS_LIT1";
    static constexpr int32_t kLanternPointId = 2;
    static constexpr float kLanternX = 0.9f, kLanternY = 2.3f, kLanternZ = 2.8f;
    // The template the client copies onto it ("lsys": the point's id, a
    // comma, the template's asset name) and the name the copy is given.
    static constexpr const char* kLanternTemplate = "start_lantern.lights";
    static constexpr const char* kLanternName = "HouseLantern";

    enum Kind { kRockSmall, kRockLarge, kPine, kBroadleaf, kHouse, kKindCount };
    struct KindFile {
        const char* geometry;
        // The collision shape as CollisionUtils makes it standing on the
        // origin: the kind (1 sphere, 2 box, 3 capsule) and its numbers.
        int32_t shape;
        float p1, p2, p3;
        // How many the zone places, and the distances from the centre
        // they are placed between.
        int count;
        float nearest, farthest;
        // The largest slope (rise over run) of the ground under one.
        float steepest;
    };
    static const KindFile kKinds[kKindCount];

    // Where the flat's middle, kept clear for the people, ends.
    static constexpr float kClearRadius = 20.0f;
    // Half the width of the path kept clear along the valley's axis.
    static constexpr float kPathHalfWidth = 14.0f;
    // The lake's ellipse, grown: nothing stands inside this squared radius.
    static constexpr float kLakeClear = 1.5f;
    // The ground the placements keep off the zone's edges.
    static constexpr float kEdgeMargin = 16.0f;
    // Candidate positions tried for one body before it is left out.
    static constexpr int kTriesPerBody = 400;

    struct Placement {
        Kind kind;
        float x, y, z;  // y: the ground's height at (x, z)
        float yaw;      // radians about the vertical, as the bodies' SetYaw takes it
        float scale;
    };
    // The placements of the seed, kind by kind, the same for the same seed.
    static std::vector<Placement> Place(const StartTerrain& terrain);

    // The files the pack holds: the geometry assets and their textures.
    static std::vector<std::string> FileNames();

    // The visibility computation's camera locations: in every leaf of the
    // tree one column, the one nearest the leaf's middle (on a grid of
    // kHintSearchStep) where a person's eyes over the ground (or the lake's
    // surface) stand inside the leaf's box, at the heights above the ground
    // a person's eyes and the camera behind them have, those inside the
    // leaf. One column a leaf: each location costs six renders of 512 x 512,
    // and the build runs the generator. A leaf with no such column is seen
    // from one location at its middle, as near the ground as it reaches.
    static constexpr float kHintHeights[2] = {1.7f, 8.0f};
    // The grid the column is looked for on, in metres.
    static constexpr float kHintSearchStep = 4.0f;
    // Far enough to see across the zone's diagonal.
    static constexpr float kVisFarDistance = 1000.0f;
    // The sets' time stamp (2026-01-01 00:00 UTC): fixed, for the same bytes
    // from the same seed.
    static constexpr std::int64_t kVisStamp = 1767225600;
    static std::vector<PVSCameraHint> CameraHints(const StartTerrain& terrain, const BodyContainerAABSP& container);
};

// Writes the textures and geometry assets into `folder`. False with
// `error` set on failure.
bool WriteBodyGeometry(const GeometryWorkshop& workshop, uint32_t seed, const std::string& folder,
                       std::string& error);

// The visibility file over the placed bodies at `path`: the body
// container's tree built over them, with the sets the visibility
// computation finds from the camera locations above, as the container saves
// it. Renders on an engine device of its own: no other may be open. The
// geometry must be served to the asset manager. False with `error` set on
// failure.
bool WriteVisFile(const StartTerrain& terrain, const std::vector<StartBodies::Placement>& placements,
                  const std::string& path, std::string& error);

}  // namespace Morvane::zonegen
