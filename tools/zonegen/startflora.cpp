#include "tools/zonegen/startflora.h"

namespace Morvane::zonegen {

namespace {

// Random turns about the vertical, the foliage cells' rotation 1.
constexpr int kRandomRotation = 1;

}  // namespace

// Grass is thick enough to read as a meadow near the camera and thins with
// the cells' draw share; clover and flowers are sparse accents. None casts
// shadows: thousands of small casters would crowd the shadow maps.
const StartFlora::Plant StartFlora::kPlants[kPlantCount] = {
    {"start_grass.geo", 1.2f, 40.0f, 2, 0.6f, 0.7f, 1.3f, true, 25.0f, 1.0f, 11, false},
    {"start_clover.geo", 0.25f, 30.0f, 3, 0.5f, 0.8f, 1.2f, false, 25.0f, 1.0f, 23, false},
    {"start_flower.geo", 0.04f, 50.0f, 1, 0.4f, 0.8f, 1.2f, true, 18.0f, 0.6f, 37, false},
};

Terrain::TribbleSet StartFlora::Build()
{
    Terrain::TribbleSet set;
    set.SetName(kSetName);
    for (const Plant& plant : kPlants) {
        Terrain::TribbleLayer rule;
        rule.SetName(plant.geometry);
        rule.SetDensity(plant.density);
        rule.SetRange(plant.range);
        rule.SetAlignment(plant.alignment);
        rule.SetRotation(kRandomRotation);
        rule.SetSlopeBoundaries(0.0f, plant.slopeHigh);
        rule.SetScaleMin(plant.scaleMin);
        rule.SetScaleMax(plant.scaleMax);
        rule.SetFlag(0, plant.sway);
        rule.SetSwayRate(plant.swayRate);
        rule.SetSwayAmplitude(plant.swayAmplitude);
        rule.SetSeed(plant.seed);
        rule.SetShadows(plant.shadows);
        set.AddLayer(rule);
    }
    return set;
}

}  // namespace Morvane::zonegen
