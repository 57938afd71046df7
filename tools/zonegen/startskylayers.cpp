/*
 * Builds two sky meshes, paints a texture for each texel by texel, and saves both pairs as files.
 * For each layer the mesh and its image levels are made in memory, then handed to WriteLayer,
 * which saves the texture, has the workshop make a piece of the mesh, loads the texture into the
 * piece's effect and saves the body. Mesh and image have to agree on one mapping: the dome ties
 * elevation to v, and the cloud deck lays its disc flat with the centre at the texture's middle.
 * Changing one side of either mapping alone shifts the picture on the sky.
 */
#include "tools/zonegen/startskylayers.h"

#include "tools/zonegen/geometrywriter.h"
#include "tools/zonegen/noise.h"
#include "tools/zonegen/texturewriter.h"

#include "lumarc/assets/assId.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxShapeSweepBuilders.h"

#include <algorithm>
#include <cmath>

namespace Morvane::zonegen {

namespace {

using L = StartSkyLayers;

constexpr float kPi = 3.14159265f;
constexpr float kDegree = kPi / 180.0f;
// 64 rows cover the 110 degrees from zenith to foot, about 1.7 degrees a row, so rows 50 to 63
// have their centres below kPlainBelow and come out plain.
constexpr unsigned kDomeTextureWidth = 32, kDomeTextureHeight = 64;
constexpr unsigned kCloudSide = L::kCloudSide;
constexpr int kSegments = 32;
// The dome's rings (degrees), closer together near the horizon.
constexpr float kRings[] = {L::kDomeFoot, 0.0f, 8.0f, 16.0f, 28.0f, 38.0f, 50.0f, 62.0f, 76.0f, 90.0f};

// v of the dome's texture: 0 at the zenith, 1 at its foot.
float DomeV(float elevation) { return (90.0f - elevation) / (90.0f - L::kDomeFoot); }

// Triangles of the vertices given, as a list.
class Mesh : public gfxShapeTriListBuilder {
public:
    // No vertex is shared or indexed: every three in the list are one triangle, and their order
    // sets which way it faces.
    void Add(const gfxShapeVertex& a, const gfxShapeVertex& b, const gfxShapeVertex& c)
    {
        m_vertices.push_back(a);
        m_vertices.push_back(b);
        m_vertices.push_back(c);
    }
};

// Holds for a shape centred on the origin, where the negated position points to the middle; p
// itself must not be the origin, which has no direction.
gfxShapeVertex Vertex(const matVector3& p, float u, float v)
{
    // Seen from inside: the normals point in.
    matVector3 n(-p.x, -p.y, -p.z);
    n.Normalize();
    return gfxShapeVertex(p, n, 0xFFFFFFFFu, u, v);
}

Mesh Dome()
{
    Mesh mesh;
    const auto at = [](float elevation, int segment) {
        const float azimuth = float(segment) / float(kSegments) * 2.0f * kPi;
        const float e = elevation * kDegree;
        const matVector3 p(L::kDomeRadius * std::cos(e) * std::cos(azimuth), L::kDomeRadius * std::sin(e),
                           L::kDomeRadius * std::cos(e) * std::sin(azimuth));
        // Segment 32 stands where segment 0 does but has u = 1, so the last strip runs from 31/32
        // to 1 instead of back across the whole texture.
        return Vertex(p, float(segment) / float(kSegments), DomeV(elevation));
    };
    for (size_t r = 0; r + 1 < std::size(kRings); ++r)
        for (int s = 0; s < kSegments; ++s) {
            const gfxShapeVertex a = at(kRings[r], s), b = at(kRings[r], s + 1);
            const gfxShapeVertex c = at(kRings[r + 1], s), d = at(kRings[r + 1], s + 1);
            mesh.Add(a, c, b);
            // The last band closes at 90 degrees, where c and d meet in one point and a second
            // triangle would have no area. Eight bands of two triangles and one of one, times 32
            // segments, make 544.
            if (r + 2 < std::size(kRings))
                mesh.Add(b, c, d);
        }
    return mesh;
}

// A level disc overhead, in rings, its texture laid from above.
Mesh CloudDeck()
{
    Mesh mesh;
    constexpr int kRingsOut = 6;
    const auto at = [](int ring, int segment) {
        const float r = L::kCloudRadius * float(ring) / float(kRingsOut);
        const float azimuth = float(segment) / float(kSegments) * 2.0f * kPi;
        const matVector3 p(r * std::cos(azimuth), L::kCloudHeight, r * std::sin(azimuth));
        // The texture is laid flat by x and z: x = -95 gives u = 0, the centre 0.5 and x = 95
        // gives 1. CloudTexel measures its rim on the same scale.
        return gfxShapeVertex(p, matVector3(0.0f, -1.0f, 0.0f), 0xFFFFFFFFu, 0.5f + 0.5f * p.x / L::kCloudRadius,
                              0.5f + 0.5f * p.z / L::kCloudRadius);
    };
    for (int ring = 0; ring < kRingsOut; ++ring)
        for (int s = 0; s < kSegments; ++s) {
            const gfxShapeVertex a = at(ring, s), b = at(ring, s + 1);
            const gfxShapeVertex c = at(ring + 1, s), d = at(ring + 1, s + 1);
            // In the innermost ring a and b are both the centre, so only the outer triangle b, d,
            // c is added there.
            if (ring > 0)
                mesh.Add(a, b, c);
            mesh.Add(b, d, c);
        }
    return mesh;
}

Image DomeImage()
{
    Image image;
    image.width = kDomeTextureWidth;
    image.height = kDomeTextureHeight;
    image.rgba.resize(size_t(image.width) * image.height * 4);
    for (unsigned y = 0; y < image.height; ++y)
        for (unsigned x = 0; x < image.width; ++x) {
            // The texel's centre.
            const float v = (float(y) + 0.5f) / float(image.height);
            // The inverse of DomeV, so a texel is painted for the elevation at which the mesh
            // shows it: row 0 is centred at about 89.1 degrees, row 63 at about -19.1.
            const float elevation = 90.0f - v * (90.0f - L::kDomeFoot);
            const float azimuth = (float(x) + 0.5f) / float(image.width) * 2.0f * kPi;
            const matColor c = L::DomeTexel(elevation, azimuth);
            float* p = &image.rgba[(size_t(y) * image.width + x) * 4];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = 1.0f;
        }
    return image;
}

Image CloudImage()
{
    Image image;
    image.width = image.height = kCloudSide;
    image.rgba.resize(size_t(kCloudSide) * kCloudSide * 4);
    for (unsigned y = 0; y < kCloudSide; ++y)
        for (unsigned x = 0; x < kCloudSide; ++x) {
            const matColor c = L::CloudTexel(x, y);
            float* p = &image.rgba[(size_t(y) * kCloudSide + x) * 4];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = c.a;
        }
    return image;
}

bool WriteLayer(const GeometryWorkshop& workshop, const Mesh& mesh, const char* texture,
                const std::vector<Image>& levels, const std::string& folder, const char* geometry, std::string& error)
{
    // The names are joined as they stand, so `folder` has to end in its separator.
    const std::string path = folder + texture;
    if (!SaveDds(workshop.GetDevice(), levels, path)) {
        error = "cannot write the sky texture " + path;
        return false;
    }
    gfxGeometryPiece* piece = workshop.MakePiece(mesh, L::kEffect, error);
    if (!piece)
        return false;
    // The file saved above has to exist by now, as the effect loads it here. The id is made from
    // the bare file name, without the folder.
    if (piece->GetEffect().LoadTexture("DiffuseTexture", assId(texture)) < 0) {
        error = std::string("the texture ") + texture + " does not load";
        // The piece is not yet in a body, so this path has to delete it; once AddPiece has it,
        // nothing here does.
        delete piece;
        return false;
    }
    gfxBody body;
    body.AddPiece(piece);
    body.UpdateBounds();
    return GeometryWorkshop::Save(body, folder + geometry, error);
}

}  // namespace

matColor StartSkyLayers::DomeTexel(float elevation, float azimuth)
{
    // Returning early keeps the glow out of the plain rows: with `up` at 0 it would be at its
    // strongest there and tint them by azimuth.
    if (elevation <= kPlainBelow)
        return matColor(kPlainWhite, kPlainWhite, kPlainWhite, 1.0f);
    // Towards the zenith the fog's colour deepens to a blue share of it.
    const float up = SmoothStep(kPlainBelow, kDeepAbove, elevation);
    // From 0.12 at azimuth 0 down to nothing on the opposite side, and fading out as `up` reaches
    // 1, so the zenith is one colour all round.
    const float glow = 0.12f * (0.5f + 0.5f * std::cos(azimuth)) * (1.0f - up);
    const matColor zenith(0.62f, 0.74f, 0.98f, 1.0f);
    // With `up` at 0.5 and azimuth 0, red is 0.996 - 0.188 + 0.06 = 0.868. Low on the bright side
    // the sum passes 1, hence the clamp.
    const auto mix = [&](float top) { return std::clamp(kPlainWhite + (top - kPlainWhite) * up + glow, 0.0f, 1.0f); };
    return matColor(mix(zenith.r), mix(zenith.g), mix(zenith.b), 1.0f);
}

// White clouds in drifts, their cover falling off towards the deck's rim,
// their undersides a little grey where they are thick.
matColor StartSkyLayers::CloudTexel(unsigned x, unsigned y)
{
    const float u = (float(x) + 0.5f) / float(kCloudSide) * 2.0f - 1.0f;
    const float w = (float(y) + 0.5f) / float(kCloudSide) * 2.0f - 1.0f;
    // u and w run from -1 to 1, so the length is in deck radii: full cover within 0.55, none from
    // 0.95 on. The texture's corners, about 1.4 out, are empty too.
    const float rim = 1.0f - SmoothStep(0.55f, 0.95f, std::sqrt(u * u + w * w));
    // The noise changes faster along w than along u, which draws the drifts out along u; the 0.8 *
    // w slants them.
    const float drift = FractalNoise(0x51C7u, u * 6.0f + 0.8f * w, w * 9.0f, 4);
    const float cover = SmoothStep(0.05f, 0.45f, drift) * rim;
    const float shade = 1.0f - 0.18f * SmoothStep(0.3f, 0.8f, drift);
    // Alpha stops at 0.85, so the thickest cloud still lets some sky through; there the shade is
    // 0.82, with blue at 0.85.
    return matColor(shade, shade, std::min(1.0f, shade + 0.03f), 0.85f * cover);
}

std::vector<std::string> StartSkyLayers::FileNames() { return {kDome, kDomeTexture, kClouds, kCloudsTexture}; }

// The dome goes first, and a failure there leaves the clouds unwritten; a failure in the clouds
// leaves the dome's files in place.
bool WriteSkyLayers(const GeometryWorkshop& workshop, const std::string& folder, std::string& error)
{
    // The dome's texture is magnified wherever it shows: one level, so no
    // smaller one blends the zenith into the plain rows.
    return WriteLayer(workshop, Dome(), L::kDomeTexture, {DomeImage()}, folder, L::kDome, error) &&
           WriteLayer(workshop, CloudDeck(), L::kCloudsTexture, MipChain(CloudImage()), folder, L::kClouds, error);
}

}  // namespace Morvane::zonegen
