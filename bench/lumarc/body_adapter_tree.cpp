// Building the adapter tree of a 50-piece skinned body (body adapter, then
// every piece adapter with its effect, user-data and bone-palette children)
// against a plain walk making the same child records (an object per adapter
// added by name, a text property per bone and user-data pair), in one run
// (counters: us per tree, ratio).
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyAdapter.h"
#include "lumarc/graphics/gfxGeometryPieceAdapter.h"
#include "lumarc/graphics/gfxGeometryPieceSkinned.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proStringUtils.h"
#include "ostrel2/util/utlStringTable.h"
#include "bench_quiet.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kPieces = 50;
constexpr int kBones = 24;

utlStringId Name(const std::string& text) { return utlStringTable::GetGlobal().AddString(text.c_str()); }

struct Scene {
    Scene()
    {
        proClassRegistry::Initialize();
        std::vector<utlStringId> palette;
        for (int b = 0; b < kBones; ++b)
            palette.push_back(Name("bench_bone" + std::to_string(b)));
        for (int i = 0; i < kPieces; ++i) {
            auto* piece = new gfxGeometryPieceSkinned;
            piece->SetLabels(Name(i % 5 ? "bench_part" + std::to_string(i) : std::string("bench_part")), utlStringId());
            piece->SetBonePalette(palette);
            piece->GetUserData() = {{Name("lod"), Name("1")}, {Name("tag"), Name("bench")}};
            body.AddPiece(piece);
        }
    }
    // Every child record the tree holds: each piece adapter, its effect,
    // user-data and bone-palette children, and their text properties.
    int Records() const { return kPieces * (1 + 3 + 2 + kBones); }
    gfxBody body;
    mvbench::QuietReports quiet;
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

void BuildTree(gfxBody& body)
{
    gfxBodyAdapter adapter(&body);
    adapter.Initialize();
    proObject* geometry = proGetValueAsObject(adapter.FindProperty("Geometry"), &adapter);
    for (int i = 0; geometry && i < geometry->GetPropertyCount(); ++i)
        if (auto* piece = dynamic_cast<proAdapterShared*>(proGetValueAsObject(geometry->GetPropertyAt(i), geometry)))
            piece->Initialize();
    benchmark::DoNotOptimize(geometry);
}

void PlainWalk(gfxBody& body)
{
    proObject root;
    auto* container = new proObject;
    root.AddChild(container, "Geometry", false);
    char name[64];
    int index = 0;
    for (gfxGeometryPiece* piece : body.GetPieces()) {
        auto* adapter = new proObject;
        snprintf(name, sizeof name, "%s%d", piece->GetFirstLabel().GetString(), index++);
        container->AddChild(adapter, name, false);
        adapter->AddChild(new proObject, "effect", false);
        auto* userData = new proObject;
        adapter->AddChild(userData, "User_Data", false);
        for (const auto& [key, value] : piece->GetUserData())
            proObject::AddStringProperty(userData, key.GetString(), value.GetString());
        auto* bones = new proObject;
        adapter->AddChild(bones, "Skin_Bones", false);
        int b = 0;
        for (utlStringId bone : static_cast<gfxGeometryPieceSkinned*>(piece)->GetBonePalette()) {
            snprintf(name, sizeof name, "Bone_%.3d", b++);
            proObject::AddStringProperty(bones, name, bone.GetString());
        }
    }
    benchmark::DoNotOptimize(container);
}

void AdapterTree(benchmark::State& state)
{
    Scene& s = TheScene();
    for (auto _ : state)
        BuildTree(s.body);
    state.counters["records"] = s.Records();
}
BENCHMARK(AdapterTree)->Unit(benchmark::kMicrosecond);

void PlainRecords(benchmark::State& state)
{
    Scene& s = TheScene();
    for (auto _ : state)
        PlainWalk(s.body);
}
BENCHMARK(PlainRecords)->Unit(benchmark::kMicrosecond);

// Both ways back to back in one run, so the ratio sees the same load.
void AdapterTreeRatio(benchmark::State& state)
{
    Scene& s = TheScene();
    using clock = std::chrono::steady_clock;
    double treeTime = 0, plainTime = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        BuildTree(s.body);
        auto t1 = clock::now();
        PlainWalk(s.body);
        auto t2 = clock::now();
        treeTime += std::chrono::duration<double>(t1 - t0).count();
        plainTime += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["tree_us"] = 1e6 * treeTime / double(state.iterations());
    state.counters["plain_us"] = 1e6 * plainTime / double(state.iterations());
    state.counters["ratio"] = treeTime / plainTime;
}
BENCHMARK(AdapterTreeRatio)->Unit(benchmark::kMillisecond);

} // namespace
