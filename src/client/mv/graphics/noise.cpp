#include "client/mv/graphics/noise.h"

#include <cmath>
#include <cstdlib>

namespace Morvane {

namespace {

NoiseTables g_tables;

// A gradient component in [-1, 1) in steps of 1/256.
float RandomComponent()
{
    return float(std::rand() % (NoiseTables::kLattice * 2) - NoiseTables::kLattice) / float(NoiseTables::kLattice);
}

// Scaled to unit length. A zero vector has no direction: it is drawn again,
// so that every gradient is a unit vector.
template <int N>
void RandomUnitGradient(float (&v)[N])
{
    for (;;) {
        float lengthSquared = 0.0f;
        for (float& c : v) {
            c = RandomComponent();
            lengthSquared += c * c;
        }
        if (lengthSquared > 0.0f) {
            const float length = std::sqrt(lengthSquared);
            for (float& c : v)
                c /= length;
            return;
        }
    }
}

}  // namespace

void InitNoiseTables()
{
    constexpr int n = NoiseTables::kLattice;
    NoiseTables& t = g_tables;
    for (int i = 0; i < n; ++i) {
        t.permutation[i] = i;
        t.gradient1[i] = RandomComponent();
        RandomUnitGradient(t.gradient2[i]);
        RandomUnitGradient(t.gradient3[i]);
    }
    for (int i = n - 1; i > 0; --i) {
        const int j = std::rand() % n;
        const int k = t.permutation[i];
        t.permutation[i] = t.permutation[j];
        t.permutation[j] = k;
    }
    // In order, so entries 512 and 513 repeat entries 0 and 1 as well.
    for (int i = 0; i < n + 2; ++i) {
        t.permutation[n + i] = t.permutation[i];
        t.gradient1[n + i] = t.gradient1[i];
        for (int c = 0; c < 2; ++c)
            t.gradient2[n + i][c] = t.gradient2[i][c];
        for (int c = 0; c < 3; ++c)
            t.gradient3[n + i][c] = t.gradient3[i][c];
    }
}

const NoiseTables& GetNoiseTables()
{
    return g_tables;
}

}  // namespace Morvane
