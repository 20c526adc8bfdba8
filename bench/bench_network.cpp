// Reading a saved network of 10^4, 10^5 and 10^6 modules, each a value source linked to
// the next: the document reader and the network built from it (JNetwork::parse, the
// reader behind `load`). Time per module stays flat when reading is linear.
#include "platform/host/JHost.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace {

// The text that saving a chain of `modules` value sources writes.
const std::string& chain(int modules) {
    static std::map<int, std::string> made;
    auto found = made.find(modules);
    if (found != made.end()) return found->second;
    JNetwork network;
    JModuleObj* previous = nullptr;
    for (int i = 0; i < modules; ++i) {
        JModuleObj* m = network.adopt(std::make_unique<JValueSource>(), "source " + std::to_string(i));
        if (previous) network.link(previous, 0, m, 0);
        previous = m;
    }
    return made.emplace(modules, network.serialize()).first->second;
}

void BM_ReadNetwork(benchmark::State& state) {
    const int modules = static_cast<int>(state.range(0));
    const std::string& text = chain(modules);
    for (auto _ : state) {
        JNetwork network;
        network.parse(text, "bench.mnet");
        benchmark::DoNotOptimize(network.moduleNames().size());
    }
    state.SetItemsProcessed(state.iterations() * modules);
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size()));
    state.SetComplexityN(modules);
}
BENCHMARK(BM_ReadNetwork)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
