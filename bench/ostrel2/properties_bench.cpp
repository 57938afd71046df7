// Property lookup by name and listing along a deep class chain, and object
// creation by class name.
#include "ostrel2/properties/proDeclare.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{

// Five levels, four properties each: twenty properties through the chain.
class benchLevel0 : public proObject {
    // Each level pairs this macro with a PRO_IMPLEMENT_CLASS line further down. The fields have
    // initialisers, so reading one through its property gives a defined value.
    PRO_DECLARE_CLASS()
    int a0 = 0, b0 = 0, c0 = 0, d0 = 0;
};
class benchLevel1 : public benchLevel0 {
    PRO_DECLARE_CLASS()
    int a1 = 0, b1 = 0, c1 = 0, d1 = 0;
};
class benchLevel2 : public benchLevel1 {
    PRO_DECLARE_CLASS()
    int a2 = 0, b2 = 0, c2 = 0, d2 = 0;
};
class benchLevel3 : public benchLevel2 {
    PRO_DECLARE_CLASS()
    int a3 = 0, b3 = 0, c3 = 0, d3 = 0;
};
class benchLevel4 : public benchLevel3 {
    PRO_DECLARE_CLASS()
    int a4 = 0, b4 = 0, c4 = 0, d4 = 0;
};

} // namespace

// Each block names its parent class as a string, which the compiler does not check against the C++
// base, so a change to the inheritance above must be repeated here. The property lines that follow
// give the owning class, the property name, its type and the field. These macros sit outside the
// unnamed namespace but can still name its classes, because they are in the same translation unit.
PRO_IMPLEMENT_CLASS(benchLevel0, "proObject", proCreate<benchLevel0>)
PRO_PROPERTY(benchLevel0, a0, proPropertyIntNative, a0, "NULL")
PRO_PROPERTY(benchLevel0, b0, proPropertyIntNative, b0, "NULL")
PRO_PROPERTY(benchLevel0, c0, proPropertyIntNative, c0, "NULL")
PRO_PROPERTY(benchLevel0, d0, proPropertyIntNative, d0, "NULL")
PRO_IMPLEMENT_CLASS(benchLevel1, "benchLevel0", proCreate<benchLevel1>)
PRO_PROPERTY(benchLevel1, a1, proPropertyIntNative, a1, "NULL")
PRO_PROPERTY(benchLevel1, b1, proPropertyIntNative, b1, "NULL")
PRO_PROPERTY(benchLevel1, c1, proPropertyIntNative, c1, "NULL")
PRO_PROPERTY(benchLevel1, d1, proPropertyIntNative, d1, "NULL")
PRO_IMPLEMENT_CLASS(benchLevel2, "benchLevel1", proCreate<benchLevel2>)
PRO_PROPERTY(benchLevel2, a2, proPropertyIntNative, a2, "NULL")
PRO_PROPERTY(benchLevel2, b2, proPropertyIntNative, b2, "NULL")
PRO_PROPERTY(benchLevel2, c2, proPropertyIntNative, c2, "NULL")
PRO_PROPERTY(benchLevel2, d2, proPropertyIntNative, d2, "NULL")
PRO_IMPLEMENT_CLASS(benchLevel3, "benchLevel2", proCreate<benchLevel3>)
PRO_PROPERTY(benchLevel3, a3, proPropertyIntNative, a3, "NULL")
PRO_PROPERTY(benchLevel3, b3, proPropertyIntNative, b3, "NULL")
PRO_PROPERTY(benchLevel3, c3, proPropertyIntNative, c3, "NULL")
PRO_PROPERTY(benchLevel3, d3, proPropertyIntNative, d3, "NULL")
PRO_IMPLEMENT_CLASS(benchLevel4, "benchLevel3", proCreate<benchLevel4>)
PRO_PROPERTY(benchLevel4, a4, proPropertyIntNative, a4, "NULL")
PRO_PROPERTY(benchLevel4, b4, proPropertyIntNative, b4, "NULL")
PRO_PROPERTY(benchLevel4, c4, proPropertyIntNative, c4, "NULL")
PRO_PROPERTY(benchLevel4, d4, proPropertyIntNative, d4, "NULL")

namespace
{

// Each benchmark calls this before it creates an object or looks up a class, because a filter may
// run any one of them alone. In a full run Initialize is therefore called many times in one
// process.
void Init()
{
    proClassRegistry::Initialize();
}

// The root's last property: the longest search through the chain.
void BM_FindPropertyDeepestLevel(benchmark::State& state)
{
    Init();
    benchLevel4 object;
    for (auto _ : state)
        benchmark::DoNotOptimize(object.FindProperty("d0"));
}
BENCHMARK(BM_FindPropertyDeepestLevel);

// a4 is declared by the object's own class, so the result set against BM_FindPropertyDeepestLevel
// shows what the climb to the root class costs.
void BM_FindPropertyOwnLevel(benchmark::State& state)
{
    Init();
    benchLevel4 object;
    for (auto _ : state)
        benchmark::DoNotOptimize(object.FindProperty("a4"));
}
BENCHMARK(BM_FindPropertyOwnLevel);

void BM_FindPropertyMissing(benchmark::State& state)
{
    Init();
    benchLevel4 object;
    // None of the bench levels declares this name, so the search cannot stop early at one of their
    // twenty properties.
    for (auto _ : state)
        benchmark::DoNotOptimize(object.FindProperty("nothing"));
}
BENCHMARK(BM_FindPropertyMissing);

// With two dynamic properties searched first.
void BM_FindPropertyWithDynamic(benchmark::State& state)
{
    Init();
    benchLevel4 object;
    // Both are added before the loop, so only the lookup is timed. Neither name equals "d0", so
    // the search has to go on past them, and the difference from BM_FindPropertyDeepestLevel is
    // what they add.
    object.AddIntProperty(&object, "dyn1", 1);
    object.AddIntProperty(&object, "dyn2", 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(object.FindProperty("d0"));
}
BENCHMARK(BM_FindPropertyWithDynamic);

// One full listing (count, then every index) per iteration.
void BM_ListAllProperties(benchmark::State& state)
{
    Init();
    benchLevel4 object;
    for (auto _ : state) {
        // The count is asked for again in each iteration because it is part of the cost of a
        // listing.
        int count = object.GetPropertyCount();
        for (int i = 0; i < count; ++i)
            benchmark::DoNotOptimize(object.GetPropertyAt(i));
    }
    // Five levels times four properties. The 20 is written out and not taken from count, so adding
    // or removing a property above means changing it too, or the reported rate will be off.
    state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_ListAllProperties);

void BM_GetPropertyAtRoot(benchmark::State& state)
{
    Init();
    benchLevel4 object;
    // Fetches a single index without asking for the count, to set against the full walk in
    // BM_ListAllProperties.
    for (auto _ : state)
        benchmark::DoNotOptimize(object.GetPropertyAt(0));
}
BENCHMARK(BM_GetPropertyAtRoot);

void BM_CreateInstanceByName(benchmark::State& state)
{
    Init();
    for (auto _ : state) {
        // The string must match the class name given to PRO_IMPLEMENT_CLASS. The factory
        // registered there is proCreate<benchLevel4>.
        proObject* made = proClassRegistry::CreateInstance("benchLevel4");
        benchmark::DoNotOptimize(made);
        // The caller owns the new object, and its destruction is part of the timed work. Deleting
        // through the base pointer relies on proObject having a virtual destructor.
        delete made;
    }
}
BENCHMARK(BM_CreateInstanceByName);

void BM_ReadIntThroughProperty(benchmark::State& state)
{
    Init();
    benchLevel4 object;
    // The lookup stays outside the loop, so only GetValue is timed. The cast is not checked at run
    // time: it holds because c2 is registered above as proPropertyIntNative, and it must change if
    // that type does.
    auto* property = static_cast<proPropertyInt*>(object.FindProperty("c2"));
    for (auto _ : state)
        benchmark::DoNotOptimize(property->GetValue(&object));
}
BENCHMARK(BM_ReadIntThroughProperty);

} // namespace
