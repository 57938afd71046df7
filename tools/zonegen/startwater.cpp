/*
 * Builds the lake's water as elliptical rings of triangles, saves it as a body of one piece and
 * writes the table line that places it. WriteWater drives the rest: WaterSurface gives the
 * triangles about the origin, the workshop makes a piece of them with the water effect, and
 * SetWaterLook fills that effect's parameters. The world position from CentreX and CentreZ goes
 * into the table alone, so a change of the lake's distance alters the table and not the mesh.
 */
#include "tools/zonegen/startwater.h"

#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "tools/zonegen/bodytable.h"
#include "tools/zonegen/compoundshape.h"
#include "tools/zonegen/geometrywriter.h"
#include "tools/zonegen/skywriter.h"

#include <cmath>
#include <fstream>

namespace Morvane::zonegen {

namespace {

using T = StartTerrain;

constexpr float kTwoPi = 6.2831853f;
// The fog key of midday, the sky the water gives back.
constexpr int kMiddayFog = 2;

// The lake's rings as triangles, in the body's frame (its origin the lake's
// centre at the water's level), facing up, the texture coordinates one a
// metre over the ground.
class Surface : public CompoundShape {
public:
    // Gives 48 triangles for the innermost ring and 96 for each of the seven outside it, 720 in
    // all, as a plain list that repeats shared corners.
    Surface()
    {
        // The modulo sends segment 48 back to segment 0, so the last quad closes exactly on the
        // first one's corners. On ring 8, r is 1.2 and segment 0 lies 57.6 m along the axis, at
        // (34.56, 0, 46.08).
        auto point = [](int ring, int segment) {
            const float r = StartWater::kReach * float(ring) / float(StartWater::kRings);
            const float angle = kTwoPi * float(segment % StartWater::kSegments) / float(StartWater::kSegments);
            const float along = r * T::kLakeHalfLength * std::cos(angle);
            const float across = r * T::kLakeHalfWidth * std::sin(angle);
            const matVector3 p(along * T::kValleyAxisX - across * T::kValleyAxisZ, 0.0f,
                               along * T::kValleyAxisZ + across * T::kValleyAxisX);
            return gfxShapeVertex(p, matVector3(0.0f, 1.0f, 0.0f), 0xFFFFFFFFu, p.x, p.z);
        };
        for (int ring = 0; ring < StartWater::kRings; ++ring)
            for (int s = 0; s < StartWater::kSegments; ++s) {
                // On ring 0 the corners a and b are both the centre, so the triangle a, b, d would
                // have no area; only a, d, c is kept there.
                const gfxShapeVertex a = point(ring, s), b = point(ring, s + 1);
                const gfxShapeVertex c = point(ring + 1, s), d = point(ring + 1, s + 1);
                // Wound clockwise seen from above, as the shape builders' faces.
                if (ring > 0) {
                    m_vertices.push_back(a);
                    m_vertices.push_back(b);
                    m_vertices.push_back(d);
                }
                m_vertices.push_back(a);
                m_vertices.push_back(d);
                m_vertices.push_back(c);
            }
    }
};

}  // namespace

const float StartWater::kDeepColour[4] = {0.04f, 0.16f, 0.18f, 0.55f};
const float StartWater::kTint[4] = {0.78f, 0.92f, 0.90f, 1.0f};

void StartWater::SkyColour(float out[4])
{
    const matColorInt& c = StartSky::kFog[kMiddayFog].colour;
    out[0] = float(c.GetRed()) / 255.0f;
    out[1] = float(c.GetGreen()) / 255.0f;
    out[2] = float(c.GetBlue()) / 255.0f;
    out[3] = 1.0f;
}

float StartWater::CentreX()
{
    // 512 + 165 x 0.6 = 611; the same sum with 0.8 puts CentreZ at 644.
    return T::kCentreX + T::kLakeDistance * T::kValleyAxisX;
}

float StartWater::CentreZ()
{
    return T::kCentreZ + T::kLakeDistance * T::kValleyAxisZ;
}

CompoundShape WaterSurface()
{
    // Returning by the base type cuts the object down to its CompoundShape part; Surface adds no
    // members of its own, so the triangles all come through.
    return Surface();
}

bool SetWaterLook(effEffect& effect)
{
    float sky[4];
    StartWater::SkyColour(sky);
    // The named-value setters answer 1 for a parameter the effect lacks.
    return effect.SetNamedValue("WaterReflectivity", StartWater::kReflectivity) == 0 &&
           effect.SetNamedValue("WaterFacingReflectivity", StartWater::kFacingReflectivity) == 0 &&
           effect.SetVector("WaterDeepColor", StartWater::kDeepColour) == 0 &&
           effect.SetVector("WaterTint", StartWater::kTint) == 0 && effect.SetVector("WaterSkyColor", sky) == 0;
}

bool WriteWater(const GeometryWorkshop& workshop, const std::string& folder, std::string& error)
{
    gfxGeometryPiece* piece = workshop.MakePiece(WaterSurface(), StartWater::kEffect, error);
    if (!piece)
        return false;
    // Until AddPiece hands it to the body the piece is this function's, so a failure here has to
    // delete it.
    if (!SetWaterLook(piece->GetEffect())) {
        error = std::string("the effect ") + StartWater::kEffect + " lacks the water's parameters";
        delete piece;
        return false;
    }
    gfxBody body;
    body.AddPiece(piece);
    body.UpdateBounds();
    if (!GeometryWorkshop::Save(body, folder + StartWater::kGeometry, error))
        return false;

    const std::string table = std::string(BodyTable::kHeader) + "\n" +
                              BodyTable::Line(StartWater::kKind, StartWater::CentreX(),
                                              T::kWaterLevel, StartWater::CentreZ(), 0.0f, 1.0f) +
                              "\n";
    const std::string path = folder + StartWater::kTableName;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(table.data(), std::streamsize(table.size()));
    // Closing flushes the stream, so the one test after it covers a failed open, write or flush.
    out.close();
    if (!out) {
        error = "cannot write the water's table " + path;
        return false;
    }
    return true;
}

}  // namespace Morvane::zonegen
