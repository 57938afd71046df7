/*
 * Sets the bounding volumes from shapes, saves and loads them as tagged chunks, and makes an empty
 * one from a tag or type. Each kind writes its own chunk with the base chunk, which holds the
 * bounding radius, nested first; loading reads the fields back in the same order, so the two sides
 * must change together. Set and SetGeometry derive the bounding radius, while loading takes it
 * from the data as stored. Surfaces also keep a world copy of their vertices, which
 * TransformVertices fills and which Clear, SetGeometry and assignment drop.
 */
#include "lumarc/physics/phyBoundingVolume.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// The characters are packed at compile time, first one highest: "BVOL" becomes 0x42564F4C. Being
// constants, the tags can serve as case labels in CreateFromTag.
constexpr uint32_t kTagBVOL = phyTag("BVOL");
constexpr uint32_t kTagBVSP = phyTag("BVSP");
constexpr uint32_t kTagBVBX = phyTag("BVBX");
constexpr uint32_t kTagBVCP = phyTag("BVCP");
constexpr uint32_t kTagBVSF = phyTag("BVSF");
constexpr uint32_t kTagBVWS = phyTag("BVWS");
constexpr uint32_t kTagBVAC = phyTag("BVAC");

int WriteVector(stoChunkWriter& writer, const matVector3& v) { return writer.WriteFloatArray(3, &v.x); }
int ReadVector(stoChunkReader& reader, matVector3& v) { return reader.ReadFloatArray(3, &v.x); }

// Copies the bytes out because an element of interleaved data need not be aligned for a
// matVector3. Widening to size_t before multiplying keeps the offset from overflowing int: stride
// 32 and i 3 read from byte 96.
matVector3 PointAt(const void* points, int stride, int i)
{
    matVector3 p;
    std::memcpy(&p, static_cast<const uint8_t*>(points) + size_t(i) * size_t(stride), sizeof p);
    return p;
}

// Opens the kind's chunk, checks its tag and reads the nested base. 1 when
// the caller goes on with its fields, otherwise the result to return; the
// caller's scope ends the chunk either way.
int BeginKind(stoChunkReader& reader, const stoChunkReaderScope& scope, uint32_t tag, const char* name,
              phyBoundingVolume& volume)
{
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != tag) {
        COR_REPORT(name, corLevelError, "Invalid TAG unserializing %s", name);
        return -1;
    }
    // The qualified name bypasses virtual dispatch. A plain call would land in the kind's own
    // Unserialize again, which would look for its own tag where the nested base chunk is.
    const int base = volume.phyBoundingVolume::Unserialize(reader);
    return base < 0 ? base : 1;
}

// Returns -1 so that a kind can report and leave in one statement. BeginKind has loaded the nested
// base by then, so the bounding radius is already replaced when a version is refused.
int BadKindVersion(const char* name)
{
    COR_REPORT(name, corLevelError, "Invalid chunk version unserializing %s", name);
    return -1;
}

}  // namespace

int phyBoundingVolume::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTagBVOL, 1);
    writer.WriteFloat(&m_boundingRadius);
    return writer.EndChunk();
}

int phyBoundingVolume::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTagBVOL) {
        COR_REPORT("phyBoundingVolume", corLevelError, "Invalid TAG unserializing phyBoundingVolume");
        return -1;
    }
    if (scope.GetVersion() != 1) {
        COR_REPORT("phyBoundingVolume", corLevelError, "Invalid chunk version unserializing phyBoundingVolume");
        return -1;
    }
    // Read into a local first, so a failed read leaves the old radius in place.
    float radius;
    if (reader.ReadFloat(&radius) < 0)
        return -1;
    m_boundingRadius = radius;
    return 0;
}

// Takes the middle of the axis-aligned box around the points, not their average: x values 0, 0 and
// 10 give 5, not 3.3. No points give the origin.
matVector3 phyBoundingVolume::ComputeCentre(int count, const void* points, int stride)
{
    if (count <= 0)
        return matVector3::Zero;
    matVector3 lo = PointAt(points, stride, 0), hi = lo;
    for (int i = 1; i < count; ++i) {
        const matVector3 p = PointAt(points, stride, i);
        // fmin and fmax return the other operand when one is NaN, so a stray NaN coordinate does
        // not spread into the limits while that axis has a real value.
        lo.Set(std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z));
        hi.Set(std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z));
    }
    return (lo + hi) * 0.5f;
}

// Compares squared distances and takes one root at the end. Points (3, 4, 0) and (1, 0, 0) about
// the origin give 25 and 1, so the result is 5; no points give 0.
float phyBoundingVolume::ComputeRadius(int count, const void* points, int stride, const matVector3& centre)
{
    float best = 0.0f;
    for (int i = 0; i < count; ++i)
        best = std::fmax(best, (PointAt(points, stride, i) - centre).MagnitudeSquared());
    return std::sqrt(best);
}

// --- sphere

void phyBVSphere::Clear()
{
    m_centre = matVector3::Zero;
    m_radius = 0.0f;
    m_boundingRadius = 0.0f;
}

// By the triangle inequality no point of the sphere is farther from the local origin than the
// centre's distance plus the radius: centre (3, 4, 0) with radius 2 gives 5 + 2 = 7.
void phyBVSphere::Set(const matVector3& centre, float radius)
{
    m_centre = centre;
    m_radius = radius;
    m_boundingRadius = centre.Magnitude() + radius;
}

int phyBVSphere::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTagBVSP, 1);
    const int base = phyBoundingVolume::Serialize(writer);
    // The chunk opened above is closed before leaving so that begin and end calls stay paired, and
    // the caller gets the base's error.
    if (base < 0) {
        writer.EndChunk();
        return base;
    }
    WriteVector(writer, m_centre);
    writer.WriteFloat(&m_radius);
    return writer.EndChunk();
}

int phyBVSphere::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    const int begun = BeginKind(reader, scope, kTagBVSP, "phyBVSphere", *this);
    if (begun != 1)
        return begun;
    if (scope.GetVersion() != 1)
        return BadKindVersion("phyBVSphere");
    // Neither read is checked on its own; the reader's failure state, asked once below, covers
    // both. After a failure the fields may be partly overwritten.
    ReadVector(reader, m_centre);
    reader.ReadFloat(&m_radius);
    return reader.HasFailed() ? -1 : 0;
}

// --- box

void phyBVBox::Clear()
{
    m_centre = matVector3::Zero;
    m_halfExtents = matVector3::Zero;
    m_boundingRadius = 0.0f;
}

void phyBVBox::Set(const matVector3& centre, const matVector3& halfExtents)
{
    m_centre = centre;
    m_halfExtents = halfExtents;
    // The half extents' length is the distance from the centre to a corner. Half extents (2, 3, 6)
    // reach 7, and a centre 3 away from the origin makes the radius 10. This is an upper bound,
    // exact only when a corner lies straight out beyond the centre.
    m_boundingRadius = halfExtents.Magnitude() + centre.Magnitude();
}

// The writer's state is the result, a failed write included.
int phyBVBox::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTagBVBX, 1);
    const int base = phyBoundingVolume::Serialize(writer);
    if (base < 0) {
        writer.EndChunk();
        return base;
    }
    WriteVector(writer, m_centre);
    WriteVector(writer, m_halfExtents);
    return writer.EndChunk();
}

int phyBVBox::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    const int begun = BeginKind(reader, scope, kTagBVBX, "phyBVBox", *this);
    if (begun != 1)
        return begun;
    if (scope.GetVersion() != 1)
        return BadKindVersion("phyBVBox");
    ReadVector(reader, m_centre);
    ReadVector(reader, m_halfExtents);
    // A failure comes back as the reader's own error state, where the sphere returns plain -1.
    return reader.HasFailed() ? reader.GetErrorState() : 0;
}

// --- capsule

void phyBVCapsule::Clear()
{
    m_centre = matVector3::Zero;
    m_halfAxis = matVector3::Zero;
    m_radius = 0.0f;
    m_extent = 0.0f;
    m_boundingRadius = 0.0f;
}

// Ends (0, 4, 0) and (0, 0, 0) with radius 1 give centre (0, 2, 0), half axis (0, 2, 0), extent 2
// + 1 = 3 and bounding radius 3 + 2 = 5, which is the tip of the upper cap.
void phyBVCapsule::Set(const matVector3& endA, const matVector3& endB, float radius)
{
    m_centre = (endA + endB) * 0.5f;
    m_halfAxis = (endA - endB) * 0.5f;
    m_halfAxis.y = std::fabs(m_halfAxis.y);
    m_radius = radius;
    m_extent = m_halfAxis.Magnitude() + radius;
    m_boundingRadius = m_extent + m_centre.Magnitude();
}

int phyBVCapsule::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTagBVCP, 1);
    const int base = phyBoundingVolume::Serialize(writer);
    if (base < 0) {
        writer.EndChunk();
        return base;
    }
    WriteVector(writer, m_centre);
    WriteVector(writer, m_halfAxis);
    writer.WriteFloat(&m_radius);
    return writer.EndChunk();
}

int phyBVCapsule::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    const int begun = BeginKind(reader, scope, kTagBVCP, "phyBVCapsule", *this);
    if (begun != 1)
        return begun;
    if (scope.GetVersion() != 1)
        return BadKindVersion("phyBVCapsule");
    ReadVector(reader, m_centre);
    ReadVector(reader, m_halfAxis);
    reader.ReadFloat(&m_radius);
    m_halfAxis.y = std::fabs(m_halfAxis.y);
    // The extent is not in the chunk, so it is derived here as in Set, after both values it
    // depends on are read. The bounding radius came with the nested base.
    m_extent = m_halfAxis.Magnitude() + m_radius;
    return reader.HasFailed() ? reader.GetErrorState() : 0;
}

// --- upright cylinder

void phyBVAlignedCylinder::Clear()
{
    m_base = matVector3::Zero;
    m_height = 0.0f;
    m_radius = 0.0f;
    m_boundingRadius = 0.0f;
}

void phyBVAlignedCylinder::Set(const matVector3& base, float height, float radius)
{
    m_base = base;
    m_height = height;
    m_radius = radius;
    m_boundingRadius = base.Magnitude() + std::sqrt(height * height * 0.25f + radius * radius);
}

int phyBVAlignedCylinder::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTagBVAC, 1);
    const int base = phyBoundingVolume::Serialize(writer);
    if (base < 0) {
        writer.EndChunk();
        return base;
    }
    WriteVector(writer, m_base);
    // Height goes before radius. Both are plain floats, so swapping them on one side only would
    // load without any error.
    writer.WriteFloat(&m_height);
    writer.WriteFloat(&m_radius);
    return writer.EndChunk();
}

int phyBVAlignedCylinder::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    const int begun = BeginKind(reader, scope, kTagBVAC, "phyBVAlignedCylinder", *this);
    if (begun != 1)
        return begun;
    if (scope.GetVersion() != 1)
        return BadKindVersion("phyBVAlignedCylinder");
    ReadVector(reader, m_base);
    reader.ReadFloat(&m_height);
    reader.ReadFloat(&m_radius);
    return reader.HasFailed() ? reader.GetErrorState() : 0;
}

// --- surfaces

phyBVSurfaceGeometry::phyBVSurfaceGeometry(const phyBVSurfaceGeometry& other)
    : phyBoundingVolume(other),
      m_worldValid(false),
      m_vertices(other.m_vertices),
      m_indices(other.m_indices),
      m_noWalk(other.m_noWalk)
{
}

// Leaves the transform and the no-walk flag as they are. The vectors keep their storage for
// refilling; ReleaseGeometry is the one that gives memory back.
void phyBVSurfaceGeometry::Clear()
{
    m_worldValid = false;
    m_vertices.clear();
    m_indices.clear();
    m_world.clear();
    m_boundingRadius = 0.0f;
}

void phyBVSurfaceGeometry::SetGeometry(int vertexCount, int indexCount, const void* vertices, int vertexStride,
                                       const uint16_t* indices)
{
    // The virtual call also empties what a derived kind adds, such as the height lists of
    // phyBVSurface, so nothing worked out from the old geometry outlives it.
    Clear();
    if (vertexCount < 0)
        vertexCount = 0;
    // Only whole triangles are kept: 7 indices make 2 triangles, so 6 are copied and the last is
    // dropped. A negative count becomes zero.
    const int triangles = indexCount > 0 ? indexCount / 3 : 0;
    m_vertices.resize(size_t(vertexCount));
    for (int i = 0; i < vertexCount; ++i)
        m_vertices[size_t(i)] = PointAt(vertices, vertexStride, i);
    m_indices.assign(indices, indices + size_t(triangles) * 3);
    // Measured over the copies, which are tightly packed, so the stride is the vector's own size
    // and not the caller's.
    m_boundingRadius = ComputeRadius(vertexCount, m_vertices.data(), sizeof(matVector3), matVector3::Zero);
}

void phyBVSurfaceGeometry::TransformVertices(matTransform& transform)
{
    // A stale matrix is rebuilt inside the caller's transform, which is why the parameter is not
    // const; the copy below is taken after that.
    const matMatrix4x4& matrix = transform.GetMatrix();
    m_transform = transform;
    m_world.clear();
    m_world.reserve(m_vertices.size());
    for (const matVector3& v : m_vertices)
        m_world.push_back(matVector3::TransformCoord(v, matrix));
    // Runs once the world copy is complete, since phyBVSurface builds its height lists from it.
    // The valid flag is raised only after that.
    OnTransformed();
    m_worldValid = true;
}

// Swapping with an empty temporary frees the storage, which clear() would keep. The bounding
// radius stays, but afterwards Serialize writes zero counts and TransformVertices gives an empty
// world copy, so both belong before this call.
void phyBVSurfaceGeometry::ReleaseGeometry()
{
    std::vector<matVector3>().swap(m_vertices);
    std::vector<uint16_t>().swap(m_indices);
    std::vector<matVector3>().swap(m_world);
    m_worldValid = false;
}

int phyBVSurfaceGeometry::Serialize(stoChunkWriter& writer)
{
    // Version 2 ends with the no-walk flag. Unserialize still takes version 1, which stops after
    // the indices, and version 0, which holds the nested base alone.
    writer.BeginChunk(kTagBVWS, 2);
    const int base = phyBoundingVolume::Serialize(writer);
    if (base < 0) {
        writer.EndChunk();
        return base;
    }
    const uint32_t triangles = GetTriangleCount();
    const uint32_t vertices = GetVertexCount();
    writer.WriteUint32(&triangles);
    writer.WriteUint32(&vertices);
    writer.WriteFloatArray(int(vertices * 3), reinterpret_cast<const float*>(m_vertices.data()));
    writer.WriteUint16Array(int(triangles * 3), m_indices.data());
    writer.WriteBool(&m_noWalk);
    return writer.EndChunk();
}

int phyBVSurfaceGeometry::Unserialize(stoChunkReader& reader)
{
    // Has to come before BeginKind, because Clear zeroes the bounding radius that BeginKind then
    // loads. A load that fails later does not bring the earlier geometry back.
    Clear();
    stoChunkReaderScope scope(reader);
    const int begun = BeginKind(reader, scope, kTagBVWS, ClassName(), *this);
    if (begun != 1)
        return begun;
    const uint32_t version = scope.GetVersion();
    if (version == 0)
        return reader.HasFailed() ? -1 : 0;
    uint32_t triangles = 0, vertices = 0;
    if (reader.ReadUint32(&triangles) < 0 || reader.ReadUint32(&vertices) < 0)
        return -1;
    // Arrays larger than what is left of the data cannot be real: refused
    // before anything is allocated. A text value takes at least two bytes.
    const int64_t left = reader.GetBytesLeft();
    const int64_t perFloat = reader.GetMode() == stoChunkText ? 2 : 4;
    const int64_t perIndex = 2;
    // In binary, 4 vertices and 2 triangles need 4 * 3 * 4 + 2 * 3 * 2 = 60 bytes; in text, at
    // least 36. The sum is made in 64 bits because large 32-bit counts would wrap to a small
    // number.
    if (int64_t(vertices) * 3 * perFloat + int64_t(triangles) * 3 * perIndex > left) {
        COR_REPORT(ClassName(), corLevelError, "Surface counts exceed the chunk unserializing %s", ClassName());
        return -1;
    }
    // Read into locals, so the members receive only arrays that were read in full and whose
    // indices were checked.
    std::vector<matVector3> points(vertices);
    std::vector<uint16_t> indices(size_t(triangles) * 3);
    if (reader.ReadFloatArray(int(vertices * 3), reinterpret_cast<float*>(points.data())) < 0 ||
        reader.ReadUint16Array(int(triangles * 3), indices.data()) < 0)
        return -1;
    for (uint16_t index : indices) {
        // With 3 vertices, indices 0 to 2 pass and 3 is refused.
        if (index >= vertices) {
            COR_REPORT(ClassName(), corLevelError, "Triangle index %u out of range unserializing %s",
                       unsigned(index), ClassName());
            return -1;
        }
    }
    m_vertices.swap(points);
    m_indices.swap(indices);
    if (version > 2)
        return BadKindVersion(ClassName());
    // Version 1 data leaves the flag at whatever the object held before, as Clear does not reset
    // it.
    if (version == 2)
        reader.ReadBool(&m_noWalk);
    return reader.HasFailed() ? -1 : 0;
}

void phyBVSurface::Clear()
{
    phyBVSurfaceGeometry::Clear();
    m_minY.clear();
    m_maxY.clear();
}

void phyBVSurface::OnTransformed()
{
    m_minY.clear();
    m_maxY.clear();
    // Entry t of both lists belongs to world vertices 3t to 3t + 2; the index array is not
    // consulted. 7 vertices give 2 entries, and the last vertex is left out.
    const size_t triangles = m_world.size() / 3;
    m_minY.reserve(triangles);
    m_maxY.reserve(triangles);
    for (size_t t = 0; t < triangles; ++t) {
        const float a = m_world[3 * t].y, b = m_world[3 * t + 1].y, c = m_world[3 * t + 2].y;
        m_minY.push_back(std::fmin(a, std::fmin(b, c)));
        m_maxY.push_back(std::fmax(a, std::fmax(b, c)));
    }
}

phyBVWalkableSurface& phyBVWalkableSurface::operator=(const phyBVWalkableSurface& other)
{
    // Without this test, assigning a surface to itself would clear the source before it is copied.
    if (this != &other) {
        // Clear zeroes the radius, so it is carried across the call. The world copy is emptied as
        // well, and TransformVertices has to run again before it is used.
        const float radius = m_boundingRadius;
        phyBVSurfaceGeometry::Clear();
        m_boundingRadius = radius;
        m_vertices = other.m_vertices;
        m_indices = other.m_indices;
    }
    return *this;
}

// --- factory

phyBoundingVolume* phyBoundingVolumeFactory::CreateFromTag(uint32_t tag)
{
    // The nothrow form turns a failed allocation into null instead of an exception, so callers
    // have one thing to test.
    switch (tag) {
    case kTagBVSP: return new (std::nothrow) phyBVSphere;
    case kTagBVBX: return new (std::nothrow) phyBVBox;
    case kTagBVCP: return new (std::nothrow) phyBVCapsule;
    case kTagBVSF: return new (std::nothrow) phyBVSurface;
    case kTagBVWS: return new (std::nothrow) phyBVWalkableSurface;
    case kTagBVAC: return new (std::nothrow) phyBVAlignedCylinder;
    default: break;
    }
    COR_REPORT("phyBoundingVolumeFactory", corLevelError, "Invalid tag [ %s ] for phyBoundingVolume",
               FourCCToString(tag).c_str());
    return nullptr;
}

// Takes the numbers that GetType returns, where CreateFromTag takes chunk tags.
phyBoundingVolume* phyBoundingVolumeFactory::CreateFromType(int type)
{
    switch (type) {
    case phyBVTypes::Sphere: return new (std::nothrow) phyBVSphere;
    case phyBVTypes::Box: return new (std::nothrow) phyBVBox;
    case phyBVTypes::Capsule: return new (std::nothrow) phyBVCapsule;
    case phyBVTypes::Surface: return new (std::nothrow) phyBVSurface;
    case phyBVTypes::WalkableSurface: return new (std::nothrow) phyBVWalkableSurface;
    case phyBVTypes::AlignedCylinder: return new (std::nothrow) phyBVAlignedCylinder;
    default: break;
    }
    COR_REPORT("phyBoundingVolumeFactory", corLevelError, "Invalid type [ %c ] for phyBoundingVolume", type);
    return nullptr;
}
