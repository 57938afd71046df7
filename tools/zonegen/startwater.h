#pragma once
// The start zone's lake water: one body whose single piece is drawn by the
// water effect "MVWater.fx" (the water phase's, refracting the frame under
// it), a flat surface at the water's level over the lake's ellipse grown a
// little past the shore, so the ground, rising above the water there, hides
// its edge. The body stands at the lake's centre, unturned; its placement
// is a body table of one line, "start_water.txt", loose beside the pack,
// which the scripts read as they read the static bodies' table.
#include "tools/zonegen/compoundshape.h"
#include "tools/zonegen/startterrain.h"

#include <string>

class effEffect;

namespace Morvane::zonegen {

class GeometryWorkshop;

struct StartWater {
    // The table's kind: its geometry is the kind with ".geo".
    static constexpr const char* kKind = "start_water";
    static constexpr const char* kGeometry = "start_water.geo";
    static constexpr const char* kEffect = "MVWater.fx";
    static constexpr const char* kTableName = "start_water.txt";
    // The surface reaches this far out in the lake's elliptic radius (1 on
    // the ellipse), in kRings rings of kSegments quads round the centre.
    static constexpr float kReach = 1.2f;
    static constexpr int kRings = 8;
    static constexpr int kSegments = 48;

    // The look, as the effect's parameters: the reflectivity seen edge-on
    // and from above, the deep water's colour and how much of the lake bed
    // it veils, what the water lets through, the sky it gives back (the
    // zone's midday fog colour).
    static constexpr float kReflectivity = 0.6f;
    static constexpr float kFacingReflectivity = 0.04f;
    static const float kDeepColour[4];
    static const float kTint[4];
    static void SkyColour(float out[4]);

    // Where the body stands: the lake's centre at the water's level.
    static float CentreX();
    static float CentreZ();
};

// The surface's triangles, in the body's frame.
CompoundShape WaterSurface();
// The look on an instance of the water effect; false when the effect lacks
// one of its parameters.
bool SetWaterLook(effEffect& effect);

// Writes the water's geometry and its one-line table into `folder`. False
// with `error` set on failure.
bool WriteWater(const GeometryWorkshop& workshop, const std::string& folder, std::string& error);

}  // namespace Morvane::zonegen
