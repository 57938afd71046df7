// Collision models over arbitrary triangles (NaN, infinities, no area) and
// transforms (singular included) through the three queries and the getters:
// no crash, no endless walk, no allocation beyond the triangles given.
#include "fuzz/fuzz_support.h"
#include "shared/mv/collision/collisionmodelimpl.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using Cursor = mvfuzz::ByteCursor;

void Fill(Cursor& c, float* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = c.Float();
}

std::unique_ptr<Morvane::CollisionModel3D> Build(Cursor& c, int count, bool isStatic)
{
    auto m = Morvane::NewCollisionModel3D(isStatic);
    m->ReserveTriangles(count);
    for (int i = 0; i < count && c.p < c.end; ++i) {
        float v[9];
        Fill(c, v, 9);
        m->AddTriangle(v, v + 3, v + 6);
    }
    m->Finalize();
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Cursor c{data, data + size};
    const std::uint8_t flags = c.Byte();
    // Models of a few hundred triangles at most keep the all-pairs model
    // query of a degenerate transform within the time limit.
    const int countA = c.Byte() + 1;
    const int countB = c.Byte() % 32 + 1;
    float transform[16], other[16];
    Fill(c, transform, 16);
    Fill(c, other, 16);
    auto a = Build(c, countA, flags & 1);
    auto b = Build(c, countB, flags & 2);
    a->SetTransform(transform);
    b->SetTransform(other);
    float q[8];
    Fill(c, q, 8);
    float out[9], out2[9], point[3];
    int i1, i2;
    if (a->CollideRay(q, q + 3, flags & 4, q[6], q[7]))
        a->GetHitPoint(point, false);
    if (a->CollideSphere(q, q[6]))
        a->GetHitTriangles(out, out2, flags & 8);
    try {
        if (a->CollideModel(*b, 0, 50, (flags & 16) ? other : nullptr)) {
            a->GetHitPoint(point, true);
            a->GetHitPoint(point, false);
            a->GetHitTriangles(out, out2, false);
        }
    } catch (const Morvane::TimeoutExpired&) {
    }
    a->GetHitTriangleIndices(i1, i2);
    try {
        a->Finalize();
        __builtin_trap();
    } catch (const Morvane::Inconsistency&) {
    }
    return 0;
}
