#include "tools/zonegen/startbodies.h"

#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/pvs.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/terrain/terrainvisualizer.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxIndexBuffer.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/graphics/gfxDevice.h"
#include "compat/d3d9/d3d9.h"
#include "client/mv/graphics/scenebody.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxSphereBuilder.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "shared/mv/collision/collisionutils.h"
#include "shared/mv/serialize/serializer.h"
#include "tools/zonegen/compoundshape.h"
#include "tools/zonegen/geometrywriter.h"
#include "tools/zonegen/noise.h"
#include "tools/zonegen/texturewriter.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Morvane::zonegen {

namespace {

using T = StartTerrain;

constexpr const char* kMaterialEffect = "LumDiffMap.fx";
constexpr float kTwoPi = 6.2831853f;
constexpr unsigned kBodyTextureSide = 128;
// Seeds of the bodies' noises, apart from the zone's seed.
constexpr uint32_t kPlacementNoise = 0x9000;
constexpr uint32_t kRockNoise = 0xA000;
constexpr uint32_t kBodyTextureNoise = 0xB000;

// Each kind's room on the ground: no two bodies closer than the sum of theirs.
constexpr float kFootprint[StartBodies::kKindCount] = {1.5f, 2.5f, 2.0f, 2.5f, 5.5f};

// The placements' own generator: 32-bit steps of a fixed recurrence, so
// every compiler and library gives the same numbers.
class Steps {
public:
    explicit Steps(uint32_t seed) : m_state(uint64_t(seed) * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    // In [0, 1).
    float Next()
    {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return float(uint32_t(m_state >> 40)) * (1.0f / 16777216.0f);
    }

private:
    uint64_t m_state;
};

float Slope(const StartTerrain& terrain, float x, float z)
{
    const float dx = (terrain.Height(x + 1.0f, z) - terrain.Height(x - 1.0f, z)) * 0.5f;
    const float dz = (terrain.Height(x, z + 1.0f) - terrain.Height(x, z - 1.0f)) * 0.5f;
    return std::sqrt(dx * dx + dz * dz);
}

bool OnThePath(float x, float z)
{
    x -= T::kCentreX;
    z -= T::kCentreZ;
    const float along = x * T::kValleyAxisX + z * T::kValleyAxisZ;
    const float across = -x * T::kValleyAxisZ + z * T::kValleyAxisX;
    return along > 0.0f && std::fabs(across) < StartBodies::kPathHalfWidth;
}

// ---- textures

struct Colour {
    float r, g, b;
};

Colour Mix(const Colour& a, const Colour& b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

float Tiled(uint32_t seed, unsigned x, unsigned y, unsigned side, int32_t cells, int octaves)
{
    return FractalNoise(seed, float(x) * float(cells) / float(side), float(y) * float(cells) / float(side), octaves,
                        0.5f, cells);
}

// The texel of each kind's texture: stone, bark, leaves, plaster, roof.
Colour BodyTexel(int texture, uint32_t seed, unsigned x, unsigned y, unsigned side)
{
    const uint32_t s = seed + kBodyTextureNoise + uint32_t(texture) * 0x100;
    const float broad = Tiled(s, x, y, side, 4, 4);
    const float fine = Tiled(s + 1, x, y, side, 32, 2);
    switch (texture) {
    case 0: {  // lichened stone
        Colour c = Mix({0.38f, 0.37f, 0.35f}, {0.60f, 0.58f, 0.54f}, 0.5f + 0.5f * broad);
        return Mix(c, {0.42f, 0.46f, 0.30f}, 0.35f * SmoothStep(0.3f, 0.6f, Tiled(s + 2, x, y, side, 8, 3)));
    }
    case 1: {  // bark in vertical furrows
        const float furrow = std::fabs(Tiled(s + 2, x, y / 8, side, 16, 2));
        return Mix({0.20f, 0.13f, 0.08f}, {0.40f, 0.29f, 0.18f}, 0.4f + 0.3f * broad + 0.3f * furrow);
    }
    case 2: {  // leaves
        Colour c = Mix({0.10f, 0.26f, 0.08f}, {0.27f, 0.45f, 0.15f}, 0.5f + 0.5f * broad);
        return Mix(c, {0.40f, 0.52f, 0.20f}, 0.4f * SmoothStep(0.2f, 0.6f, fine));
    }
    case 3: {  // lime plaster
        Colour c = Mix({0.78f, 0.74f, 0.64f}, {0.90f, 0.87f, 0.78f}, 0.5f + 0.5f * broad);
        return Mix(c, {0.62f, 0.58f, 0.50f}, 0.3f * SmoothStep(0.4f, 0.7f, fine));
    }
    default: {  // roof shingles in rows
        const float row = float((y * 16 / side) % 2);
        const float edge = SmoothStep(0.0f, 0.15f, std::fmod(float(y) * 16.0f / float(side), 1.0f));
        const Colour c = Mix({0.33f, 0.16f, 0.10f}, {0.52f, 0.26f, 0.16f}, 0.5f + 0.4f * broad + 0.1f * row);
        return Mix({0.18f, 0.09f, 0.06f}, c, edge * (0.9f + 0.1f * fine));
    }
    }
}

constexpr const char* kBodyTextures[] = {"start_stone.dds", "start_bark.dds", "start_leaves.dds",
                                         "start_plaster.dds", "start_roof.dds"};
enum { kStone, kBark, kLeaves, kPlaster, kRoof };

bool WriteBodyTextures(const GeometryWorkshop& workshop, uint32_t seed, const std::string& folder,
                       std::string& error)
{
    for (int t = 0; t < int(std::size(kBodyTextures)); ++t) {
        Image image;
        image.width = image.height = kBodyTextureSide;
        image.rgba.resize(size_t(kBodyTextureSide) * kBodyTextureSide * 4);
        for (unsigned y = 0; y < kBodyTextureSide; ++y)
            for (unsigned x = 0; x < kBodyTextureSide; ++x) {
                const Colour c = BodyTexel(t, seed, x, y, kBodyTextureSide);
                float* p = &image.rgba[(size_t(y) * kBodyTextureSide + x) * 4];
                p[0] = std::clamp(c.r, 0.0f, 1.0f);
                p[1] = std::clamp(c.g, 0.0f, 1.0f);
                p[2] = std::clamp(c.b, 0.0f, 1.0f);
                p[3] = 1.0f;
            }
        const std::string path = folder + kBodyTextures[t];
        if (!SaveDds(workshop.GetDevice(), MipChain(image), path)) {
            error = "cannot write the body texture " + path;
            return false;
        }
    }
    return true;
}

// ---- shapes

CompoundShape Rock(uint32_t seed, float radius, float squash)
{
    CompoundShape shape;
    gfxSphereBuilder sphere;
    sphere.Build(matVector3(0.0f, 0.0f, 0.0f), radius, 1.0f, 320);
    shape.Add(sphere, [&](gfxShapeVertex& v) {
        const matVector3 p = v.position;
        const float bump = 1.0f + 0.28f * FractalNoise(seed, (p.x + 0.6f * p.y) / radius * 1.3f,
                                                        (p.z - 0.4f * p.y) / radius * 1.3f, 3);
        v.position = matVector3(p.x * bump, p.y * bump * squash, p.z * bump);
    });
    // Sunk a little into the ground, so no edge of it floats on a slope.
    shape.Raise(-shape.Lowest() - 0.12f * radius);
    shape.ProjectTexture(1.5f);
    return shape;
}

CompoundShape Trunk(float height, float radius)
{
    CompoundShape shape;
    gfxShapeCylinderBuilder trunk;
    trunk.SetAndBuild(matVector3(0.0f, height, 0.0f), matVector3(0.0f, -0.2f, 0.0f), radius, 16, 1.0f);
    shape.Add(trunk);
    shape.ProjectTexture(1.0f);
    return shape;
}

CompoundShape PineCrown()
{
    CompoundShape shape;
    const float tiers[3][3] = {{1.4f, 1.5f, 2.2f}, {2.4f, 1.15f, 1.9f}, {3.3f, 0.8f, 1.6f}};
    for (const auto& tier : tiers) {
        gfxShapeConeBuilder cone;
        cone.SetAndBuild(matVector3(0.0f, tier[0], 0.0f), matVector3(0.0f, 1.0f, 0.0f), tier[2], tier[1], 12, 1.0f);
        shape.Add(cone);
    }
    shape.ProjectTexture(1.2f);
    return shape;
}

CompoundShape BroadCrown()
{
    CompoundShape shape;
    const float blobs[3][4] = {{0.0f, 3.7f, 0.0f, 1.6f}, {0.8f, 3.2f, 0.4f, 1.2f}, {-0.6f, 3.3f, -0.5f, 1.3f}};
    for (const auto& b : blobs) {
        gfxSphereBuilder blob;
        blob.Build(matVector3(b[0], b[1], b[2]), b[3], 1.0f, 160);
        shape.Add(blob);
    }
    shape.ProjectTexture(1.2f);
    return shape;
}

// The house: walls 6 x 3 x 5 m, a hipped roof over them, a chimney on it.
constexpr float kChimneyX = StartBodies::kChimneyX, kChimneyZ = StartBodies::kChimneyZ,
                kChimneyTop = StartBodies::kChimneyTop;

CompoundShape Walls()
{
    CompoundShape shape;
    gfxShapeBoxBuilder walls;
    // Down to 0.3 m under the ground: the ground under the house is not
    // quite level.
    walls.SetAndBuild(matVector3(0.0f, 1.35f, 0.0f), matVector3(6.0f, 3.3f, 5.0f), 1.0f);
    shape.Add(walls);
    // Lit per vertex: the lantern by the door hangs 0.3 m off the front
    // wall, which corners 2 to 4 m away would only graze.
    shape.Subdivide(1.0f);
    shape.ProjectTexture(2.0f);
    return shape;
}

CompoundShape Roof()
{
    CompoundShape shape;
    gfxShapeConeBuilder roof;
    roof.SetAndBuild(matVector3(0.0f, 3.0f, 0.0f), matVector3(0.0f, 1.0f, 0.0f), 2.0f, 4.0f, 4, 1.0f);
    // Its four corners turned onto the walls' diagonals, stretched along x.
    const float c = 0.70710678f;
    shape.Add(roof, [c](gfxShapeVertex& v) {
        auto turn = [c](matVector3& p, float sx) {
            const float x = (p.x - p.z) * c, z = (p.x + p.z) * c;
            p.x = x * sx;
            p.z = z;
        };
        turn(v.position, 1.17f);
        turn(v.normal, 1.0f);
    });
    shape.ProjectTexture(2.0f);
    return shape;
}

CompoundShape Chimney()
{
    CompoundShape shape;
    gfxShapeBoxBuilder chimney;
    chimney.SetAndBuild(matVector3(kChimneyX, (kChimneyTop + 3.2f) * 0.5f, kChimneyZ),
                        matVector3(0.6f, kChimneyTop - 3.2f, 0.6f), 1.0f);
    shape.Add(chimney);
    shape.ProjectTexture(1.0f);
    return shape;
}

// Planks a little proud of the front wall, from just under the ground.
CompoundShape Door()
{
    CompoundShape shape;
    gfxShapeBoxBuilder door;
    constexpr float kFoot = -0.1f, kDepth = 0.12f;
    door.SetAndBuild(matVector3(0.0f, (kFoot + StartBodies::kDoorHeight) * 0.5f, StartBodies::kFrontWall),
                     matVector3(StartBodies::kDoorWidth, StartBodies::kDoorHeight - kFoot, kDepth), 1.0f);
    shape.Add(door);
    shape.ProjectTexture(1.0f);
    return shape;
}

bool AddPiece(const GeometryWorkshop& workshop, gfxBody& body, const CompoundShape& shape, int texture,
              const float diffuse[4], std::string& error)
{
    gfxGeometryPiece* piece = workshop.MakePiece(shape, kMaterialEffect, error);
    if (!piece)
        return false;
    piece->GetEffect().SetVector("MatDiffuse", diffuse);
    if (piece->GetEffect().LoadTexture("DiffuseTexture", assId(kBodyTextures[texture])) < 0) {
        error = std::string("the texture ") + kBodyTextures[texture] + " does not load";
        delete piece;
        return false;
    }
    body.AddPiece(piece);
    return true;
}

bool AddCollision(gfxBody& body, const StartBodies::KindFile& kind, std::string& error)
{
    phyBoundingVolume* created = nullptr;
    if (!CollisionUtils::CreateCollisionShape(kind.shape, kind.p1, kind.p2, kind.p3, true, created)) {
        error = std::string("no collision shape for ") + kind.geometry;
        return false;
    }
    body.SetNumBones(1);
    phyBone& bone = body.GetSkeleton().GetBone(0);
    bone.SetName("Root");
    phyBoneSharedDataHandle& shared = bone.GetSharedDataHandle();
    if (!shared.IsValid())
        shared.MakeNew();
    delete shared->m_volume;
    shared->m_volume = created;
    bone.m_radius = created->GetRadius();
    return true;
}

}  // namespace

const StartBodies::KindFile StartBodies::kKinds[kKindCount] = {
    {"start_rock_small.geo", 1, 0.8f, 0.35f, 0.0f, 18, 24.0f, 230.0f, 0.8f},
    {"start_rock_large.geo", 1, 1.6f, 0.7f, 0.0f, 8, 60.0f, 235.0f, 0.9f},
    {"start_pine.geo", 3, 0.35f, 2.4f, 0.0f, 12, 55.0f, 230.0f, 0.5f},
    {"start_broadleaf.geo", 3, 0.4f, 2.2f, 0.0f, 8, 28.0f, 130.0f, 0.35f},
    {"start_house.geo", 2, 3.0f, 2.5f, 2.5f, 4, 26.0f, 44.0f, 0.12f},
};

std::vector<StartBodies::Placement> StartBodies::Place(const StartTerrain& terrain)
{
    Steps steps(terrain.seed + kPlacementNoise);
    std::vector<Placement> out;
    for (int k = 0; k < kKindCount; ++k) {
        const KindFile& kind = kKinds[k];
        for (int n = 0; n < kind.count; ++n) {
            for (int attempt = 0; attempt < kTriesPerBody; ++attempt) {
                const float angle = kTwoPi * steps.Next();
                const float u = steps.Next();
                const float yaw = kTwoPi * steps.Next();
                const float size = steps.Next();
                // Even over the ring's area.
                const float r = std::sqrt(kind.nearest * kind.nearest +
                                          (kind.farthest * kind.farthest - kind.nearest * kind.nearest) * u);
                const float dx = r * std::cos(angle), dz = r * std::sin(angle);
                const float limit = T::kHalfSide - kEdgeMargin;
                if (std::fabs(dx) > limit || std::fabs(dz) > limit || r < kClearRadius + kFootprint[k])
                    continue;
                const float x = T::kCentreX + dx, z = T::kCentreZ + dz;
                if (OnThePath(x, z) || T::LakeRadius2(x, z) < kLakeClear)
                    continue;
                const float y = terrain.Height(x, z);
                if (y < T::kWaterLevel + 0.8f || Slope(terrain, x, z) > kind.steepest)
                    continue;
                bool crowded = false;
                for (const Placement& p : out) {
                    const float dx = p.x - x, dz = p.z - z, room = kFootprint[p.kind] + kFootprint[k];
                    crowded = crowded || dx * dx + dz * dz < room * room;
                }
                if (crowded)
                    continue;
                const float scale = k == kHouse ? 1.0f : (k <= kRockLarge ? 0.7f + 0.7f * size : 0.8f + 0.4f * size);
                // A house turned so that its front (+z, turned by the yaw
                // to (sin, cos)) faces the centre.
                out.push_back({Kind(k), x, y, z, k == kHouse ? std::atan2(T::kCentreX - x, T::kCentreZ - z) : yaw,
                               scale});
                break;
            }
        }
    }
    return out;
}

std::vector<std::string> StartBodies::FileNames()
{
    std::vector<std::string> names;
    for (const KindFile& kind : kKinds)
        names.push_back(kind.geometry);
    for (const char* texture : kBodyTextures)
        names.push_back(texture);
    return names;
}

bool WriteBodyGeometry(const GeometryWorkshop& workshop, uint32_t seed, const std::string& folder,
                       std::string& error)
{
    if (!WriteBodyTextures(workshop, seed, folder, error))
        return false;
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float warm[4] = {1.0f, 0.95f, 0.88f, 1.0f};
    const float oak[4] = {0.85f, 0.7f, 0.55f, 1.0f};
    for (int k = 0; k < StartBodies::kKindCount; ++k) {
        const StartBodies::KindFile& kind = StartBodies::kKinds[k];
        gfxBody body;
        bool ok = true;
        switch (k) {
        case StartBodies::kRockSmall:
            ok = AddPiece(workshop, body, Rock(seed + kRockNoise, 0.9f, 0.7f), kStone, white, error);
            break;
        case StartBodies::kRockLarge:
            ok = AddPiece(workshop, body, Rock(seed + kRockNoise + 1, 1.8f, 0.6f), kStone, white, error);
            break;
        case StartBodies::kPine:
            ok = AddPiece(workshop, body, Trunk(1.6f, 0.18f), kBark, white, error) &&
                 AddPiece(workshop, body, PineCrown(), kLeaves, white, error);
            break;
        case StartBodies::kBroadleaf:
            ok = AddPiece(workshop, body, Trunk(2.8f, 0.22f), kBark, white, error) &&
                 AddPiece(workshop, body, BroadCrown(), kLeaves, white, error);
            break;
        default:
            ok = AddPiece(workshop, body, Walls(), kPlaster, warm, error) &&
                 AddPiece(workshop, body, Roof(), kRoof, white, error) &&
                 AddPiece(workshop, body, Chimney(), kStone, white, error) &&
                 AddPiece(workshop, body, Door(), kBark, oak, error);
            if (ok) {
                body.GetConnectionPoints().Create();
                const auto add = [&body](int32_t id, const matVector3& at) {
                    phyCPDefinition point(new phyCPDefinitionImpl);
                    point->m_id = id;
                    point->m_boneIndex = -1;
                    point->m_orientation = matQuaternion(0.0f, 0.0f, 0.0f, 1.0f);
                    point->m_position = at;
                    body.GetConnectionPoints()->m_points.push_back(point);
                    return point;
                };
                add(StartBodies::kChimneyPointId, matVector3(kChimneyX, kChimneyTop, kChimneyZ))
                    ->m_attributes.push_back({"cpName", StartBodies::kChimneyPoint});
                phyCPDefinition lantern =
                    add(StartBodies::kLanternPointId,
                        matVector3(StartBodies::kLanternX, StartBodies::kLanternY, StartBodies::kLanternZ));
                lantern->m_attributes = {
                    {"cpName", StartBodies::kLanternPoint},
                    {"lsys", std::to_string(StartBodies::kLanternPointId) + "," + StartBodies::kLanternTemplate},
                    {"beginlight", ""},
                    {"Name", StartBodies::kLanternName},
                    {"endlight", ""},
                };
            }
            break;
        }
        ok = ok && AddCollision(body, kind, error);
        if (!ok)
            return false;
        body.UpdateBounds();
        if (!GeometryWorkshop::Save(body, folder + kind.geometry, error))
            return false;
    }
    return true;
}

namespace {

// The engine device the visibility computation renders on: a software
// device of its own, with the engine's global effect, as the client's
// start makes one. Open while the geometry workshop is closed (one engine
// device at a time).
class VisibilityDevice {
public:
    bool Open(std::string& error)
    {
        if (!OpenSoftwareDevice("the visibility sets", m_d3d, m_device, error))
            return false;
        m_device->AddRef();
        m_engine = new gfxDevice(m_device, m_d3d);
        m_device->GetDeviceCaps(&m_engine->GetCaps());
        m_engine->GetSoftwareCaps() = m_engine->GetCaps();
        gfxDeviceSettings& settings = effDeviceServices::Get().settings;
        m_settings = settings;
        settings.AlwaysCompileEffects = 0;
        settings.CompiledEffectsOnly = 1;
        if (effEffectFactory* factory = effEffectFactory::GetInstance())
            factory->SetShaderProfile(SP_2);
        gfxBodyMaster::RegisterKinds();
        if (m_engine->Initialize(assId("LumGlobalEffect.fx")) != 0) {
            error = "the engine device for the visibility sets does not start";
            return false;
        }
        return true;
    }
    ~VisibilityDevice()
    {
        if (assManager* assets = assManager::GetInstance())
            assets->Flush(0.0f);
        if (m_engine) {
            m_engine->Shutdown();
            delete m_engine;
            effDeviceServices::Get().settings = m_settings;
            effDeviceServices::Get().device = nullptr;
        }
        if (m_device)
            m_device->Release();
        if (m_d3d)
            m_d3d->Release();
    }

private:
    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    gfxDevice* m_engine = nullptr;
    gfxDeviceSettings m_settings;
};

// The terrain pieces kept in memory while the sets are computed: the
// client's own cache size.
constexpr uint32_t kGroundCacheBytes = 8388608;

// A piece drawn with colour writes off: its depth alone, which the raster
// takes without running its pixel stage.
class DepthOnlyPiece : public gfxGeometryPiece {
public:
    int DrawPrimitives(gfxDevice* device) override
    {
        IDirect3DDevice9* d3d = device ? device->GetD3DDevice() : nullptr;
        DWORD mask = 0xF;
        if (d3d) {
            d3d->GetRenderState(D3DRS_COLORWRITEENABLE, &mask);
            d3d->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
        }
        const int result = gfxGeometryPiece::DrawPrimitives(device);
        if (d3d)
            d3d->SetRenderState(D3DRS_COLORWRITEENABLE, mask);
        return result;
    }
};

// The ground the visibility computation draws: the terrain's samples, as
// the client reads them from the files written beside, every
// kGroundStep-th one a vertex (the mesh covers the whole zone, which lies
// within the far distance of every leaf, so the build around each leaf is
// the same), in one opaque pass that writes depth alone: the sets need
// nothing else, and the client's display, with its textured layers, would
// cost the computation several times the renders of the bodies.
class GroundDisplay : public TerrainVisualizer {
public:
    static constexpr int32_t kGroundStep = 8;

    // False when the terrain does not read.
    bool Build(TerrainManagerClient& terrain)
    {
        const int32_t sx = terrain.GetSamplesX(), sz = terrain.GetSamplesZ();
        if (sx < 2 || sz < 2)
            return false;
        std::vector<TerrainSample> samples(size_t(sx) * size_t(sz));
        std::vector<uint8_t> read(samples.size(), 0);
        terrain.ReadRect(TerrainPoint(0, 0), TerrainPoint(sx - 1, sz - 1), samples.data(), read.data(), nullptr);
        if (std::count(read.begin(), read.end(), uint8_t(1)) != std::ptrdiff_t(read.size()))
            return false;
        // Every kGroundStep-th sample along each axis, and the last.
        const auto along = [](int32_t count) {
            std::vector<int32_t> at;
            for (int32_t i = 0; i < count - 1; i += kGroundStep)
                at.push_back(i);
            at.push_back(count - 1);
            return at;
        };
        const std::vector<int32_t> xs = along(sx), zs = along(sz);
        if (xs.size() * zs.size() > 65535)
            return false;
        std::vector<matVector3> positions;
        matVector3 lo = samples.front().position, hi = lo;
        for (int32_t z : zs)
            for (int32_t x : xs) {
                const matVector3& p = samples[size_t(z) * size_t(sx) + size_t(x)].position;
                positions.push_back(p);
                lo.Set(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
                hi.Set(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
            }
        std::vector<uint16_t> indices;
        const size_t w = xs.size();
        for (size_t k = 0; k + 1 < zs.size(); ++k)
            for (size_t i = 0; i + 1 < w; ++i) {
                const uint16_t a = uint16_t(k * w + i), b = uint16_t(a + 1), c = uint16_t(a + w), d = uint16_t(c + 1);
                indices.insert(indices.end(), {a, c, b, b, c, d});
            }
        gfxVertexBuffer stream;
        gfxIndexBuffer index;
        if (stream.Create(effVertexDecl(D3DFVF_XYZ), uint32_t(positions.size()), gfxBufferManaged, nullptr) < 0 ||
            stream.SetData(positions.data(), uint32_t(positions.size()), sizeof positions[0]) < 0 ||
            index.Create(uint32_t(indices.size()), gfxBufferManaged, nullptr) < 0 ||
            index.SetData(indices.data(), uint32_t(indices.size())) < 0)
            return false;
        auto* piece = new DepthOnlyPiece;
        piece->GetEffect().Load(assId("MVMaterialNoMapStatic.fx"));
        const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
        piece->GetEffect().SetVector("MatEmissive", grey);
        piece->SetFlags(gfxPieceRefreshPending);
        piece->SetGeometry(stream.Get(), index.Get(), int(indices.size() / 3), gfxFaceTriList, 0);
        phyBoundingBox bounds;
        bounds.SetMinMax(lo, hi);
        piece->SetBounds(bounds);
        m_body = std::make_unique<gfxBody>();
        m_body->AddPiece(piece);
        return true;
    }
    int Submit(gfxDisplayList* list) override { return m_body && list ? m_body->SubmitGeometry(*list) : 0; }

private:
    std::unique_ptr<gfxBody> m_body;
};

// The records' stamps: a fixed time, so that a seed gives the same bytes.
std::int64_t ZoneStamp()
{
    return StartBodies::kVisStamp;
}

}  // namespace

std::vector<PVSCameraHint> StartBodies::CameraHints(const StartTerrain& terrain, const BodyContainerAABSP& container)
{
    std::vector<PVSCameraHint> hints;
    SpatialPartitionAxisAlignedBSP& bsp = const_cast<BodyContainerAABSP&>(container).GetBSP();
    for (int32_t id = 0; id < bsp.GetNumNodes(); ++id) {
        const SpatialPartitionAxisAlignedBSP::NodeStats& n = bsp.GetNodeStats(id);
        if (n.leafIndex < 0)
            continue;
        // The column nearest the leaf's middle whose eyes stand inside the
        // leaf, over the zone's ground: a leaf split off above or below the
        // ground at its middle may hold some of it elsewhere.
        const float lowX = std::max(n.boxMin.x, T::kMinX), highX = std::min(n.boxMax.x, T::kMaxX);
        const float lowZ = std::max(n.boxMin.z, T::kMinZ), highZ = std::min(n.boxMax.z, T::kMaxZ);
        const float midX = 0.5f * (n.boxMin.x + n.boxMax.x), midZ = 0.5f * (n.boxMin.z + n.boxMax.z);
        const auto ground = [&terrain](float x, float z) {
            return std::max(terrain.Height(std::clamp(x, T::kMinX, T::kMaxX), std::clamp(z, T::kMinZ, T::kMaxZ)),
                            T::kWaterLevel);
        };
        const auto inside = [&n](float y) { return y >= n.boxMin.y && y <= n.boxMax.y; };
        bool found = false;
        float bestX = midX, bestZ = midZ, bestDistance = 0.0f;
        for (float x = lowX; x <= highX; x += kHintSearchStep)
            for (float z = lowZ; z <= highZ; z += kHintSearchStep) {
                const float d = (x - midX) * (x - midX) + (z - midZ) * (z - midZ);
                if ((!found || d < bestDistance) && inside(ground(x, z) + kHintHeights[0])) {
                    found = true;
                    bestX = x, bestZ = z, bestDistance = d;
                }
            }
        const float base = ground(bestX, bestZ);
        if (!found) {
            // The leaf lies off the ground or wholly above or below it,
            // where no camera comes in play. Its set is still computed, from
            // one location at its middle as near the ground as it reaches.
            const float y = std::clamp(base + kHintHeights[0], n.boxMin.y + 0.5f, n.boxMax.y - 0.5f);
            hints.push_back({matVector3(bestX, y, bestZ), PVSCameraHint::kCameraLocation});
            continue;
        }
        for (const float above : kHintHeights)
            if (inside(base + above))
                hints.push_back({matVector3(bestX, base + above, bestZ), PVSCameraHint::kCameraLocation});
    }
    return hints;
}

bool WriteVisFile(const StartTerrain& terrain, const std::vector<StartBodies::Placement>& placements,
                  const std::string& path, std::string& error)
{
    VisibilityDevice device;
    if (!device.Open(error))
        return false;
    BodyContainerAABSP container;
    std::vector<SceneBody*> bodies;
    bool ok = true;
    for (const StartBodies::Placement& p : placements) {
        auto* body = new gfxBody;
        gfxBodyContext context(false, false);
        if (body->BindAsset(&context, assId(StartBodies::kKinds[p.kind].geometry)) < 0) {
            delete body;
            error = std::string("the geometry ") + StartBodies::kKinds[p.kind].geometry + " does not bind";
            ok = false;
            break;
        }
        matTransform& xform = body->EditTransform(~0u);
        xform.SetPosition(matVector3(p.x, p.y, p.z));
        // Turned as the bodies' SetYaw turns them.
        matQuaternion turn;
        turn.FromYPR(p.yaw, 0.0f, 0.0f);
        xform.SetOrientation(turn);
        xform.SetUniformScale(p.scale);
        auto* scene = new SceneBody;
        scene->Acquire();
        scene->SetGfxBody(body);
        // Static: it shapes the tree.
        scene->BitFlagSet(0);
        container.AddBody(scene);
        bodies.push_back(scene);
    }
    if (ok) {
        // The tree the client builds when a level has no file, over the
        // whole zone's box, but with nodes up to 256 across (every leaf's
        // set costs its camera locations six renders of 512 x 512 each) and
        // split once across at 24 m: a box reaching up over the hills' tops
        // shows from nearly everywhere, one below them hides behind them.
        SpatialPartitionAxisAlignedBSP::ConstructionParams params;
        params.maxObjects = 40;
        params.maxNodeSize = matVector3(256.0f, 40.0f, 256.0f);
        params.minNodeSize = matVector3(40.0f, 20.0f, 40.0f);
        params.maxDepth = 28;
        const matVector3 worldMin(T::kMinX, T::kMinY, T::kMinZ), worldMax(T::kMaxX, T::kMaxY, T::kMaxZ);
        container.ConstructBSP(params, nullptr, &worldMin, &worldMax);
        // The ground, read back from the files written beside.
        TerrainManagerClient ground;
        TerrainManagerClient::InitParams init;
        init.cacheLimit = kGroundCacheBytes;
        init.terrainId = T::kTerrainId;
        init.terrainNumber = T::kTerrainNumber;
        auto display = std::make_unique<GroundDisplay>();
        if (ground.Initialize(init) != 0 || !display->Build(ground)) {
            error = "the terrain for the visibility sets does not load";
            ok = false;
        }
        // The sets, seen from where people stand and where the camera
        // follows them, over the whole zone.
        PVSBuildParams pvs;
        pvs.terrainVisualizer = display.get();
        pvs.cameraSearchLevel = 2;
        pvs.farDistance = StartBodies::kVisFarDistance;
        pvs.hints = StartBodies::CameraHints(terrain, container);
        PVS::SetClock(&ZoneStamp);
        ok = ok && container.BuildPVS(pvs);
        PVS::SetClock(nullptr);
        if (!ok && error.empty())
            error = "the visibility sets were not computed";
        display.reset();
        if (ground.IsInitialized())
            ground.Free();
    }
    if (ok) {
        SerializerOutFile out(path.c_str(), 0);
        Serializer s;
        ok = s.BeginWrite(&out, Serializer::kTagged, 0) != 0;
        ok = ok && container.SaveToSerializer(s);
        ok = s.EndWrite() != 0 && ok;
        if (!ok)
            error = "cannot write the visibility file " + path;
    }
    for (SceneBody* scene : bodies) {
        container.RemoveBody(scene);
        scene->Destroy();
    }
    return ok;
}

}  // namespace Morvane::zonegen
