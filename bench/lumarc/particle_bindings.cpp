// The particle bindings against the plain way: a float setting read and
// written through its proProperty against the owner's own accessors, and a
// write by name (proObject::SetValue, text parsed) against the same write
// through the binding pointer.
#include "lumarc/particle/pfxDrag.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proPropertyScalar.h"

#include <benchmark/benchmark.h>

namespace {

proPropertyFloatNative* Coefficient()
{
    proClassRegistry::Initialize();
    return dynamic_cast<proPropertyFloatNative*>(pfxDrag::StaticClass()->FindProperty("Coefficient"));
}

void BM_BindingGetSet(benchmark::State& state)
{
    proPropertyFloatNative* property = Coefficient();
    pfxDrag drag;
    float v = 0.0f;
    for (auto _ : state) {
        property->SetValue(&drag, v + 0.5f);
        v = property->GetValue(&drag);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_BindingGetSet);

// The same through the owner's accessors (no notice).
void BM_DirectGetSet(benchmark::State& state)
{
    pfxDrag drag;
    float v = 0.0f;
    for (auto _ : state) {
        drag.SetCoefficient(v + 0.5f);
        benchmark::ClobberMemory();
        v = drag.GetCoefficient();
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_DirectGetSet);

void BM_WriteByName(benchmark::State& state)
{
    Coefficient();
    pfxDrag drag;
    for (auto _ : state) {
        proObject::SetValue("0.25", "Coefficient", &drag);
        benchmark::DoNotOptimize(drag.GetCoefficient());
    }
}
BENCHMARK(BM_WriteByName);

void BM_WriteThroughBinding(benchmark::State& state)
{
    proPropertyFloatNative* property = Coefficient();
    pfxDrag drag;
    for (auto _ : state) {
        property->FromString(&drag, "0.25");
        benchmark::DoNotOptimize(drag.GetCoefficient());
    }
}
BENCHMARK(BM_WriteThroughBinding);

} // namespace
