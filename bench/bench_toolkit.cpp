// The toolkit's window records over a long session: a window made and destroyed while
// many others live beside it and many more were destroyed before, and an owner destroyed
// with all the windows it owns (a session's end). Both should cost the same per window
// whatever the count: destroying a window finds what it owns, and leaves the lists it is
// in, without looking through the other windows.
#include "platform/toolkit/Afx.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Windows owned by host, as a host's viewer windows are owned by its main window.
std::vector<std::unique_ptr<CWnd>> ownedWindows(CWnd& host, long count) {
    std::vector<std::unique_ptr<CWnd>> windows;
    windows.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        windows.push_back(std::make_unique<CWnd>());
        windows.back()->CreateTopLevel("owned", CRect(0, 0, 64, 48), &host);
        windows.back()->ShowWindow(SW_SHOWNORMAL);
    }
    return windows;
}

// One window made, shown (so it is in the activation order) and destroyed, beside
// range(0) living windows of the same owner and as many destroyed before.
void BM_WindowMadeAndDestroyed(benchmark::State& state) {
    CWnd host;
    host.CreateTopLevel("host", CRect(0, 0, 640, 480));
    ownedWindows(host, state.range(0));  // made and destroyed: their records stay
    const auto living = ownedWindows(host, state.range(0));
    for (auto _ : state) {
        CWnd window;
        window.CreateTopLevel("window", CRect(0, 0, 64, 48), &host);
        window.ShowWindow(SW_SHOWNORMAL);
        window.DestroyWindow();
    }
    state.counters["living"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_WindowMadeAndDestroyed)->RangeMultiplier(8)->Range(64, 32768);

// An owner destroyed with the range(0) windows it owns; the time is per window.
void BM_OwnerDestroyedWithItsWindows(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto host = std::make_unique<CWnd>();
        host->CreateTopLevel("host", CRect(0, 0, 640, 480));
        auto windows = ownedWindows(*host, state.range(0));
        state.ResumeTiming();
        host->DestroyWindow();
        state.PauseTiming();
        windows.clear();
        host.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OwnerDestroyedWithItsWindows)->RangeMultiplier(8)->Range(64, 32768)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
