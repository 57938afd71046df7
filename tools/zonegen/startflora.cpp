/*
 * Builds the meadow's plants twice over, as growing rules for the terrain and as small meshes to
 * draw. Both halves read kPlants: Build copies each row into one layer of the set, and
 * WriteFloraGeometry pairs each row with a shape by index and saves it under the file name that
 * the row's layer also carries. AddPiece turns a shape into a coloured piece of a body. Neither
 * half calls on the other, so they can run in either order.
 */
#include "tools/zonegen/startflora.h"

#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxSphereBuilder.h"
#include "tools/zonegen/compoundshape.h"
#include "tools/zonegen/geometrywriter.h"

#include <cmath>
#include <memory>

namespace Morvane::zonegen {

namespace {

// Random turns about the vertical, the foliage cells' rotation 1.
constexpr int kRandomRotation = 1;
constexpr const char* kFoliageEffect = "MVFoliage.fx";
constexpr float kTwoPi = 6.2831853f;

// Five blades round the tuft's centre, leaning out, of slightly different
// heights.
CompoundShape Tuft()
{
    CompoundShape shape;
    for (int i = 0; i < 5; ++i) {
        const float a = kTwoPi * float(i) / 5.0f;
        const matVector3 lean(0.35f * std::cos(a), 1.0f, 0.35f * std::sin(a));
        // The lean is brought to length 1 before use, so a blade's size is set by its own argument
        // alone: i % 3 gives 0.38, 0.42, 0.46, 0.38 and 0.42 round the tuft.
        const float length = std::sqrt(lean.x * lean.x + 1.0f + lean.z * lean.z);
        gfxShapeConeBuilder blade;
        blade.SetAndBuild(matVector3(0.03f * std::cos(a), 0.0f, 0.03f * std::sin(a)), lean * (1.0f / length),
                          0.38f + 0.04f * float(i % 3), 0.025f, 3, 1.0f);
        shape.Add(blade);
    }
    // The blades' tilted base discs dip a little under the ground.
    shape.Raise(-shape.Lowest());
    return shape;
}

// Four squashed leaves round a centre, a hand's height.
CompoundShape Clover()
{
    CompoundShape shape;
    for (int i = 0; i < 4; ++i) {
        const float a = kTwoPi * float(i) / 4.0f;
        gfxSphereBuilder leaf;
        leaf.Build(matVector3(0.07f * std::cos(a), 0.0f, 0.07f * std::sin(a)), 0.06f, 1.0f, 32);
        // Halving y flattens the leaf about its own centre, since that lies at y = 0: a radius of
        // 0.06 leaves 0.03 above and below, and the raise after the loop puts the leaf between
        // about 0 and 0.06.
        shape.Add(leaf, [](gfxShapeVertex& v) { v.position.y *= 0.5f; });
    }
    shape.Raise(-shape.Lowest());
    return shape;
}

CompoundShape Stem()
{
    CompoundShape shape;
    gfxShapeCylinderBuilder stem;
    stem.SetAndBuild(matVector3(0.0f, 0.0f, 0.0f), matVector3(0.0f, 0.42f, 0.0f), 0.008f, 8, 1.0f);
    shape.Add(stem);
    return shape;
}

CompoundShape Bloom()
{
    CompoundShape shape;
    gfxSphereBuilder head;
    // The head's underside is at 0.44 - 0.035 = 0.405, below the stem's top at 0.42, so the two
    // overlap without a gap. Change the stem's height and this centre together.
    head.Build(matVector3(0.0f, 0.44f, 0.0f), 0.035f, 1.0f, 48);
    shape.Add(head);
    return shape;
}

bool AddPiece(const GeometryWorkshop& workshop, gfxBody& body, const CompoundShape& shape, const float colour[4],
              std::string& error)
{
    gfxGeometryPiece* piece = workshop.MakePiece(shape, kFoliageEffect, error);
    if (!piece)
        return false;
    piece->GetEffect().SetVector("gFloraColor", colour);
    body.AddPiece(piece);
    return true;
}

}  // namespace

// Grass is thick enough to read as a meadow near the camera and thins with
// the cells' draw share; clover and flowers are sparse accents. None casts
// shadows: thousands of small casters would crowd the shadow maps.
const StartFlora::Plant StartFlora::kPlants[kPlantCount] = {
    {"start_grass.geo", 1.2f, 40.0f, 2, 0.6f, 0.7f, 1.3f, true, 25.0f, 1.0f, 11, false,
     {0.30f, 0.50f, 0.16f, 1.0f}, {0, 0, 0, 0}},
    {"start_clover.geo", 0.25f, 30.0f, 3, 0.5f, 0.8f, 1.2f, false, 25.0f, 1.0f, 23, false,
     {0.18f, 0.42f, 0.14f, 1.0f}, {0, 0, 0, 0}},
    {"start_flower.geo", 0.04f, 50.0f, 1, 0.4f, 0.8f, 1.2f, true, 18.0f, 0.6f, 37, false,
     {0.26f, 0.46f, 0.15f, 1.0f}, {0.92f, 0.82f, 0.30f, 1.0f}},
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

bool WriteFloraGeometry(const GeometryWorkshop& workshop, const std::string& folder, std::string& error)
{
    // The order must follow kPlants, because the index alone joins a shape to its row.
    const CompoundShape shapes[StartFlora::kPlantCount] = {Tuft(), Clover(), Stem()};
    for (int i = 0; i < StartFlora::kPlantCount; ++i) {
        const StartFlora::Plant& plant = StartFlora::kPlants[i];
        gfxBody body;
        if (!AddPiece(workshop, body, shapes[i], plant.colour, error))
            return false;
        // The bloom is a second piece because the colour is set per piece; an alpha of 0 skips it
        // without an error.
        if (plant.bloom[3] > 0.0f && !AddPiece(workshop, body, Bloom(), plant.bloom, error))
            return false;
        // The bounds are taken once the last piece is in, so that they cover the bloom too.
        body.UpdateBounds();
        if (!GeometryWorkshop::Save(body, folder + plant.geometry, error))
            return false;
    }
    return true;
}

}  // namespace Morvane::zonegen
