/*
 * Gives a walkable surface its spatial key and answers ray and sphere tests against a collision
 * model shared by equal meshes. BuildKey bounds the world vertices, takes a model from the global
 * cache through AcquireModel, stores the world matrix with its inverse, and then releases the
 * volume's arrays. The cache must therefore be set before the object is constructed if the tests
 * are to find anything. Since a model is shared, each test sets its own transform first and reads
 * the hit results straight afterwards.
 */
#include "shared/mv/spatial/spatialobjectbvws.h"

#include "lumarc/physics/phyBoundingVolume.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "shared/mv/collision/collisionmodel.h"
#include "shared/mv/collision/walkablesurface.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/log.h"

#include <cmath>
#include <cstring>
#include <zlib.h>

namespace Morvane {

namespace {

constexpr std::uint64_t kWalkableSurfaceChannel = 0x40000000u;

CollisionModelCache* g_cache = nullptr;

void Warn(const char* text, const char* function)
{
    if (ShouldLog(LEVEL_WARNING, kWalkableSurfaceChannel))
        LogMessage(text, LEVEL_WARNING, __FILE__, __LINE__, function);
}

matVector3 Apply(const float* m, const matVector3& p)
{
    // Row-vector convention: the translation sits in m[12] to m[14], and the fourth column is not
    // used.
    return matVector3(p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
                      p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]);
}

matVector3 TriangleCross(const float* t)
{
    const matVector3 a(t[0], t[1], t[2]), b(t[3], t[4], t[5]), c(t[6], t[7], t[8]);
    // The length is twice the triangle's area: (0,0,0), (2,0,0), (0,2,0) gives (0,0,4) for an area
    // of 2.
    return CrossProduct(b - a, c - a);
}

}  // namespace

// Defaulted here and not in the header, because unique_ptr needs the complete CollisionModel3D to
// delete it.
SharedCollisionModel::SharedCollisionModel() = default;
SharedCollisionModel::~SharedCollisionModel() = default;
SharedCollisionModel::SharedCollisionModel(SharedCollisionModel&&) noexcept = default;
SharedCollisionModel& SharedCollisionModel::operator=(SharedCollisionModel&&) noexcept = default;

CollisionModelCache* GetCollisionModelCache()
{
    return g_cache;
}

void SetCollisionModelCache(CollisionModelCache* cache)
{
    g_cache = cache;
}

void ClearCollisionModelCache(CollisionModelCache* cache)
{
    // Entries go whatever their refCount, so objects that hold one must be destroyed first: their
    // destructor still writes to the entry.
    if (cache && !cache->empty())
        cache->clear();
    g_cache = nullptr;
}

SharedCollisionModel& AcquireModel(std::uint32_t vertexCount, CollisionModelCache& cache,
                                   SharedCollisionModel*& extra, const float* vertices,
                                   const std::uint16_t* indices, std::uint32_t indexCount)
{
    // A null array counts as empty. Without vertices the key is 0 and each triangle is skipped
    // below.
    if (!vertices)
        vertexCount = 0;
    if (!indices)
        indexCount = 0;
    // The checksum covers the first third of the vertex bytes only, so a hit
    // is confirmed against the whole mesh before its model is shared.
    const std::uint32_t key =
        vertexCount ? std::uint32_t(adler32(1L, reinterpret_cast<const Bytef*>(vertices), uInt(4u * vertexCount)))
                    : 0u;
    const std::size_t floats = std::size_t(vertexCount) * 3;
    SharedCollisionModel* entry = nullptr;
    const auto range = cache.equal_range(key);
    for (auto it = range.first; it != range.second && !entry; ++it) {
        SharedCollisionModel& e = it->second;
        // The sizes are compared first, so that memcmp never reads past the stored arrays.
        if (e.vertexCount == vertexCount && e.indices.size() == indexCount &&
            (floats == 0 || std::memcmp(e.vertices.data(), vertices, floats * sizeof(float)) == 0) &&
            (indexCount == 0 || std::memcmp(e.indices.data(), indices, indexCount * sizeof(std::uint16_t)) == 0))
            entry = &e;
    }
    if (!entry) {
        SharedCollisionModel fresh;
        fresh.model = NewCollisionModel3D(true);
        fresh.vertexCount = vertexCount;
        fresh.vertices.assign(vertices, vertices + floats);
        // The indices are kept whole, including those of skipped triangles, so the same mesh
        // matches next time and is not reported again.
        fresh.indices.assign(indices, indices + indexCount);
        fresh.model->ReserveTriangles(int(indexCount / 3));
        std::uint32_t skipped = 0;
        // Integer division drops an incomplete last triangle: 7 indices give 2 triangles.
        for (std::uint32_t t = 0; t < indexCount / 3; ++t) {
            const std::uint16_t i0 = indices[3 * t], i1 = indices[3 * t + 1], i2 = indices[3 * t + 2];
            if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) {
                ++skipped;
                continue;
            }
            const float* a = vertices + 3 * std::size_t(i0);
            const float* b = vertices + 3 * std::size_t(i1);
            const float* c = vertices + 3 * std::size_t(i2);
            fresh.model->AddTriangle(a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]);
        }
        fresh.model->Finalize();
        if (skipped) {
            char text[kFormatTextSize];
            FormatText(text, "Walkable surface mesh: %u triangles skipped, an index beyond its %u vertices",
                       skipped, vertexCount);
            Warn(text, "Morvane::AcquireModel");
        }
        // Multimap entries stay at their address when others are inserted, so objects can hold
        // plain pointers to them.
        entry = &cache.emplace(key, std::move(fresh))->second;
    }
    ++entry->refCount;
    extra = entry;
    return *entry;
}

SpatialObjectBVWS::SpatialObjectBVWS(WalkableSurface* surface, std::uint64_t entityId)
    : m_surface(surface), m_entityId(entityId)
{
    // Identity stays in place when there is no surface, because BuildKey then returns before it
    // sets either matrix.
    std::memcpy(m_inverse, &matMatrix4x4::Identity, sizeof m_inverse);
    std::memcpy(m_world, &matMatrix4x4::Identity, sizeof m_world);
    UpdateKey();
}

SpatialObjectBVWS::~SpatialObjectBVWS()
{
    // Only the count drops. The entry stays in the cache at zero and can be shared again by a
    // later surface with the same mesh.
    if (m_model)
        --m_model->refCount;
}

phyBVWalkableSurface* SpatialObjectBVWS::GetVolume() const
{
    return m_surface ? &m_surface->volume : nullptr;
}

SpatialKey& SpatialObjectBVWS::BuildKey(SpatialKey& out)
{
    BoundsAccumulator box;
    if (!m_surface) {
        // With no point added, the key keeps the inverted box, with min above max.
        out = SpatialKey(box.min, box.max);
        return out;
    }
    phyBVWalkableSurface& volume = m_surface->volume;
    for (const matVector3& v : volume.GetWorldVertices()) {
        // Negated so that NaN is rejected too. The limit is a distance of 10000 from the origin:
        // (6000, 8000, 0) gives exactly 1e8 and is left out of the box.
        if (!(v.MagnitudeSquared() < 1e8f)) {
            char text[kFormatTextSize];
            FormatText(text, "Bad position value in Object: Max = %f, %f, %f ", double(v.x), double(v.y),
                       double(v.z));
            Warn(text, "Morvane::SpatialObjectBVWS::BuildKey");
            continue;
        }
        box.Add(v);
    }
    // The arrays are released below, so a model once held is kept.
    CollisionModelCache* cache = GetCollisionModelCache();
    if (!m_model && cache) {
        SharedCollisionModel* extra = nullptr;
        // The vertices go in as one flat float array, which relies on matVector3 being three
        // floats without padding.
        SharedCollisionModel& entry =
            AcquireModel(volume.GetVertexCount(), *cache, extra,
                         volume.GetVertices().empty() ? nullptr : &volume.GetVertices()[0].x,
                         volume.GetIndices().empty() ? nullptr : volume.GetIndices().data(),
                         3 * volume.GetTriangleCount());
        m_model = &entry;
        // For a new entry the count goes from 0 to 1 in AcquireModel, to 2 here and back to 1
        // below, which is this object's own reference.
        ++m_model->refCount;
        --extra->refCount;
    }
    std::memcpy(m_world, &volume.GetWorldMatrix(), sizeof m_world);
    if (m_model)
        m_model->model->ComputeInverse(m_world, m_inverse);
    else {
        // Without a model the inverse is worked out directly, so m_inverse matches m_world in both
        // cases.
        matMatrix4x4 world, inverse;
        std::memcpy(&world, m_world, sizeof world);
        matMatrixInverseAdjoint(world, inverse);
        std::memcpy(m_inverse, &inverse, sizeof m_inverse);
    }
    // Released only when a model has taken over the mesh; without a cache the volume keeps its
    // arrays.
    if (m_model)
        volume.ReleaseGeometry();
    out = SpatialKey(box.min, box.max);
    return out;
}

bool SpatialObjectBVWS::BlocksRay(const matVector3& start, const matVector3& direction, float length)
{
    // BuildKey takes a model only when there is a surface, so the first test also covers a null
    // m_surface.
    if (!m_model || m_surface->noLineOfSight)
        return false;
    float world[16];
    // Reads the volume's present matrix, whereas TouchesSphere and IntersectRay use the pair
    // stored by BuildKey.
    std::memcpy(world, &m_surface->volume.GetWorldMatrix(), sizeof world);
    m_model->model->SetTransform(world);
    const float o[3] = {start.x, start.y, start.z}, d[3] = {direction.x, direction.y, direction.z};
    return m_model->model->CollideRay(o, d, false, 0.0f, length);
}

bool SpatialObjectBVWS::TouchesSphere(const matVector3& centre, float radius, matVector3* normal)
{
    if (!m_model)
        return false;
    CollisionModel3D& model = *m_model->model;
    model.SetTransform(m_world, m_inverse);
    // The model tests in its own units: a scaled surface scales the radius.
    const float scale = m_inverse[5] >= 0.1f ? m_inverse[5] : 1.0f;
    const float c[3] = {centre.x, centre.y, centre.z};
    // For an unrotated surface scaled by 2, m_inverse[5] is 0.5 and a world radius of 3 becomes
    // 1.5. An entry below 0.1 leaves the radius as given.
    if (!model.CollideSphere(c, radius * scale))
        return false;
    float tri[9];
    if (normal && model.GetHitTriangles(tri, nullptr, false)) {
        matVector3 n = TriangleCross(tri);
        const float length = std::sqrt(n.MagnitudeSquared());
        // A degenerate triangle has length 0 and yields a zero vector instead of a division by
        // zero.
        if (length > 0.0f)
            n = n * (1.0f / length);
        *normal = n;
    }
    return true;
}

bool SpatialObjectBVWS::IntersectRay(const matVector3& start, const matVector3& direction, float length,
                                     float* fraction, matVector3* normal)
{
    if (!m_model)
        return false;
    CollisionModel3D& model = *m_model->model;
    model.SetTransform(m_world, m_inverse);
    const float o[3] = {start.x, start.y, start.z}, d[3] = {direction.x, direction.y, direction.z};
    if (!model.CollideRay(o, d, true, 0.0f, length))
        return false;
    float p[3];
    model.GetHitPoint(p, true);
    float world[16];
    std::memcpy(world, &m_surface->volume.GetWorldMatrix(), sizeof world);
    // The hit point comes back in model space and has to be moved to world space before it is
    // measured against start.
    const matVector3 hit = Apply(world, matVector3(p[0], p[1], p[2]));
    // A hit 4 units from start with length 10 gives 0.4, so length must not be zero.
    if (fraction)
        *fraction = std::sqrt((start - hit).MagnitudeSquared()) / length;
    float tri[9];
    if (normal && model.GetHitTriangles(tri, nullptr, false))
        *normal = TriangleCross(tri);
    return true;
}

}  // namespace Morvane
