// Accessory products in their loop, against the plain way, in one run:
// 1,000 products each holding a mesh hung at VFX1 of a body of its own,
// updated a frame at a time without forced re-hanging, against refreshing
// the same meshes' and bodies' connections and bounds directly (what an
// update without re-hanging must do for each).
#include "client/mv/specialfx/sfxaccessoryevent.h"
#include "client/mv/specialfx/sfxpackage.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/gfxBody.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using Morvane::SfxAccessoryProduct;

constexpr int kProducts = 1000;

gfxBody* Parent(int i)
{
    auto* body = new gfxBody;
    body->SetNumBones(1);
    body->GetConnectionPoints().Create();
    phyCPDefinition point(new phyCPDefinitionImpl);
    point->m_id = 1;
    point->m_position = matVector3(0.0f, 1.0f, 0.0f);
    point->m_attributes.push_back({"cpName", "HPS_VFX1"});
    body->GetConnectionPoints()->m_points.push_back(point);
    body->SetPosition(matVector3(float(i % 40), 0.0f, float(i / 40)));
    return body;
}

void BM_AccessoryProductsUpdate(benchmark::State& state)
{
    // One for the whole run, never ended: its loader thread outlives each
    // benchmark's products and the program's own statics.
    static assManager* assets = new assManager;
    (void)assets;
    utlRefHandle<Morvane::SfxPackage> package(new Morvane::SfxPackage);
    Morvane::SfxAccessoryEvent event;
    event.animations[SfxAccessoryProduct::Loop] = assId("loop.anm");
    std::vector<std::unique_ptr<gfxBody>> parents;
    std::vector<std::unique_ptr<SfxAccessoryProduct>> products;
    for (int i = 0; i < kProducts; ++i) {
        parents.emplace_back(Parent(i));
        products.emplace_back(new SfxAccessoryProduct(package.Get(), parents.back().get(), new gfxBody, event));
    }
    Morvane::SfxTime time;
    time.delta_ms = 16;
    for (auto _ : state) {
        time.time_ms += 16;
        for (auto& product : products)
            product->Update(time);
    }
    if (!products.back()->IsAlive())
        state.SkipWithError("the products left their loop");
    state.SetItemsProcessed(state.iterations() * kProducts);
    products.clear();
    package->Unload();
}

// The plain way: each mesh hung by a connection kept beside it, its and its
// parent's connections and bounds refreshed.
void BM_PlainConnectionsUpdate(benchmark::State& state)
{
    std::vector<std::unique_ptr<gfxBody>> parents, meshes;
    std::vector<std::unique_ptr<gfxConnection>> connections;
    for (int i = 0; i < kProducts; ++i) {
        parents.emplace_back(Parent(i));
        meshes.emplace_back(new gfxBody);
        connections.emplace_back(new gfxConnection(false));
        connections.back()->Connect(1, parents.back().get(), -1, meshes.back().get());
        connections.back()->Update();
    }
    for (auto _ : state)
        for (int i = 0; i < kProducts; ++i)
            for (gfxBodyBase* body : {static_cast<gfxBodyBase*>(meshes[size_t(i)].get()),
                                      static_cast<gfxBodyBase*>(parents[size_t(i)].get())}) {
                body->UpdateConnections();
                body->SetBoundsDirty();
                body->UpdateBounds();
            }
    state.SetItemsProcessed(state.iterations() * kProducts);
    connections.clear();
}

}  // namespace

BENCHMARK(BM_AccessoryProductsUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainConnectionsUpdate)->Unit(benchmark::kMicrosecond);
