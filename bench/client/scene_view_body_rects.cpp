// The scene view's screen rectangles of 1,000 bodies (boxes of 1 to 3 m
// scattered 5 to 100 m before a 640 x 480 camera, some partly outside the
// view), as the overhead names and target markers ask for them every
// frame, against a plain loop that takes each body's eight corners through
// one combined world-view-projection matrix in a float array. Compare the
// times per 1,000 bodies.
#include "client/mv/ui/widgets/sceneview.h"
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/math/matTransform.h"

#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// Times two ways of finding bodies' screen rectangles over one shared scene. The scene is made
// once, with a fixed seed, so both benchmarks see the same bodies and the same camera. One calls
// the view's GetBodyScreenRect for each body; the other first copies matrices and bounds into
// plain arrays, outside its timed loop, and then does only arithmetic. Both count the bodies that
// gave a rectangle and hand the count and the last rectangle to DoNotOptimize, so that the work is
// not removed.
constexpr int kBodies = 1000;

// The bodies have no geometry: their bounds are set by hand, and a position and a box are all that
// the rectangles need.
struct Scene {
    Scene() : view(utlPoint(640, 480), true)
    {
        TiXmlElement element("SceneView");
        view.Load(&element);
        std::mt19937 random(7);
        // `size` draws half an edge, so 0.5 to 1.5 gives boxes of 1 to 3. Heights use half of
        // `across`, -30 to 30, as the view is wider than it is high.
        std::uniform_real_distribution<float> across(-60.0f, 60.0f), depth(5.0f, 100.0f), size(0.5f, 1.5f);
        for (int i = 0; i < kBodies; ++i) {
            bodies.push_back(std::make_unique<gfxBody>());
            gfxBody& body = *bodies.back();
            body.SetPosition(matVector3(across(random), across(random) * 0.5f, depth(random)));
            const float half = size(random);
            body.EditBounds().SetMinMax(matVector3(-half, -half, -half), matVector3(half, half, half));
        }
    }
    SceneView view;
    std::vector<std::unique_ptr<gfxBody>> bodies;
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

void BM_GetBodyScreenRect(benchmark::State& state)
{
    Scene& scene = TheScene();
    int rect[4];
    for (auto _ : state) {
        int found = 0;
        for (const auto& body : scene.bodies)
            found += scene.view.GetBodyScreenRect(body.get(), rect);
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(rect);
    }
    state.SetItemsProcessed(state.iterations() * kBodies);
}
BENCHMARK(BM_GetBodyScreenRect);

// The same rectangles: world x view x projection once a body, then the
// corners in homogeneous coordinates, divided by w and mapped to pixels.
void BM_PlainCornerLoop(benchmark::State& state)
{
    Scene& scene = TheScene();
    gfxView& view = *scene.view.GetView();
    // Brought up to date before GetProjection is read below, or the combined matrix could hold an
    // old projection.
    view.UpdateProjection();
    float viewProjection[16];
    {
        matMatrix4x4 m;
        // View first, then projection: points are row vectors multiplied from the left, which also
        // puts each body's world matrix in front of this product.
        matMatrixMultiply(view.GetCamera().GetInverseMatrix(), view.GetProjection(), m);
        std::copy(&m._11, &m._11 + 16, viewProjection);
    }
    struct Box {
        float world[16];
        float lo[3], hi[3];
    };
    std::vector<Box> boxes;
    for (const auto& body : scene.bodies) {
        Box b;
        // Transforms and bounds are read here, before the timed loop, so their accessors cost the
        // plain side nothing.
        const matMatrix4x4& w = body->GetTransform().GetMatrix();
        std::copy(&w._11, &w._11 + 16, b.world);
        const phyBoundingBox& box = body->GetBounds();
        for (int k = 0; k < 3; ++k) {
            // Indexing from the address of x relies on x, y and z lying next to each other as
            // floats.
            b.lo[k] = (&box.GetMin().x)[k];
            b.hi[k] = (&box.GetMax().x)[k];
        }
        boxes.push_back(b);
    }
    const float width = float(view.GetWidth()), height = float(view.GetHeight());
    int rect[4];
    for (auto _ : state) {
        int found = 0;
        for (const Box& b : boxes) {
            float m[16];
            // Entry (r, c) is row r of the world matrix times column c of view-projection. This is
            // done once a body, so that each corner needs one matrix only.
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    m[r * 4 + c] = b.world[r * 4 + 0] * viewProjection[0 * 4 + c] +
                                   b.world[r * 4 + 1] * viewProjection[1 * 4 + c] +
                                   b.world[r * 4 + 2] * viewProjection[2 * 4 + c] +
                                   b.world[r * 4 + 3] * viewProjection[3 * 4 + c];
            bool any = false;
            // Each bit of `corner` picks the high or low side of one axis: corner 5, binary 101,
            // is high x, low y, high z.
            for (int corner = 0; corner < 8; ++corner) {
                const float x = corner & 1 ? b.hi[0] : b.lo[0], y = corner & 2 ? b.hi[1] : b.lo[1],
                            z = corner & 4 ? b.hi[2] : b.lo[2];
                const float hx = x * m[0] + y * m[4] + z * m[8] + m[12];
                const float hy = x * m[1] + y * m[5] + z * m[9] + m[13];
                const float hz = x * m[2] + y * m[6] + z * m[10] + m[14];
                const float hw = x * m[3] + y * m[7] + z * m[11] + m[15];
                const float px = hx / hw, py = hy / hw, pz = hz / hw;
                // Corners outside the view are dropped, so a partly visible body gets the
                // rectangle of its inside corners only, and one with no corner inside gets none.
                // The negated test also drops the NaN or infinity that a w of 0 gives.
                if (!(pz > 0.0f && pz < 1.0f && px > -1.0f && px < 1.0f && py > -1.0f && py < 1.0f))
                    continue;
                // Maps -1..1 to pixels, with y turned over since screen rows grow downward. At 640
                // x 480, px 0 and py 0.5 give (320, 120). Rounding can reach 640 or 480 itself.
                const int sx = int(std::lround(width * (px + 1.0f) * 0.5f));
                const int sy = int(std::lround(height * (1.0f - py) * 0.5f));
                // The first corner inside sets all four sides, since `rect` still holds the
                // previous body's values.
                if (!any) {
                    rect[0] = rect[2] = sx;
                    rect[1] = rect[3] = sy;
                    any = true;
                    continue;
                }
                rect[0] = std::min(rect[0], sx);
                rect[1] = std::min(rect[1], sy);
                rect[2] = std::max(rect[2], sx);
                rect[3] = std::max(rect[3], sy);
            }
            found += any;
        }
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(rect);
    }
    state.SetItemsProcessed(state.iterations() * kBodies);
}
BENCHMARK(BM_PlainCornerLoop);

}  // namespace
