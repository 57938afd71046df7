// Shape builders: counts per builder and parameter, outward winding of every
// solid, and hand-worked positions, normals and texture coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxShapeSweepBuilders.h"
#include "lumarc/graphics/gfxSphereBuilder.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "ostrel2/core/corErrorHandler.h"

namespace {

// Declaring a local object starts the capture and leaving its scope ends it, so it must be
// declared before the call whose reports are wanted. Each report becomes one string in the form
// file:line:level:message; the function name is dropped.
class ReportCapture : public corErrorHandler {
public:
    ReportCapture() { Install(); }
    ~ReportCapture() override { Uninstall(); }
    int Handle(const char* file, int line, int level, const char*, const char* message) override
    {
        reports.push_back(std::string(file) + ":" + std::to_string(line) + ":" + std::to_string(level) + ":" +
                          message);
        // Continuing lets the reporting code run on and return, so a test can still examine the
        // builder after the report.
        return corAnswerContinue;
    }
    std::vector<std::string> reports;
};

// A copy of what a builder answers after building. The builder is gone by the time a case is
// compared, so the two data pointers are kept only as null flags instead of pointers that would
// dangle.
struct Answers {
    int faceType, indexed, vertexSize;
    uint32_t fvf;
    int vertices, indices, faces;
    bool verticesNull, indicesNull;
};

// Reads through the base class, so one function serves every builder type in the table.
Answers Ask(const gfxShapeBuilder& b)
{
    return {b.GetFaceType(), b.IsIndexed() ? 1 : 0, b.GetVertexSize(), b.GetFVF(), b.GetNumVertices(),
            b.GetNumIndices(), b.GetNumFaces(), b.GetVertices() == nullptr, b.GetIndices() == nullptr};
}

// Wraps a build step in a closure and runs nothing yet. The builder is made inside the closure, so
// each run starts from a fresh one and no row can inherit state from another; a row that tests
// rebuilding has to build twice within its own lambda.
template <class B, class F>
std::function<Answers()> Built(F build)
{
    return [build]() {
        B b;
        build(b);
        return Ask(b);
    };
}

// The level has to be set before Build, which picks the subdivision from it. The target is a least
// number of triangles: a base solid of F faces split n ways gives F x n x n. Level 2 (F = 20) with
// target 100 passes over 80 and takes 180; level 0 (F = 4) with target 40 passes over 36 and takes
// 64.
Answers Sphere(int level, int target)
{
    gfxSphereBuilder b;
    b.SetLevel(level);
    b.Build(target);
    return Ask(b);
}

// A unit square in the xz plane whose two triangles share the edge between points 1 and 2. Four
// points but six corners let a test tell whether shared corners are split.
phyBVWalkableSurface TwoTriangleSurface()
{
    const matVector3 points[4] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}};
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    phyBVWalkableSurface s;
    s.SetGeometry(4, 6, points, int(sizeof(matVector3)), indices);
    return s;
}

// One row of expected answers. There are no columns for the null flags, because the test derives
// them from the vertex and index counts.
struct CountCase {
    const char* name;
    std::function<Answers()> run;
    int faceType, indexed, vertexSize;
    uint32_t fvf;
    int vertices, indices, faces;
};

// Expected counts are worked from each shape's layout. Vertex sizes follow from the FVF: 0x152 is
// position, normal, diffuse and one texture pair, 12 + 12 + 4 + 8 = 36 bytes; 0x112 lacks the
// colour (32) and 0x12 is position and normal alone (24). Face type 4 is a triangle list, 2 a line
// list.
TEST(ShapeBuilders, CountsPerBuilderAndParameter)
{
    const matVector3 a(0, 0, 0), b(0, 2, 0);
    // The cylinder's parameter counts triangles, two to a segment, so 3 gives one segment and 1
    // gives none. The cone's and arrow's count segments: a cone has 2 triangles in each (10 gives
    // 20), an arrow 5 (36 gives 180). The selection box has 8 corners x 3 arms x 2 ends = 48
    // vertices. A closed sphere has faces / 2 + 2 vertices, as in 320 / 2 + 2 = 162. The capsule
    // lambdas hold a and b by reference, so the rows may only run inside this test.
    const CountCase cases[] = {
        {"box", Built<gfxShapeBoxBuilder>([](auto& x) { x.Build(); }), 4, 1, 36, 0x152, 24, 36, 12},
        {"box size 0", Built<gfxShapeBoxBuilder>([](auto& x) { x.SetAndBuild({1, 2, 3}, {0, 0, 0}, 1); }), 4, 1,
         36, 0x152, 24, 36, 12},
        {"box built twice", Built<gfxShapeBoxBuilder>([](auto& x) { x.Build(); x.Build(); }), 4, 1, 36, 0x152, 24,
         36, 12},
        // count below 4 is raised to 4: q = 1, 4 rings of 5.
        {"capsule 0", Built<gfxCapsuleBuilder>([&](auto& x) { x.Build(a, b, 1, 0); }), 4, 1, 32, 0x112, 20, 72, 24},
        {"capsule 3", Built<gfxCapsuleBuilder>([&](auto& x) { x.Build(a, b, 1, 3); }), 4, 1, 32, 0x112, 20, 72, 24},
        // q = 2: 6 rings of 9 vertices, 5 bands of 16 triangles.
        {"capsule 8", Built<gfxCapsuleBuilder>([&](auto& x) { x.Build(a, b, 1, 8); }), 4, 1, 32, 0x112, 54, 240, 80},
        {"capsule 100", Built<gfxCapsuleBuilder>([&](auto& x) { x.Build(a, b, 1, 100); }), 4, 1, 32, 0x112, 5252,
         30600, 10200},
        // 1000 would need 502 x 1001 vertices; the largest count that fits
        // 65,535 is 359 (q = 89: 180 x 360 = 64,800; 360 needs 182 x 361).
        {"capsule 1000 lowered", Built<gfxCapsuleBuilder>([&](auto& x) { x.Build(a, b, 1, 1000); }), 4, 1, 32,
         0x112, 64800, 385566, 128522},
        {"walkable empty", Built<gfxWalkableSurfaceBuilder>([](auto& x) { x.Build(phyBVWalkableSurface()); }), 4, 1,
         24, 0x12, 0, 0, 0},
        {"walkable shared corners", Built<gfxWalkableSurfaceBuilder>([](auto& x) { x.Build(TwoTriangleSurface()); }),
         4, 1, 24, 0x12, 6, 6, 2},
        {"selection box", Built<gfxShapeSelectionBoxBuilder>([](auto& x) { x.Build(); }), 2, 0, 24, 0x12, 48, 0,
         24},
        {"sphere 2/200", [] { return Sphere(2, 200); }, 4, 1, 36, 0x152, 162, 960, 320},
        {"sphere 2/40", [] { return Sphere(2, 40); }, 4, 1, 36, 0x152, 42, 240, 80},
        {"sphere 2/100", [] { return Sphere(2, 100); }, 4, 1, 36, 0x152, 92, 540, 180},
        {"sphere 2/0", [] { return Sphere(2, 0); }, 4, 1, 36, 0x152, 12, 60, 20},
        {"sphere 1/32", [] { return Sphere(1, 32); }, 4, 1, 36, 0x152, 18, 96, 32},
        {"sphere 1/8", [] { return Sphere(1, 8); }, 4, 1, 36, 0x152, 6, 24, 8},
        {"sphere 0/4", [] { return Sphere(0, 4); }, 4, 1, 36, 0x152, 4, 12, 4},
        {"sphere 0/40", [] { return Sphere(0, 40); }, 4, 1, 36, 0x152, 34, 192, 64},
        {"cylinder 100", Built<gfxShapeCylinderBuilder>([](auto& x) { x.Build(100); }), 4, 0, 36, 0x152, 300, 0,
         100},
        {"cylinder 0", Built<gfxShapeCylinderBuilder>([](auto& x) { x.Build(0); }), 4, 0, 36, 0x152, 0, 0, 0},
        {"cylinder 1", Built<gfxShapeCylinderBuilder>([](auto& x) { x.Build(1); }), 4, 0, 36, 0x152, 0, 0, 0},
        {"cylinder 3", Built<gfxShapeCylinderBuilder>([](auto& x) { x.Build(3); }), 4, 0, 36, 0x152, 6, 0, 2},
        {"cylinder -4", Built<gfxShapeCylinderBuilder>([](auto& x) { x.Build(-4); }), 4, 0, 36, 0x152, 0, 0, 0},
        {"cone 10", Built<gfxShapeConeBuilder>([](auto& x) { x.Build(10); }), 4, 0, 36, 0x152, 60, 0, 20},
        {"cone 0", Built<gfxShapeConeBuilder>([](auto& x) { x.Build(0); }), 4, 0, 36, 0x152, 0, 0, 0},
        {"cone rebuilt smaller", Built<gfxShapeConeBuilder>([](auto& x) { x.Build(10); x.Build(3); }), 4, 0, 36,
         0x152, 18, 0, 6},
        {"arrow 36", Built<gfxShapeArrowBuilder>([](auto& x) { x.Build(36); }), 4, 0, 36, 0x152, 540, 0, 180},
        {"arrow 3", Built<gfxShapeArrowBuilder>([](auto& x) { x.Build(3); }), 4, 0, 36, 0x152, 45, 0, 15},
        {"arrow 0", Built<gfxShapeArrowBuilder>([](auto& x) { x.Build(0); }), 4, 0, 36, 0x152, 0, 0, 0},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The build happens here, after the trace is set, so a failure inside it is reported with
        // the row's name.
        const Answers got = c.run();
        EXPECT_EQ(got.faceType, c.faceType);
        EXPECT_EQ(got.indexed, c.indexed);
        EXPECT_EQ(got.vertexSize, c.vertexSize);
        EXPECT_EQ(got.fvf, c.fvf);
        EXPECT_EQ(got.vertices, c.vertices);
        EXPECT_EQ(got.indices, c.indices);
        EXPECT_EQ(got.faces, c.faces);
        // A builder with no vertices must hand out null, not a pointer to an empty array. The same
        // holds for indices, so shapes drawn without an index buffer answer null there even when
        // they have vertices.
        EXPECT_EQ(got.verticesNull, c.vertices == 0);
        EXPECT_EQ(got.indicesNull, c.indices == 0);
    }
}

// Levels 0 to 2 are the ones the other tests build. A level beyond them must raise exactly one
// report and leave the builder empty, not holding part of a sphere.
TEST(ShapeBuilders, SphereLevelOutsideTheTableReportsAndBuildsNothing)
{
    ReportCapture capture;
    gfxSphereBuilder b;
    b.SetLevel(3);
    b.Build(200);
    ASSERT_EQ(capture.reports.size(), 1u);
    // The whole string is compared, so the reported file name, the number 159 and the level are
    // part of what the test fixes, as well as the message.
    EXPECT_EQ(capture.reports[0], "gfxSphereBuilder:159:3:Unimplemented code reached");
    EXPECT_EQ(b.GetNumFaces(), 0);
    EXPECT_EQ(b.GetNumVertices(), 0);
    EXPECT_EQ(b.GetVertices(), nullptr);
}

// A solid as triangles (a, b, c) and a point inside the convex part that each
// triangle bounds.
struct Solid {
    std::string name;
    // Corners are written out without indices: triangle t owns entries 3t to 3t + 2, here and in
    // normals.
    std::vector<matVector3> corners;  // three per triangle
    std::vector<matVector3> normals;  // vertex normals, three per triangle
    // Kept per triangle because an arrow is not convex: no one point has to lie behind all of its
    // faces, so head and shaft each need their own.
    std::vector<matVector3> insidePoint;  // one per triangle
    // False when the shape was built with a negative normal length, which turns the vertex normals
    // inward but leaves the winding as it was.
    bool normalsOutward;
};

// Expands indexed triangles into plain corners. One inside point serves the whole shape, so this
// suits only convex solids: the box, capsule and sphere.
template <class V>
void AddIndexed(Solid& s, const std::vector<V>& v, const std::vector<gfxShapeTriangle>& t, const matVector3& inside)
{
    for (const gfxShapeTriangle& tri : t) {
        for (uint16_t i : tri.index) {
            s.corners.push_back(v[i].position);
            s.normals.push_back(v[i].normal);
        }
        s.insidePoint.push_back(inside);
    }
}

// Takes vertices three at a time as they are drawn. The callback receives the triangle's number,
// not the vertex's, so a shape made of several convex parts can answer by part. An empty list adds
// nothing.
void AddList(Solid& s, const std::vector<gfxShapeVertex>& v, const std::function<matVector3(size_t)>& inside)
{
    for (size_t i = 0; i + 2 < v.size(); i += 3) {
        for (size_t k = 0; k < 3; ++k) {
            s.corners.push_back(v[i + k].position);
            s.normals.push_back(v[i + k].normal);
        }
        s.insidePoint.push_back(inside(i / 3));
    }
}

std::vector<Solid> EverySolid()
{
    std::vector<Solid> solids;
    // The reference returned points into the vector and is good only until the next add, which may
    // move the elements. Each caller therefore fills the solid in the same expression.
    const auto add = [&](std::string name, bool outward) -> Solid& {
        solids.push_back({std::move(name), {}, {}, {}, outward});
        return solids.back();
    };
    {
        gfxShapeBoxBuilder b;
        b.Build();
        AddIndexed(add("unit box", true), b.Vertices(), b.Triangles(), {0, 0, 0});
    }
    {
        gfxShapeBoxBuilder b;
        // A normal length of -1 reverses the normals; the unequal sizes and the offset centre
        // check that the winding does not depend on a unit box at the origin.
        b.SetAndBuild({3, -1, 2}, {2, 0.5f, 7}, -1.0f);
        AddIndexed(add("moved flat box with inward normals", false), b.Vertices(), b.Triangles(), {3, -1, 2});
    }
    // One axis along y, one along x and one slanted, since the ring directions are derived from
    // the axis and its reference vector changes with it.
    const matVector3 ends[][2] = {{{0, 0, 0}, {0, 3, 0}}, {{1, 1, 1}, {4, 1, 1}}, {{0, 0, 0}, {1, 2, -2}}};
    for (const auto& e : ends) {
        gfxCapsuleBuilder b;
        b.Build(e[0], e[1], 0.5f, 12);
        AddIndexed(add("capsule", true), b.Vertices(), b.Triangles(), (e[0] + e[1]) * 0.5f);
    }
    for (int level = 0; level < 3; ++level) {
        for (int target : {0, 40, 200}) {
            gfxSphereBuilder b;
            b.SetLevel(level);
            b.Build({1, 2, 3}, 2.5f, 1.0f, target);
            AddIndexed(add("sphere level " + std::to_string(level) + " target " + std::to_string(target), true),
                       b.Vertices(), b.Triangles(), {1, 2, 3});
        }
    }
    // The axis runs from the second point to the first, so these are +y, +x, a slanted one and -y.
    const matVector3 axes[][2] = {{{0, 1, 0}, {0, 0, 0}}, {{2, 0, 0}, {0, 0, 0}}, {{1, 1, 1}, {-1, 0, 2}},
                                  {{0, -1, 0}, {0, 1, 0}}};
    for (const auto& p : axes) {
        gfxShapeCylinderBuilder b;
        b.SetAndBuild(p[0], p[1], 0.75f, 24, 1.0f);
        AddList(add("cylinder", true), b.Vertices(), [&](size_t) { return (p[0] + p[1]) * 0.5f; });
    }
    // All of unit length (0.48, 0.6 and 0.64 square to 0.2304 + 0.36 + 0.4096 = 1), so multiplying
    // one by a distance gives a point that far along the axis.
    const matVector3 directions[] = {{0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {1, 0, 0}, {0.6f, 0, 0.8f},
                                     {0.48f, 0.6f, -0.64f}};
    for (const matVector3& d : directions) {
        gfxShapeConeBuilder b;
        const matVector3 o(1, -2, 0.5f);
        b.SetAndBuild(o, d, 1.5f, 0.5f, 10, 1.0f);
        // The centroid of a cone lies a quarter of its height above the base.
        AddList(add("cone", true), b.Vertices(), [&](size_t) { return o + d * (1.5f / 4); });
    }
    for (const matVector3& d : directions) {
        gfxShapeArrowBuilder b;
        const matVector3 o(-1, 0, 2);
        b.SetAndBuild(o, d, 2.0f, 0.3f, 16, 1.0f);
        // Five triangles per segment: head disc, head side, shaft disc, two shaft sides.
        AddList(add("arrow", true), b.Vertices(), [&](size_t t) {
            // With length 2 the head starts at 0.6 x 2 = 1.2 and is 0.8 high, so its centroid is
            // at 1.4; the shaft's middle is at 0.6. The head disc faces backwards, so measured
            // from the shaft's point it would seem to be wound inward.
            return t % 5 < 2 ? o + d * (1.2f + 0.8f / 4) : o + d * 0.6f;
        });
    }
    return solids;
}

// For each triangle the cross product of its edges must point away from the inside point, and the
// vertex normals must agree with it or, for the inverted box, oppose it at all three corners.
TEST(ShapeBuilders, EverySolidIsWoundOutward)
{
    for (const Solid& s : EverySolid()) {
        SCOPED_TRACE(s.name);
        ASSERT_FALSE(s.insidePoint.empty());
        int tested = 0;
        for (size_t t = 0; t < s.insidePoint.size(); ++t) {
            const matVector3& a = s.corners[3 * t];
            const matVector3& b = s.corners[3 * t + 1];
            const matVector3& c = s.corners[3 * t + 2];
            const matVector3 n = CrossProduct(b - a, c - a);
            // The cross product's length is this product times the sine of the angle at a, so the
            // comparison below is a limit on that sine and works at any scale. A triangle with a
            // zero edge gives 0 <= 0 and is skipped too.
            const float extent = (b - a).Magnitude() * (c - a).Magnitude();
            if (n.Magnitude() <= 1e-4f * extent)
                continue;  // pole and seam triangles are degenerate
            // Counted so that a solid whose triangles were all skipped as degenerate fails at the
            // end instead of passing with nothing checked.
            ++tested;
            const matVector3 centroid = (a + b + c) * (1.0f / 3);
            EXPECT_GT(n.DotProduct(centroid - s.insidePoint[t]), 0.0f) << "triangle " << t;
            for (int k = 0; k < 3; ++k) {
                // Only the sign matters, so normals of any length other than zero can be tested
                // this way.
                const float along = n.DotProduct(s.normals[3 * t + k]);
                if (s.normalsOutward) {
                    EXPECT_GT(along, 0.0f) << "triangle " << t << " corner " << k;
                } else {
                    EXPECT_LT(along, 0.0f) << "triangle " << t << " corner " << k;
                }
            }
        }
        EXPECT_GT(tested, 0);
    }
}

// The octahedron with target 8 is not subdivided, so its six corners can be checked by hand. For
// +x, atan2(1, 0) is pi / 2 and u = (pi / 2 + pi) / 2pi = 0.75. The -z corner lies on the seam: u
// is 1 there because atan2 gives +pi, while a negative zero in x would give 0.
TEST(ShapeBuilders, SphereTextureCoordinatesAtPolesAndAxes)
{
    gfxSphereBuilder b;
    b.SetLevel(gfxSphereBuilder::eOCTAHEDRON);
    b.Build({1, 2, 3}, 2.0f, 2.0f, 8);
    // Octahedron corners in table order: +y, +x, -z, -x, +z, -y. u is
    // (atan2(x, z) + pi) / 2pi and v is (1 - y) / 2 on the unit sphere.
    struct Expected {
        matVector3 unit;
        float u, v;
    };
    const Expected expected[6] = {
        {{0, 1, 0}, 0.5f, 0.0f},  {{1, 0, 0}, 0.75f, 0.5f}, {{0, 0, -1}, 1.0f, 0.5f},
        {{-1, 0, 0}, 0.25f, 0.5f}, {{0, 0, 1}, 0.5f, 0.5f}, {{0, -1, 0}, 0.5f, 1.0f},
    };
    ASSERT_EQ(b.GetNumVertices(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const gfxShapeVertex& v = b.Vertices()[size_t(i)];
        const matVector3 p = expected[i].unit * 2.0f + matVector3(1, 2, 3);
        EXPECT_FLOAT_EQ(v.position.x, p.x);
        EXPECT_FLOAT_EQ(v.position.y, p.y);
        EXPECT_FLOAT_EQ(v.position.z, p.z);
        // At the poles x and z are both zero, so the angle has no meaning and the table's u for
        // them is not compared.
        if (i != 0 && i != 5) {
            EXPECT_FLOAT_EQ(v.u, expected[i].u);
        }
        EXPECT_FLOAT_EQ(v.v, expected[i].v);
        EXPECT_FLOAT_EQ(v.normal.Magnitude(), 2.0f);
        // No colour was set, so this is the default: opaque white.
        EXPECT_EQ(v.color, 0xFFFFFFFFu);
    }
}

TEST(ShapeBuilders, SubdividedSphereStaysOnTheSphereAndClosed)
{
    // The sphere is centred on the origin so that a position's magnitude is its radius. The colour
    // has to be set before Build to reach the vertices.
    gfxSphereBuilder b;
    b.SetColor(0x80112233u);
    b.Build({0, 0, 0}, 3.0f, 1.0f, 200);
    for (const gfxShapeVertex& v : b.Vertices()) {
        EXPECT_NEAR(v.position.Magnitude(), 3.0f, 1e-5f);
        EXPECT_NEAR(v.normal.Magnitude(), 1.0f, 1e-6f);
        EXPECT_GE(v.u, 0.0f);
        EXPECT_LE(v.u, 1.0f);
        EXPECT_EQ(v.color, 0x80112233u);
    }
    // Closed: every edge is used once in each direction.
    std::vector<std::pair<int, int>> edges;
    // Edges are compared by index, not by position, so this also requires neighbouring triangles
    // to share their vertices; a seam of duplicated vertices would count as open.
    for (const gfxShapeTriangle& t : b.Triangles())
        for (int k = 0; k < 3; ++k)
            edges.emplace_back(t.index[k], t.index[(k + 1) % 3]);
    for (const auto& e : edges) {
        // A missing neighbour, or one wound the other way, leaves this at 0; a triangle present
        // twice makes it 2. The search compares every edge with every other, so its cost grows
        // with the square of the triangle count.
        int opposite = 0;
        for (const auto& f : edges)
            opposite += f.first == e.second && f.second == e.first;
        EXPECT_EQ(opposite, 1) << e.first << "-" << e.second;
    }
}

// Corner offsets are scaled by the size and moved by the centre: x = -0.5 x 2 + 1 = 0, y = 0.5 x 4
// + 1 = 3, z = -0.5 x 6 + 1 = -2. Normals take their length from the last argument alone, whatever
// the box's size.
TEST(ShapeBuilders, BoxPositionsNormalsAndTextureCoordinates)
{
    gfxShapeBoxBuilder b;
    b.SetColor(0xFF00FF00u);
    b.SetAndBuild({1, 1, 1}, {2, 4, 6}, 3.0f);
    const auto& v = b.Vertices();
    ASSERT_EQ(v.size(), 24u);
    // Face 0, corner 0 (-0.5, 0.5, -0.5) scaled by (2, 4, 6) plus the centre.
    EXPECT_FLOAT_EQ(v[0].position.x, 0.0f);
    EXPECT_FLOAT_EQ(v[0].position.y, 3.0f);
    EXPECT_FLOAT_EQ(v[0].position.z, -2.0f);
    EXPECT_FLOAT_EQ(v[0].normal.z, -3.0f);
    // Face 5, corner 3 (0.5, -0.5, 0.5), u = v = 1.
    EXPECT_FLOAT_EQ(v[23].position.x, 2.0f);
    EXPECT_FLOAT_EQ(v[23].position.y, -1.0f);
    EXPECT_FLOAT_EQ(v[23].position.z, 4.0f);
    EXPECT_FLOAT_EQ(v[23].normal.x, 3.0f);
    EXPECT_EQ(v[23].u, 1.0f);
    EXPECT_EQ(v[23].v, 1.0f);
    EXPECT_EQ(v[23].color, 0xFF00FF00u);
    const uint16_t* idx = b.GetIndices();
    const uint16_t firstFace[6] = {0, 1, 2, 2, 1, 3};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(idx[i], firstFace[i]);
    // Each face owns four vertices in turn and repeats the pattern above, so the last index is 5 x
    // 4 + 3 = 23.
    EXPECT_EQ(idx[35], 23);

    // A box of size 0 collapses to its centre but must keep normals of full length.
    gfxShapeBoxBuilder flat;
    flat.SetAndBuild({5, 6, 7}, {0, 0, 0}, 1.0f);
    for (const gfxShapeVertex& x : flat.Vertices()) {
        EXPECT_EQ(x.position, matVector3(5, 6, 7));
        EXPECT_FLOAT_EQ(x.normal.Magnitude(), 1.0f);
    }
}

TEST(ShapeBuilders, CapsuleReferenceAxisAndPoles)
{
    struct Case {
        matVector3 a, b;
        matVector3 equatorStart;  // first vertex of the equator around B
    };
    // Along y the reference is x: r = x cross y = z, s = y cross z = x.
    // Along x the reference is y: r = y cross x = -z, s = x cross -z = y.
    const Case cases[] = {{{0, 0, 0}, {0, 1, 0}, {0.5f, 1, 0}}, {{0, 0, 0}, {2, 0, 0}, {2, 0.5f, 0}}};
    for (const Case& c : cases) {
        gfxCapsuleBuilder b;
        b.Build(c.a, c.b, 0.5f, 8);
        const auto& v = b.Vertices();
        // With 8 segments a ring holds 9 vertices, the last repeating the first with u = 1, and
        // each hemisphere has 2 steps from pole to equator. Rings 0 to 2 belong to B and 3 to 5 to
        // A, so the two equators start at vertices 18 and 27.
        const int w = 9, q = 2;
        EXPECT_TRUE(v[size_t(q * w)].position.IsNearlyEqual(c.equatorStart, 1e-5f, 1e-5f));
        // Normalised because the poles lie one radius beyond the ends whatever the distance
        // between them; the second case has an axis of length 2.
        const matVector3 axis = (c.b - c.a) * (1.0f / (c.b - c.a).Magnitude());
        EXPECT_TRUE(v[0].position.IsNearlyEqual(c.b + axis * 0.5f, 1e-5f, 1e-5f));
        EXPECT_TRUE(v.back().position.IsNearlyEqual(c.a - axis * 0.5f, 1e-5f, 1e-5f));
        EXPECT_FLOAT_EQ(v[size_t(q * w)].v, 0.25f);
        EXPECT_FLOAT_EQ(v[size_t((q + 1) * w)].v, 0.75f);
        EXPECT_FLOAT_EQ(v[size_t(w - 1)].u, 1.0f);
    }
}

TEST(ShapeBuilders, WalkableSurfaceGetsFlatNormalsPerTriangle)
{
    gfxWalkableSurfaceBuilder b;
    b.Build(TwoTriangleSurface());
    const auto& v = b.Vertices();
    ASSERT_EQ(v.size(), 6u);
    // (P0 - P1) x (P2 - P1): (-1, 0, 0) x (-1, 0, 1) = (0, 1, 0) for the first
    // triangle, (-1, 0, 1) x (0, 0, 1) = (0, 1, 0) for the second.
    for (const gfxShapePlainVertex& x : v)
        EXPECT_EQ(x.normal, matVector3(0, 1, 0));
    // The second triangle's corners are points 2, 1 and 3, so vertices 3 and 5 are copies of
    // points 2 and 3.
    EXPECT_EQ(v[3].position, matVector3(0, 0, 1));
    EXPECT_EQ(v[5].position, matVector3(1, 0, 1));
    const uint16_t* idx = b.GetIndices();
    // Every corner gets its own vertex to carry its triangle's normal, so the indices simply count
    // up.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(idx[i], i);
}

TEST(ShapeBuilders, SelectionBoxArmsReachInward)
{
    gfxShapeSelectionBoxBuilder b;
    b.Build();
    // Six vertices per box corner, as three lines that each begin at the corner. The box reaches
    // from -1 to 1 and each arm covers 0.5 of an edge, leaving the middle open.
    const auto& v = b.Vertices();
    ASSERT_EQ(v.size(), 48u);
    // First corner (-1, -1, -1): arms end at x, y then z of -0.5.
    EXPECT_EQ(v[0].position, matVector3(-1, -1, -1));
    EXPECT_EQ(v[1].position, matVector3(-0.5f, -1, -1));
    EXPECT_EQ(v[3].position, matVector3(-1, -0.5f, -1));
    EXPECT_EQ(v[5].position, matVector3(-1, -1, -0.5f));
    // Last corner (1, 1, 1).
    EXPECT_EQ(v[47].position, matVector3(1, 1, 0.5f));
    for (const gfxShapePlainVertex& x : v)
        EXPECT_EQ(x.normal, matVector3(0, 0, 0));
}

TEST(ShapeBuilders, CylinderConeAndArrowGeometry)
{
    // Eight triangles make four segments. The first point given is the end with v = 0 and the
    // second the end with v = 1.
    gfxShapeCylinderBuilder along;
    along.SetAndBuild({1, 0, 0}, {0, 0, 0}, 2.0f, 8, 1.0f);
    // Axis +x: perp = (0, 0, -1), so the ring at angle 0 is radius x perp.
    EXPECT_TRUE(along.Vertices()[0].position.IsNearlyEqual({1, 0, -2}, 1e-6f, 1e-6f));
    EXPECT_TRUE(along.Vertices()[2].position.IsNearlyEqual({0, 0, -2}, 1e-6f, 1e-6f));
    EXPECT_EQ(along.Vertices()[0].v, 0.0f);
    EXPECT_EQ(along.Vertices()[2].v, 1.0f);
    // The last segment closes at u = 1 (four segments of a quarter turn).
    EXPECT_NEAR(along.Vertices().back().u, 1.0f, 1e-6f);

    gfxShapeConeBuilder cone;
    cone.SetAndBuild({0, 0, 0}, {0, 1, 0}, 1.0f, 1.0f, 10, 2.0f);
    const auto& cv = cone.Vertices();
    for (size_t i = 0; i < cv.size(); ++i) {
        // Each segment is six vertices, a base triangle and then a side triangle. The normal
        // length passed in, 2, applies to the side alone; base normals stay at length 1.
        const bool base = i % 6 < 3;
        EXPECT_NEAR(cv[i].normal.Magnitude(), base ? 1.0f : 2.0f, 1e-5f) << i;
    }
    // Along y the side direction is x; rim at angle t is (cos t, 0, -sin t).
    EXPECT_TRUE(cv[2].position.IsNearlyEqual({1, 0, 0}, 1e-6f, 1e-6f));
    // The angle of one segment. Within the base triangle vertex 1 is at this angle and vertex 2 at
    // the previous one, 0 for the first segment.
    const float t = 6.28318530717958647692f / 10;
    EXPECT_TRUE(cv[1].position.IsNearlyEqual({std::cos(t), 0, -std::sin(t)}, 1e-5f, 1e-5f));
    EXPECT_TRUE(cv[3].position.IsNearlyEqual({0, 1, 0}, 1e-6f, 1e-6f));
    // Unit height and radius: the side normal leans 45 degrees out.
    EXPECT_NEAR(cv[4].normal.x, std::sqrt(2.0f), 1e-5f);
    // A normal of length 2 leaning 45 degrees has x = y = 2 / sqrt(2) = sqrt(2), and nothing is
    // left for z.
    EXPECT_NEAR(cv[4].normal.y, std::sqrt(2.0f), 1e-5f);

    // For an axis along y the product d x y would be zero, which is why the cone above takes x as
    // its side direction.
    gfxShapeConeBuilder alongZ;
    alongZ.SetAndBuild({0, 0, 0}, {0, 0, 1}, 1.0f, 1.0f, 4, 1.0f);
    // d x y = (-1, 0, 0) for d = +z.
    EXPECT_TRUE(alongZ.Vertices()[2].position.IsNearlyEqual({-1, 0, 0}, 1e-6f, 1e-6f));

    gfxShapeArrowBuilder arrow;
    arrow.Build(36);
    float top = -1, headBaseRadius = 0;
    for (const gfxShapeVertex& v : arrow.Vertices())
        top = std::max(top, v.position.y);
    EXPECT_FLOAT_EQ(top, 1.0f);
    const gfxShapeVertex& rim = arrow.Vertices()[2];  // head base, previous angle 0
    headBaseRadius = std::hypot(rim.position.x, rim.position.z);
    EXPECT_FLOAT_EQ(rim.position.y, 0.6f);
    EXPECT_FLOAT_EQ(headBaseRadius, 0.2f);
    // Vertices 0 to 2 are the head disc, 3 to 5 the head side and 6 to 8 the shaft disc, so this
    // is the shaft's counterpart of vertex 2.
    const gfxShapeVertex& shaftRim = arrow.Vertices()[8];
    EXPECT_FLOAT_EQ(shaftRim.position.y, 0.0f);
    EXPECT_FLOAT_EQ(std::hypot(shaftRim.position.x, shaftRim.position.z), 0.1f);
    // u carries the angle in radians; the disc centre and the tip carry the step.
    const float step = 6.28318530717958647692f / 36;
    EXPECT_FLOAT_EQ(arrow.Vertices()[0].u, step);
    EXPECT_FLOAT_EQ(arrow.Vertices()[3].u, step);
    // Second segment: rows 14 and 15 of its fifteen carry this and the previous angle.
    EXPECT_FLOAT_EQ(arrow.Vertices()[15 + 13].u, 2 * step);
    EXPECT_FLOAT_EQ(arrow.Vertices()[15 + 14].u, step);

    // The radius given here becomes the head's and the shaft gets half of it. The head still
    // begins at 0.6 of the length, 0.6 x 2 = 1.2, with the tip at 2.
    gfxShapeArrowBuilder convenience;
    convenience.SetAndBuild({0, 0, 0}, {0, 1, 0}, 2.0f, 0.2f, 8, 1.0f);
    EXPECT_FLOAT_EQ(convenience.GetHeadRadius(), 0.2f);
    EXPECT_FLOAT_EQ(convenience.GetShaftRadius(), 0.1f);
    EXPECT_FLOAT_EQ(convenience.Vertices()[3].position.y, 2.0f);
    EXPECT_FLOAT_EQ(convenience.Vertices()[0].position.y, 1.2f);
}

}  // namespace
