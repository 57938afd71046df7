// Hot math paths: matrix products, point transforms through a transform's
// cached matrix, quaternion products and interpolation, segment distances.
#include <benchmark/benchmark.h>

#include "ostrel2/math/matDistance.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matTransform.h"

namespace {

// Both operands come from one transform and are built before the loop, so only the product is
// timed. The result goes to a separate matrix, which leaves the inputs the same in each iteration.
void BM_MatrixMultiply(benchmark::State& state) {
    matTransform t;
    t.SetYawPitchRoll(0.3f, 0.2f, 0.1f);
    t.SetPosition(matVector3(1, 2, 3));
    matMatrix4x4 a = t.GetMatrix(), b = t.GetInverseMatrix(), out;
    for (auto _ : state) {
        matMatrixMultiply(a, b, out);
        benchmark::DoNotOptimize(out);
        // Makes the compiler treat memory as observed here, so the stores into out cannot be
        // dropped or merged across iterations.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MatrixMultiply);

void BM_TransformPoint(benchmark::State& state) {
    matTransform t;
    t.SetYawPitchRoll(0.3f, 0.2f, 0.1f);
    t.SetPosition(matVector3(1, 2, 3));
    t.SetUniformScale(1.5f);
    matVector3 p(0.5f, -1.0f, 2.0f);
    for (auto _ : state) {
        // The result becomes the next input, so each call has to wait for the one before it. This
        // measures latency, not how many independent calls can overlap.
        p = t.TransformPoint(p);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_TransformPoint);

// A moving transform: each iteration patches the position and transforms
// back through the rebuilt inverse.
void BM_SetPositionInverseTransformPoint(benchmark::State& state) {
    matTransform t;
    t.SetYawPitchRoll(0.3f, 0.2f, 0.1f);
    float x = 0;
    for (auto _ : state) {
        // Stepping x before the call keeps the position from being a loop constant.
        x += 0.001f;
        t.SetPosition(matVector3(x, 2, 3));
        matVector3 p = t.InverseTransformPoint(matVector3(1, 1, 1));
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_SetPositionInverseTransformPoint);

void BM_QuaternionMultiply(benchmark::State& state) {
    matQuaternion a, b;
    a.FromYPR(0.3f, 0.2f, 0.1f);
    b.FromYPR(-0.1f, 0.05f, 0.2f);
    for (auto _ : state) {
        // a is both an operand and the last argument, so Multiply has to tolerate aliasing, and
        // successive products form a dependency chain.
        matQuaternion::Multiply(a, b, a);
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_QuaternionMultiply);

void BM_QuaternionSlerp(benchmark::State& state) {
    matQuaternion a, b, out;
    a.FromYPR(0.3f, 0.2f, 0.1f);
    b.FromYPR(-1.1f, 0.5f, 0.9f);
    float t = 0;
    for (auto _ : state) {
        // Sweeps the interpolation range and then restarts at 0. The test comes before the step,
        // so the largest t can pass 1.0f by less than 0.001.
        t = t < 1.0f ? t + 0.001f : 0.0f;
        matQuaternion::Slerp(a, b, t, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_QuaternionSlerp);

void BM_QuaternionFromYPR(benchmark::State& state) {
    matQuaternion q;
    float yaw = 0;
    for (auto _ : state) {
        yaw += 0.001f;
        q.FromYPR(yaw, 0.2f, 0.1f);
        benchmark::DoNotOptimize(q);
    }
}
BENCHMARK(BM_QuaternionFromYPR);

void BM_SegmentSegmentDistance(benchmark::State& state) {
    // The closest points lie inside both segments, about 0.44 along the first and 0.48 along the
    // second, so the answer is not an end point.
    const matVector3 a0(0, 0, 0), b0(1, 0.2f, 0), a1(0.5f, 1, -1), b1(0.4f, -1, 1);
    matVector3 c0, c1;
    for (auto _ : state) {
        float d = matDistanceSqSegmentSegment(a0, b0, a1, b1, &c0, &c1);
        benchmark::DoNotOptimize(d);
        benchmark::DoNotOptimize(c0);
    }
}
BENCHMARK(BM_SegmentSegmentDistance);

}  // namespace
