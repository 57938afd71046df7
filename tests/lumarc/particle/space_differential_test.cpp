// The spaces against a reference worked apart from them: boxes, cylinders
// and spheres under random turns, centres and parents classify points as a
// plain test in the local frame does, that frame built from the extension
// math's yaw-pitch-roll quaternion matrix and its inverse; crossings happen
// only on entering steps (leaving ones when inverted) with unit normals
// against the step; bounces off random planes keep the speed.
#include "particle_test_support.h"

#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/particle/pfxBounce.h"
#include "lumarc/particle/pfxBox.h"
#include "lumarc/particle/pfxCylinder.h"
#include "lumarc/particle/pfxHalfSpace.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxSphere.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matTransform.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

using namespace pfxtest;

namespace {

// Compares each shape with an independent answer computed through matrices. A seeded generator
// feeds MakeTrial, which builds a space together with its world matrix, the inverse and two
// functions describing the surface in local coordinates. The containment test carries points out
// to the world and back before judging them, and the crossing test checks every reported hit
// against Contains at both ends of the step. The bounce test uses the same generator but works on
// particle groups and half-spaces instead. Adding or reordering a draw changes all the later
// values in that test.
const float kDegrees = 0.017453292f;

// The same numbers in every build.
class Numbers {
public:
    // A xorshift step followed by the top 24 bits divided by 2^24. A float holds 24 bits exactly,
    // so the result lies in [0, 1) and never rounds up to 1.
    float Unit()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return float(m_state >> 40) / float(1 << 24);
    }
    float In(float lo, float hi) { return lo + (hi - lo) * Unit(); }
    matVector3 In(const matVector3& lo, const matVector3& hi)
    {
        // Drawn into named values first because C++ leaves the order of evaluating arguments open;
        // drawing inside the constructor call could swap the components between compilers.
        const float x = In(lo.x, hi.x);
        const float y = In(lo.y, hi.y);
        const float z = In(lo.z, hi.z);
        return matVector3(x, y, z);
    }
    matVector3 Around(float r) { return In(matVector3(-r, -r, -r), matVector3(r, r, r)); }

private:
    // Must not be zero, since a xorshift generator started at zero yields zero forever.
    uint64_t m_state = 0x9E3779B97F4A7C15ull;
};

// The vector holds pitch, yaw and roll as x, y and z, while the function takes yaw first, so y is
// passed before x.
D3DXMATRIX Turn(const matVector3& degrees)
{
    D3DXQUATERNION q;
    D3DXQuaternionRotationYawPitchRoll(&q, degrees.y * kDegrees, degrees.x * kDegrees, degrees.z * kDegrees);
    D3DXMATRIX m;
    D3DXMatrixRotationQuaternion(&m, &q);
    return m;
}

// D3DX multiplies row vectors from the left, so the left factor acts first and the arguments read
// in the order of application.
D3DXMATRIX Then(const D3DXMATRIX& first, const D3DXMATRIX& second)
{
    D3DXMATRIX m;
    D3DXMatrixMultiply(&m, &first, &second);
    return m;
}

D3DXMATRIX Move(const matVector3& by)
{
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, by.x, by.y, by.z);
    return m;
}

// Treats the input as a point, so translation applies. The division by w changes nothing for the
// matrices built here, whose last column is (0, 0, 0, 1).
matVector3 Through(const matVector3& p, const D3DXMATRIX& m)
{
    D3DXVECTOR3 in(p.x, p.y, p.z), out;
    D3DXVec3TransformCoord(&out, &in, &m);
    return matVector3(out.x, out.y, out.z);
}

// A parent turned, uniformly scaled and moved, as a transform and as the
// reference matrix.
struct Parent {
    matTransform transform;
    D3DXMATRIX matrix;
};

// Builds both forms from one quaternion, scale and position, so a difference found later comes
// from how they are applied. The scale is uniform, which keeps spheres round and right angles
// right under the parent.
void MakeParent(Numbers& n, Parent& parent)
{
    const matVector3 angles = n.Around(180);
    const float scale = n.In(0.5f, 2);
    const matVector3 position = n.Around(5);
    D3DXQUATERNION q;
    D3DXQuaternionRotationYawPitchRoll(&q, angles.y * kDegrees, angles.x * kDegrees, angles.z * kDegrees);
    parent.transform = matTransform();
    parent.transform.EditOrientation() = matQuaternion(q.x, q.y, q.z, q.w);
    parent.transform.SetScale(scale, scale, scale);
    parent.transform.SetPosition(position);
    D3DXMATRIX s, r;
    D3DXMatrixScaling(&s, scale, scale, scale);
    D3DXMatrixRotationQuaternion(&r, &q);
    // Scale, then turn, then move; putting the move earlier would scale and turn the position too.
    parent.matrix = Then(Then(s, r), Move(position));
}

// One random space with its local frame and the plain local inside test;
// `margin` answers how far a local point lies from the surface (signed).
struct Trial {
    std::unique_ptr<pfxSpace> space;
    D3DXMATRIX world;
    D3DXMATRIX inverse;
    // Sets how far sample points and steps spread, in local units, so that small and large shapes
    // both get a mix of points inside and outside.
    float size;
    std::function<float(const matVector3&)> margin;  // > 0 inside
    // A local point `off` beyond a random place of the surface (inside
    // when negative).
    std::function<matVector3(Numbers&, float off)> nearSurface;
};

float& Axis(matVector3& v, int axis)
{
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// Needed beside the reference version because the half sizes captured by the lambdas are const.
float Axis(const matVector3& v, int axis)
{
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

float Min3(float a, float b, float c)
{
    return std::fmin(a, std::fmin(b, c));
}

// Kinds 0, 1 and 2 are box, cylinder and sphere, in the order of kKinds. The random draws are
// taken in a fixed order, with those for the parent last.
void MakeTrial(Numbers& n, int kind, bool invert, bool parented, Trial& trial)
{
    const matVector3 center = n.Around(4);
    const matVector3 rotation = n.Around(180);
    D3DXMATRIX local;
    if (kind == 0) {
        const matVector3 dimension = n.In(matVector3(0.5f, 0.5f, 0.5f), matVector3(4, 4, 4));
        trial.space = std::make_unique<pfxBox>(center, dimension, rotation, invert);
        local = Then(Turn(rotation), Move(center));
        const matVector3 half = dimension * 0.5f;
        // The smallest gap to a face, negative once any axis is exceeded. With half sizes of 1,
        // the point (0.5, 0, 1.2) gives min(0.5, 1, -0.2) = -0.2.
        trial.margin = [half](const matVector3& p) {
            return Min3(half.x - std::fabs(p.x), half.y - std::fabs(p.y), half.z - std::fabs(p.z));
        };
        // Spreads the point over 1.2 times the half sizes, then pins one axis to a face plus the
        // offset. The other axes may still lie beyond their faces, so the offset's sign does not
        // settle inside or outside; the margin does.
        trial.nearSurface = [half](Numbers& n, float off) {
            matVector3 p = n.In(half * -1.2f, half * 1.2f);
            // The modulo keeps the index within 0 to 2 whatever the product rounds to.
            const int axis = int(n.Unit() * 3) % 3;
            const float side = n.Unit() < 0.5f ? -1.0f : 1.0f;
            Axis(p, axis) = side * (Axis(half, axis) + off);
            return p;
        };
        trial.size = 2;
    } else if (kind == 1) {
        const float length = n.In(0.5f, 4), radius = n.In(0.25f, 2);
        trial.space = std::make_unique<pfxCylinder>(rotation, center, length, radius, true, invert);
        local = Then(Turn(rotation), Move(center));
        trial.margin = [length, radius](const matVector3& p) {
            return std::fmin(length * 0.5f - std::fabs(p.y), radius - std::sqrt(p.x * p.x + p.z * p.z));
        };
        trial.nearSurface = [length, radius](Numbers& n, float off) {
            const float angle = n.In(0, 6.2831853f);
            // Half the samples go near a cap and half near the side. Both reach 1.2 times the
            // shape's extent, so some land past the rim.
            if (n.Unit() < 0.5f) {
                const float r = n.In(0, radius * 1.2f);
                const float side = n.Unit() < 0.5f ? -1.0f : 1.0f;
                return matVector3(r * std::cos(angle), side * (length * 0.5f + off), r * std::sin(angle));
            }
            const float r = radius + off;
            return matVector3(r * std::cos(angle), n.In(-0.6f, 0.6f) * length, r * std::sin(angle));
        };
        trial.size = 2;
    } else {
        const float radius = n.In(0.25f, 2);
        trial.space = std::make_unique<pfxSphere>(center, radius, invert);
        // The sphere takes no turn of its own.
        local = Move(center);
        trial.margin = [radius](const matVector3& p) { return radius - std::sqrt(p.DotProduct(p)); };
        trial.nearSurface = [radius](Numbers& n, float off) {
            matVector3 d = n.Around(1);
            // A direction too short to normalise reliably is replaced by the x axis, which also
            // avoids dividing by zero.
            if (d.DotProduct(d) < 1e-4f)
                d = matVector3(1, 0, 0);
            return d * ((radius + off) / std::sqrt(d.DotProduct(d)));
        };
        trial.size = radius;
    }
    trial.world = local;
    if (parented) {
        Parent parent;
        MakeParent(n, parent);
        // The parent's frame goes first, the space's own placement after.
        trial.world = Then(parent.matrix, local);
        trial.space->UpdateTransform(&parent.transform);
    }
    float determinant = 0;
    // Turns, moves and uniform scales of 0.5 to 2 always have an inverse, so the returned pointer
    // is not tested.
    D3DXMatrixInverse(&trial.inverse, &determinant, &trial.world);
}

const char* const kKinds[] = {"box", "cylinder", "sphere"};

} // namespace

class SpaceDifferentialTest : public ParticleTest {};

TEST_F(SpaceDifferentialTest, ContainsAgreesWithTheLocalFrame)
{
    Numbers n;
    for (int kind = 0; kind < 3; ++kind) {
        for (int t = 0; t < 60; ++t) {
            SCOPED_TRACE(std::string(kKinds[kind]) + " trial " + std::to_string(t));
            Trial trial;
            // Inverting every third trial and parenting every second one covers all four
            // combinations within six trials.
            MakeTrial(n, kind, t % 3 == 0, t % 2 == 0, trial);
            int compared = 0;
            for (int i = 0; i < 200; ++i) {
                // Local points around the shape, half of them pushed just off
                // one of its surfaces along a local axis.
                const float off[] = {1e-3f, -1e-3f, 0.0f};
                const matVector3 local =
                    i % 2 ? trial.nearSurface(n, off[(i / 2) % 3]) : n.Around(trial.size * 1.5f);
                const matVector3 world = Through(local, trial.world);
                // Judges the rounded world point that Contains receives, not the local point it
                // came from, so rounding on the way out cannot cause a false mismatch.
                const matVector3 back = Through(world, trial.inverse);
                const float m = trial.margin(back);
                if (std::fabs(m) < 1e-5f)
                    continue;  // closer than either frame's rounding
                ++compared;
                // The expectation ignores the invert flag, as containment does not depend on it.
                EXPECT_EQ(trial.space->Contains(world), m > 0) << world.x << ", " << world.y << ", " << world.z;
            }
            // Guards against a run that skips nearly everything. Of 200 points, 33 are placed with
            // a zero offset and most of the skips are expected there.
            EXPECT_GT(compared, 120);
        }
    }
}

TEST_F(SpaceDifferentialTest, CrossingsEnterWithUnitNormals)
{
    Numbers n;
    for (int kind = 0; kind < 3; ++kind) {
        int hits = 0;
        for (int t = 0; t < 60; ++t) {
            SCOPED_TRACE(std::string(kKinds[kind]) + " trial " + std::to_string(t));
            const bool invert = t % 2 == 1;
            Trial trial;
            MakeTrial(n, kind, invert, t % 3 != 0, trial);
            for (int i = 0; i < 200; ++i) {
                // The start is spread around the shape in local space, while the step is added in
                // world units.
                const matVector3 from = Through(n.Around(trial.size * 1.5f), trial.world);
                const matVector3 to = from + n.Around(trial.size);
                matVector3 normal(0, 0, 0);
                // A miss is passed over, so this test judges the hits reported and does not demand
                // one for each entering step.
                if (!trial.space->Intersect(from, to, normal))
                    continue;
                ++hits;
                const bool in0 = trial.space->Contains(from), in1 = trial.space->Contains(to);
                EXPECT_TRUE(invert ? (in0 && !in1) : (!in0 && in1));
                EXPECT_NEAR(std::sqrt(normal.DotProduct(normal)), 1.0f, 1e-5f);
                const matVector3 d = to - from;
                // The normal must not point along the step; the allowance grows with the step's
                // length to cover rounding.
                EXPECT_LE(d.DotProduct(normal), 1e-5f * std::sqrt(d.DotProduct(d)));
            }
        }
        EXPECT_GT(hits, 200) << kKinds[kind];
    }
}

TEST_F(SpaceDifferentialTest, ElasticBouncesKeepTheSpeed)
{
    Numbers n;
    int bounced = 0;
    for (int t = 0; t < 200; ++t) {
        SCOPED_TRACE(t);
        pfxParticleGroup group;
        group.Setup(pfxPrimitivePoint, 64, assId(), 5, 2, 1, 3, true, false);
        for (int i = 0; i < 64; ++i) {
            pfxParticle* p = group.NewParticle();
            *p = pfxParticle{};
            p->Pos = n.Around(3);
            p->Vel = n.Around(6);
        }
        pfxBounce bounce;
        // No friction and full resilience leave a pure mirroring of the velocity, which keeps its
        // length. The random cutoff must not disturb that.
        bounce.SetFriction(0);
        bounce.SetResilience(1);
        bounce.SetCutoff(n.In(0, 3));
        matVector3 normal = n.Around(2);
        if (normal.DotProduct(normal) < 1e-2f)
            normal = matVector3(0, 1, 0);
        bounce.SetDomain(new pfxHalfSpace(matVector3(0, 1, 0), n.In(-2, 2)));
        // The constructor normalises but SetNormal keeps the length, so bounces are tried on
        // planes whose stored normal is not of unit length.
        static_cast<pfxHalfSpace*>(bounce.GetDomain())->SetNormal(normal);
        matVector3 before[64];
        for (int i = 0; i < 64; ++i)
            before[i] = group.GetParticle(i)->Vel;
        bounce.Apply(&group, n.In(0.1f, 1));
        for (int i = 0; i < 64; ++i) {
            const matVector3& v = group.GetParticle(i)->Vel;
            const float speed = std::sqrt(before[i].DotProduct(before[i]));
            EXPECT_NEAR(std::sqrt(v.DotProduct(v)), speed, 1e-5f * (1 + speed));
            // A changed velocity marks a bounce; the count shows that the speed check was not met
            // merely by particles left alone.
            if (!(v == before[i]))
                ++bounced;
        }
    }
    EXPECT_GT(bounced, 500);
}
