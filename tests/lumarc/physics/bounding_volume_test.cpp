/*
 * Checks the bounding volume kinds: their setters, their chunk formats, the factory that creates
 * them and the world-space copy that surfaces keep. Round trips go from a setter through Serialize
 * to bytes, then through the tag factory, which picks the class that reads them back. Old versions
 * and malformed input are written chunk by chunk, since each volume's chunk starts with a nested
 * base chunk that holds the bounding radius. PhysicsReports collects the error messages raised
 * while it is in scope, so tests compare both the return code and the exact text.
 */
#include "lumarc/physics/phyBoundingVolume.h"
#include "physics_test_support.h"

#include <cmath>
#include <memory>

namespace {

// A triangle fan of four vertices, two triangles, stored as indices.
const float kQuad[4][3] = {{0.5f, 0.0f, 0.0f}, {-1.25f, 0.0f, 2.0f}, {0.0f, 3.0f, -0.75f}, {4.0f, 1.5f, 0.25f}};
// Both triangles share the edge from vertex 0 to vertex 2, so vertices are reused and the index
// list cannot be mistaken for a plain count.
const uint16_t kQuadIndices[6] = {0, 1, 2, 0, 2, 3};

// Peeking leaves the chunk unopened, so the created object can still begin it and check the tag
// itself. The returned pointer owns the object. A tag the factory does not know gives -99, which
// keeps that case apart from the -1 of a failed read.
std::unique_ptr<phyBoundingVolume> ReadThroughFactory(const std::string& bytes, int& result)
{
    std::unique_ptr<phyBoundingVolume> out;
    result = ReadChunks(bytes, [&](stoChunkReader& r) {
        out.reset(phyBoundingVolumeFactory::CreateFromTag(r.PeekChunkTag()));
        return out ? out->Unserialize(r) : -99;
    });
    return out;
}

void ExpectSameSurface(const phyBVSurfaceGeometry& a, const phyBVSurfaceGeometry& b)
{
    // The assertion leaves this helper on a mismatch, so the loop cannot index past the shorter
    // vertex array; the calling test carries on.
    ASSERT_EQ(a.GetVertexCount(), b.GetVertexCount());
    for (uint32_t i = 0; i < a.GetVertexCount(); ++i)
        EXPECT_SAME_VECTOR(a.GetVertices()[i], b.GetVertices()[i]);
    EXPECT_EQ(a.GetIndices(), b.GetIndices());
    EXPECT_EQ(a.GetNoWalk(), b.GetNoWalk());
    // The world copy depends on a transform and is not part of the chunk, so a surface that was
    // just read has none.
    EXPECT_FALSE(b.IsWorldValid());
}

struct KindCase {
    const char* name;
    // Returns a new object that the caller must own.
    std::function<phyBoundingVolume*()> make;
    int typeRead;  // a plain surface comes back walkable
    // Receives the source first and the read object second, and casts both to the concrete class
    // without a check. It therefore relies on the factory having picked the right class.
    std::function<void(const phyBoundingVolume&, const phyBoundingVolume&)> same;
};

}  // namespace

TEST(BoundingVolume, EveryKindRoundTripsThroughTheTagFactoryInBothModes)
{
    const KindCase cases[] = {
        {"sphere",
         [] {
             auto* v = new phyBVSphere;
             v->Set({0.5f, -2.0f, 1.25f}, 0.75f);
             return v;
         },
         phyBVTypes::Sphere,
         [](const phyBoundingVolume& a, const phyBoundingVolume& b) {
             auto& x = static_cast<const phyBVSphere&>(a);
             auto& y = static_cast<const phyBVSphere&>(b);
             EXPECT_SAME_VECTOR(x.GetCentre(), y.GetCentre());
             EXPECT_SAME_FLOAT(x.GetSphereRadius(), y.GetSphereRadius());
         }},
        {"box",
         [] {
             auto* v = new phyBVBox;
             v->Set({-1.5f, 0.25f, 8.0f}, {2.0f, 0.5f, 1.0f});
             return v;
         },
         phyBVTypes::Box,
         [](const phyBoundingVolume& a, const phyBoundingVolume& b) {
             auto& x = static_cast<const phyBVBox&>(a);
             auto& y = static_cast<const phyBVBox&>(b);
             EXPECT_SAME_VECTOR(x.GetCentre(), y.GetCentre());
             EXPECT_SAME_VECTOR(x.GetHalfExtents(), y.GetHalfExtents());
         }},
        {"capsule",
         [] {
             auto* v = new phyBVCapsule;
             // The midpoint of the ends is (2, 1, 1) and half their distance is sqrt(4 + 4 + 1) =
             // 3, which gives the extent of 3.5 with the radius added.
             v->Set({0.0f, -1.0f, 0.0f}, {4.0f, 3.0f, 2.0f}, 0.5f);
             return v;
         },
         phyBVTypes::Capsule,
         [](const phyBoundingVolume& a, const phyBoundingVolume& b) {
             auto& x = static_cast<const phyBVCapsule&>(a);
             auto& y = static_cast<const phyBVCapsule&>(b);
             EXPECT_SAME_VECTOR(x.GetCentre(), y.GetCentre());
             EXPECT_SAME_VECTOR(x.GetHalfAxis(), y.GetHalfAxis());
             EXPECT_SAME_FLOAT(x.GetCapsuleRadius(), y.GetCapsuleRadius());
             EXPECT_FLOAT_EQ(y.GetExtent(), 3.5f);  // |(-2, 2, -1)| + 0.5
         }},
        {"surface",
         [] {
             auto* v = new phyBVSurface;
             // The arguments are the vertex count, the index count, the vertices, their stride in
             // bytes and the indices.
             v->SetGeometry(4, 6, kQuad, sizeof kQuad[0], kQuadIndices);
             // Set away from the default false, so a flag lost on the way would show in the
             // comparison.
             v->SetNoWalk(true);
             return v;
         },
         phyBVTypes::WalkableSurface,
         [](const phyBoundingVolume& a, const phyBoundingVolume& b) {
             ExpectSameSurface(static_cast<const phyBVSurfaceGeometry&>(a),
                               static_cast<const phyBVSurfaceGeometry&>(b));
         }},
        {"walkable surface",
         [] {
             auto* v = new phyBVWalkableSurface;
             v->SetGeometry(4, 6, kQuad, sizeof kQuad[0], kQuadIndices);
             return v;
         },
         phyBVTypes::WalkableSurface,
         [](const phyBoundingVolume& a, const phyBoundingVolume& b) {
             ExpectSameSurface(static_cast<const phyBVSurfaceGeometry&>(a),
                               static_cast<const phyBVSurfaceGeometry&>(b));
         }},
        {"cylinder",
         [] {
             auto* v = new phyBVAlignedCylinder;
             v->Set({1.0f, -0.5f, 2.0f}, 8.0f, 3.0f);
             return v;
         },
         phyBVTypes::AlignedCylinder,
         [](const phyBoundingVolume& a, const phyBoundingVolume& b) {
             auto& x = static_cast<const phyBVAlignedCylinder&>(a);
             auto& y = static_cast<const phyBVAlignedCylinder&>(b);
             EXPECT_SAME_VECTOR(x.GetBase(), y.GetBase());
             EXPECT_SAME_FLOAT(x.GetHeight(), y.GetHeight());
             EXPECT_SAME_FLOAT(x.GetCylinderRadius(), y.GetCylinderRadius());
         }},
    };
    // Declared outside the loops, so the check at the end covers all twelve round trips.
    PhysicsReports reports;
    for (const KindCase& c : cases) {
        for (int mode : {stoChunkBinary, stoChunkText}) {
            SCOPED_TRACE(std::string(c.name) + " " + ModeName(mode));
            std::unique_ptr<phyBoundingVolume> source(c.make());
            const std::string bytes = WriteChunks(mode, [&](stoChunkWriter& w) { EXPECT_EQ(source->Serialize(w), 0); });
            int result = 0;
            std::unique_ptr<phyBoundingVolume> read = ReadThroughFactory(bytes, result);
            // Stops the test on null, as the lines below dereference the object.
            ASSERT_TRUE(read);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(read->GetType(), c.typeRead);
            EXPECT_SAME_FLOAT(read->GetRadius(), source->GetRadius());
            c.same(*source, *read);
        }
    }
    EXPECT_TRUE(reports.messages.empty());
}

// The bounding radius is measured from the local origin, not from the volume's own centre, so
// every offset adds to it.
TEST(BoundingVolume, SetUpRadii)
{
    phyBVSphere sphere;
    sphere.Set({3.0f, 4.0f, 0.0f}, 1.0f);
    // The centre is 5 from the origin and the sphere adds 1.
    EXPECT_FLOAT_EQ(sphere.GetRadius(), 6.0f);
    phyBVBox box;
    box.Set({0.0f, 0.0f, 5.0f}, {1.0f, 2.0f, 2.0f});
    // The half extents (1, 2, 2) have length 3, added to a centre distance of 5.
    EXPECT_FLOAT_EQ(box.GetRadius(), 8.0f);
    phyBVCapsule capsule;
    // Ends (0,-3,4) and (0,3,-4): centre 0, half axis (0,3,4) after the sign rule.
    capsule.Set({0.0f, -3.0f, 4.0f}, {0.0f, 3.0f, -4.0f}, 1.0f);
    EXPECT_EQ(capsule.GetHalfAxis(), matVector3(0.0f, 3.0f, 4.0f));
    EXPECT_FLOAT_EQ(capsule.GetExtent(), 6.0f);
    // With the centre at the origin, the extent of 5 + 1 is also the bounding radius.
    EXPECT_FLOAT_EQ(capsule.GetRadius(), 6.0f);
    phyBVAlignedCylinder cylinder;
    cylinder.Set({0.0f, 0.0f, 2.0f}, 8.0f, 3.0f);
    EXPECT_FLOAT_EQ(cylinder.GetRadius(), 7.0f);  // 2 + sqrt(16 + 9)
    phyBVSurface surface;
    surface.SetGeometry(4, 6, kQuad, sizeof kQuad[0], kQuadIndices);
    // The vertex (4, 1.5, 0.25) is the farthest from the origin, and its squared coordinates are
    // the three terms.
    EXPECT_FLOAT_EQ(surface.GetRadius(), std::sqrt(16.0f + 2.25f + 0.0625f));
}

TEST(BoundingVolume, CapsuleReadMakesTheHalfAxisYNonNegative)
{
    for (int mode : {stoChunkBinary, stoChunkText}) {
        const std::string bytes = WriteChunks(mode, [](stoChunkWriter& w) {
            // The base radius of 9.5 deliberately disagrees with the geometry, so the last check
            // can tell a stored radius from a recomputed one. The axis has squared length 4 + 9 +
            // 36 = 49, hence the 7 in the extent.
            const float radius = 9.5f, centre[3] = {1, 2, 3}, axis[3] = {2.0f, -3.0f, 6.0f}, r = 1.0f;
            w.BeginChunk(phyTag("BVCP"), 1);
            w.BeginChunk(phyTag("BVOL"), 1);
            w.WriteFloat(&radius);
            w.EndChunk();
            w.WriteFloatArray(3, centre);
            w.WriteFloatArray(3, axis);
            w.WriteFloat(&r);
            w.EndChunk();
        });
        phyBVCapsule capsule;
        EXPECT_EQ(ReadChunks(bytes, [&](stoChunkReader& r) { return capsule.Unserialize(r); }), 0);
        EXPECT_EQ(capsule.GetHalfAxis(), matVector3(2.0f, 3.0f, 6.0f)) << ModeName(mode);
        EXPECT_FLOAT_EQ(capsule.GetExtent(), 8.0f);   // 7 + 1
        EXPECT_FLOAT_EQ(capsule.GetRadius(), 9.5f);   // as stored, not recomputed
    }
}

namespace {
// Builds a surface chunk whose body is always one triangle on three vertices, while the counts and
// the last index can be set to contradict it. Version 0 ends after the base chunk.
std::string SurfaceChunk(int mode, uint32_t version, bool noWalk, uint32_t triangles = 1, uint32_t vertices = 3,
                         uint16_t lastIndex = 2)
{
    return WriteChunks(mode, [&](stoChunkWriter& w) {
        const float radius = 2.0f;
        const float points[9] = {0, 0, 0, 1, 0, 0, 0, 0, 1};
        const uint16_t indices[3] = {0, 1, lastIndex};
        w.BeginChunk(phyTag("BVWS"), version);
        w.BeginChunk(phyTag("BVOL"), 1);
        w.WriteFloat(&radius);
        w.EndChunk();
        if (version >= 1) {
            // The order matters: the triangle count comes before the vertex count, and the
            // vertices come before the indices.
            w.WriteUint32(&triangles);
            w.WriteUint32(&vertices);
            w.WriteFloatArray(9, points);
            w.WriteUint16Array(3, indices);
            // Written for version 1 too, although that version has no such field; the version 1
            // case passes true and expects the reader to leave the flag false.
            w.WriteBool(&noWalk);
        }
        w.EndChunk();
    });
}
}  // namespace

TEST(BoundingVolume, WalkableSurfaceVersions)
{
    struct Case {
        uint32_t version;
        int result;
        // Version 3 returns -1 but still expects three vertices, because the surface state is
        // compared after a refusal as well.
        uint32_t vertices;
        bool noWalk;
        const char* message;
    } cases[] = {
        {0, 0, 0, false, nullptr},
        {1, 0, 3, false, nullptr},  // no flag in version 1
        {2, 0, 3, true, nullptr},
        {3, -1, 3, false, "Invalid chunk version unserializing phyBVWalkableSurface"},
    };
    for (int mode : {stoChunkBinary, stoChunkText}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(ModeName(mode)) + " version " + std::to_string(c.version));
            // Created anew for each case, so messages from an earlier version cannot leak into
            // this comparison.
            PhysicsReports reports;
            phyBVWalkableSurface surface;
            const std::string bytes = SurfaceChunk(mode, c.version, true);
            EXPECT_EQ(ReadChunks(bytes, [&](stoChunkReader& r) { return surface.Unserialize(r); }), c.result);
            EXPECT_EQ(surface.GetVertexCount(), c.vertices);
            // Works for both outcomes of the table: 0 vertices give 0 triangles, and 3 vertices
            // give 1.
            EXPECT_EQ(surface.GetTriangleCount(), c.vertices / 3);
            EXPECT_EQ(surface.GetNoWalk(), c.noWalk);
            EXPECT_FLOAT_EQ(surface.GetRadius(), 2.0f);
            if (c.message)
                EXPECT_EQ(reports.messages, std::vector<std::string>{c.message});
            else
                EXPECT_TRUE(reports.messages.empty());
        }
    }
}

TEST(BoundingVolume, MalformedChunksAreRefusedWithTheirReports)
{
    // Writes an outer chunk of version 1 with a nested base chunk and four floats behind it. The
    // caller picks the outer tag and the base's tag and version, so one of them can be wrong while
    // the rest stays well formed.
    auto kindChunk = [](uint32_t tag, uint32_t baseTag, uint32_t baseVersion) {
        return WriteChunks(stoChunkBinary, [=](stoChunkWriter& w) {
            const float f[4] = {1, 2, 3, 4};
            w.BeginChunk(tag, 1);
            w.BeginChunk(baseTag, baseVersion);
            w.WriteFloat(f);
            w.EndChunk();
            w.WriteFloatArray(4, f);
            w.EndChunk();
        });
    };
    // The type picks the class that reads the bytes, independently of their tag. For the counts
    // case, 0x40000000 vertices of 12 bytes are 3 * 2^32 bytes, which a 32-bit product would wrap
    // to 0, so the size check must not be done that way. The index case has a plain surface read
    // the walkable surface's tag, and the message names the reading class.
    struct Case {
        const char* name;
        std::string bytes;
        int type;
        const char* message;
    } cases[] = {
        {"box chunk read as a sphere", kindChunk(phyTag("BVBX"), phyTag("BVOL"), 1), phyBVTypes::Sphere,
         "Invalid TAG unserializing phyBVSphere"},
        {"base of version 2", kindChunk(phyTag("BVSP"), phyTag("BVOL"), 2), phyBVTypes::Sphere,
         "Invalid chunk version unserializing phyBoundingVolume"},
        {"base of another tag", kindChunk(phyTag("BVAC"), phyTag("BVSP"), 1), phyBVTypes::AlignedCylinder,
         "Invalid TAG unserializing phyBoundingVolume"},
        {"counts beyond the chunk", SurfaceChunk(stoChunkBinary, 2, false, 0x40000000u, 0x40000000u),
         phyBVTypes::WalkableSurface, "Surface counts exceed the chunk unserializing phyBVWalkableSurface"},
        {"index past the vertices", SurfaceChunk(stoChunkBinary, 2, false, 1, 3, 3), phyBVTypes::Surface,
         "Triangle index 3 out of range unserializing phyBVSurface"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhysicsReports reports;
        std::unique_ptr<phyBoundingVolume> v(phyBoundingVolumeFactory::CreateFromType(c.type));
        EXPECT_EQ(ReadChunks(c.bytes, [&](stoChunkReader& r) { return v->Unserialize(r); }), -1);
        // Exactly one message is expected, so when the base chunk is refused the derived class
        // passes the failure on without a report of its own.
        EXPECT_EQ(reports.messages, std::vector<std::string>{c.message});
        // A refused surface must end up empty even when the fault is found late. A bad index only
        // shows up after the vertices, which come first in the chunk.
        if (c.type >= phyBVTypes::Surface && c.type <= phyBVTypes::WalkableSurface) {
            EXPECT_EQ(static_cast<phyBVSurfaceGeometry&>(*v).GetVertexCount(), 0u);
        }
    }
}

TEST(BoundingVolume, FactoryKindsAndErrors)
{
    // The numbers are spelled out instead of using the phyBVTypes names, so renumbering the types
    // breaks this test.
    const struct {
        const char* tag;
        int type;
    } tags[] = {{"BVSP", 1}, {"BVBX", 2}, {"BVCP", 3}, {"BVSF", 4}, {"BVWS", 5}, {"BVAC", 6}};
    for (const auto& t : tags) {
        // The tag is a pointer here, so its characters are listed with a closing 0 to give phyTag
        // the same five elements as a literal.
        std::unique_ptr<phyBoundingVolume> byTag(phyBoundingVolumeFactory::CreateFromTag(phyTag(
            {t.tag[0], t.tag[1], t.tag[2], t.tag[3], 0})));
        std::unique_ptr<phyBoundingVolume> byType(phyBoundingVolumeFactory::CreateFromType(t.type));
        ASSERT_TRUE(byTag && byType) << t.tag;
        EXPECT_EQ(byTag->GetType(), t.type);
        EXPECT_EQ(byType->GetType(), t.type);
        EXPECT_EQ(byTag->GetRadius(), 0.0f);
    }
    PhysicsReports reports;
    // The base chunk's tag names no concrete kind, so it is refused like an unknown one.
    EXPECT_EQ(phyBoundingVolumeFactory::CreateFromTag(phyTag("BVOL")), nullptr);
    // One past the last kind. The message prints the value as a character, and 7 is the bell
    // character, written \a in the expected text.
    EXPECT_EQ(phyBoundingVolumeFactory::CreateFromType(7), nullptr);
    EXPECT_EQ(phyBoundingVolumeFactory::CreateFromType('A'), nullptr);  // the value printed as a character
    EXPECT_EQ(reports.messages, (std::vector<std::string>{"Invalid tag [ BVOL ] for phyBoundingVolume",
                                                          "Invalid type [ \a ] for phyBoundingVolume",
                                                          "Invalid type [ A ] for phyBoundingVolume"}));
    EXPECT_EQ(reports.files, (std::vector<std::string>(3, "phyBoundingVolumeFactory")));
    EXPECT_EQ(reports.levels, (std::vector<int>(3, corLevelError)));
}

// The volumes come straight from the factory with no shape set, so even an empty surface has to
// notice that its output did not fit.
TEST(BoundingVolume, FailedWritesAreReportedByEveryKind)
{
    for (int type = phyBVTypes::Sphere; type <= phyBVTypes::AlignedCylinder; ++type) {
        std::unique_ptr<phyBoundingVolume> v(phyBoundingVolumeFactory::CreateFromType(type));
        // Room for the file header and a chunk header only.
        uint8_t room[40];
        stoFileMemory file(room, int(sizeof room), true);
        stoChunkWriter writer(&file, stoChunkBinary);
        // Any negative result counts as failure here; the exact code is not fixed.
        EXPECT_LT(v->Serialize(writer), 0) << "type " << type;
    }
}

TEST(BoundingVolume, SurfaceWorldCopyAndAssignment)
{
    // Five vertices but only one indexed triangle, so vertex count and index count cannot be
    // confused.
    const float five[5][3] = {{0, 1, 0}, {1, 4, 0}, {0, -2, 1}, {7, 7, 7}, {8, 8, 8}};
    const uint16_t indices[3] = {0, 1, 2};
    phyBVSurface surface;
    surface.SetGeometry(5, 3, five, sizeof five[0], indices);
    matTransform t;
    t.SetPosition({0.0f, 10.0f, 0.0f});
    // Only the world copy moves. All five vertices are transformed, including the two that no
    // index uses.
    surface.TransformVertices(t);
    EXPECT_TRUE(surface.IsWorldValid());
    ASSERT_EQ(surface.GetWorldVertices().size(), 5u);
    EXPECT_EQ(surface.GetWorldVertices()[4], matVector3(8.0f, 18.0f, 8.0f));
    // Only whole triples of the world copy make triangles.
    EXPECT_EQ(surface.GetMinHeights(), std::vector<float>{8.0f});
    // The first three heights 1, 4 and -2 become 11, 14 and 8 after the move by 10, giving 8 and
    // 14. The last two vertices, at 17 and 18, form no full triple and add no entry.
    EXPECT_EQ(surface.GetMaxHeights(), std::vector<float>{14.0f});

    phyBVWalkableSurface source, target;
    source.SetGeometry(5, 3, five, sizeof five[0], indices);
    // Assignment takes over vertices and indices but not the flag or the radius. Setting the flag
    // first makes that visible, as the source still has the default false.
    target.SetNoWalk(true);
    target = source;
    EXPECT_EQ(target.GetVertexCount(), 5u);
    EXPECT_EQ(target.GetIndices(), source.GetIndices());
    EXPECT_TRUE(target.GetNoWalk());
    EXPECT_EQ(target.GetRadius(), 0.0f);  // the target's radius stays
    // Copy construction differs from assignment in that the radius comes along.
    const phyBVWalkableSurface copy(source);
    EXPECT_FLOAT_EQ(copy.GetRadius(), source.GetRadius());
    EXPECT_TRUE(copy.GetWorldVertices().empty());
}
