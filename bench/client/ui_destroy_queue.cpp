// UIManager::DestroyWidget of n widgets in one frame (each asks whether its
// widget is queued already) against the same queueing with that question
// answered by a search of the queue, at n = 1,000 and 8,000. Compare each
// pair, and each way's 8,000 against its 1,000 (8 when constant per widget).
#include "client/mv/ui/drawables/coloredrect.h"
#include "client/mv/ui/base/uimanager.h"
#include "../lumarc/bench_quiet.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <list>
#include <vector>

namespace {

std::vector<Widget*> MakeWidgets(size_t n)
{
    std::vector<Widget*> widgets;
    for (size_t i = 0; i < n; ++i)
        widgets.push_back(new ColoredRect(utlPoint(1, 1), true, 0xFFFFFFFFu));
    return widgets;
}

void BM_DestroyWidgetsThroughTheManager(benchmark::State& state)
{
    mvbench::QuietReports quiet;  // a manager without a device has no fonts
    UIManager ui;
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Widget*> widgets = MakeWidgets(n);
        state.ResumeTiming();
        for (Widget* w : widgets)
            ui.DestroyWidget(w, nullptr);
        state.PauseTiming();
        ui.Update(0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n));
}
BENCHMARK(BM_DestroyWidgetsThroughTheManager)->Arg(1000)->Arg(8000);

// The plain way: a list searched before each push.
void BM_QueueWithASearchOfTheList(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Widget*> widgets = MakeWidgets(n);
        std::list<Widget*> queue;
        state.ResumeTiming();
        for (Widget* w : widgets)
            if (std::find(queue.begin(), queue.end(), w) == queue.end())
                queue.push_back(w);
        benchmark::DoNotOptimize(queue.size());
        state.PauseTiming();
        for (Widget* w : queue)
            delete w;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n));
}
BENCHMARK(BM_QueueWithASearchOfTheList)->Arg(1000)->Arg(8000);

}  // namespace
