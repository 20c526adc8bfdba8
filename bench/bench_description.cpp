// Loading humanoid descriptions of 1, 10 and 100 MB: the markup reader and parser, the
// module's loader (real library, loaded by the host's loader), and pugixml parsing the
// same files, in one binary; and files of newlines only, the reader's worst case; and a
// walk over every node of the tree after the load, which makes each node's object. Each
// reports bytes per second and the peak memory of one load (growth of ru_maxrss in a
// fresh process that makes just that load).
#include "description/Markup.h"
#include "host/core/ModuleLibrary.h"
#include "module/Inspect.h"
#include "platform/host/JHost.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
    // Made once and never destroyed, so the exit handler that removes it can read it.
    static const fs::path* dir = [] {
        // No '.' in the folder: the description of <dir>/dN.wrl is <dir>/dN.xml.
        char pattern[] = "/tmp/marionette-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        auto* made = new fs::path(pattern);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(scratch(), ignored);
        });
        return made;
    }();
    return *dir;
}

// <scratch>/dN.ext
std::string scratchFile(int megabytes, const char* extension) {
    std::string name = "d";
    name.append(std::to_string(megabytes)).append(extension);
    return (scratch() / name).string();
}

// <scratch>/dN<extension>, written on first use by write(file, bytes wanted).
const std::string& scratchDescription(int megabytes, const char* extension,
                                      void (*write)(std::FILE*, long long)) {
    static std::map<std::string, std::string> made;
    const std::string path = scratchFile(megabytes, extension);
    auto found = made.find(path);
    if (found != made.end()) return found->second;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("can't write the description files");
    write(file, static_cast<long long>(megabytes) << 20);
    std::fclose(file);
    return made.emplace(path, path).first->second;
}

// A description of at least `megabytes` MB: a header, then joints written as a person
// would, one element a line, indented.
const std::string& description(int megabytes) {
    return scratchDescription(megabytes, ".xml", [](std::FILE* file, long long target) {
        long long written = std::fprintf(file, "<?xml version=\"1.0\"?>\n<humanoid>\n");
        for (int i = 0; written < target; ++i) {
            written += std::fprintf(file,
                                    "  <joint>\n    <name>joint_%d</name>\n    <defname>node_%d</defname>\n"
                                    "    <axis>xz</axis>\n    <swing>+-</swing>\n  </joint>\n",
                                    i, i);
        }
        std::fprintf(file, "</humanoid>\n");
    });
}

// A file of `megabytes` MB of newlines only: every byte a stored line, a token and a child
// of the root.
const std::string& newlines(int megabytes) {
    return scratchDescription(megabytes, "n.xml", [](std::FILE* file, long long target) {
        const std::string block(1 << 20, '\n');
        for (long long written = 0; written < target; written += static_cast<long long>(block.size()))
            std::fwrite(block.data(), 1, block.size(), file);
    });
}

long long fileSize(const std::string& path) { return static_cast<long long>(fs::file_size(path)); }

// Peak memory of one load, in MB: this program runs again as `--peak=KIND:PATH`, makes
// one load in a fresh process and prints how far ru_maxrss rose over its start.
double peakMegabytes(const char* kind, const std::string& path) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return -1;
    self[length] = '\0';
    std::string command = "'";
    command.append(self).append("' --peak=").append(kind).append(":").append(path);
    std::FILE* child = popen(command.c_str(), "r");
    if (!child) return -1;
    double megabytes = -1;
    if (std::fscanf(child, "%lf", &megabytes) != 1) megabytes = -1;
    pclose(child);
    return megabytes;
}

void report(benchmark::State& state, const std::string& path, const char* kind, const std::string& argument) {
    const long long bytes = fileSize(path);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetComplexityN(bytes);
    state.counters["file_MB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["peak_MB"] = peakMegabytes(kind, argument);
}

// Reads and parses path into a fresh root and hands the root to use, while the reader
// and the tree live.
template <typename Use>
void readAndParse(const std::string& path, Use use) {
    XMLReader reader;
    reader.load(path.c_str());
    XMLTag root(0, "ROOT");
    if (reader.hasTokens()) {
        XMLParser parser;
        parser.parse(reader, root);
    }
    use(root);
}

void readAndParse(const std::string& path) {
    readAndParse(path, [](XMLTag& root) { benchmark::DoNotOptimize(root.find("humanoid")); });
}

// Counts the nodes, and so makes every node's object.
class Walker : public XMLVisitor {
public:
    bool visit(XMLElement&) override {
        ++nodes;
        return true;
    }
    long long nodes = 0;
};

void readParseAndWalk(const std::string& path) {
    readAndParse(path, [](XMLTag& root) {
        Walker walker;
        root.accept(walker);
        benchmark::DoNotOptimize(walker.nodes);
    });
}

void BM_ReaderParserWalk(benchmark::State& state) {
    const std::string& path = description(static_cast<int>(state.range(0)));
    for (auto _ : state) readParseAndWalk(path);
    report(state, path, "walk", path);
}

void BM_ReaderParser(benchmark::State& state) {
    const std::string& path = description(static_cast<int>(state.range(0)));
    for (auto _ : state) readAndParse(path);
    report(state, path, "reader", path);
}

void pugiParse(const std::string& path) {
    pugi::xml_document document;
    pugi::xml_parse_result result = document.load_file(path.c_str());
    // Newlines alone hold no element: pugixml reads them all and says so.
    if (!result && result.status != pugi::status_no_document_element) throw std::runtime_error(result.description());
    benchmark::DoNotOptimize(document.child("humanoid"));
}

void BM_Pugixml(benchmark::State& state) {
    const std::string& path = description(static_cast<int>(state.range(0)));
    for (auto _ : state) pugiParse(path);
    report(state, path, "pugixml", path);
}

const MarionetteInspector* inspector() {
    static ModuleLibrary library;
    static const MarionetteInspector* table = [] {
        std::string path = MARIONETTE_LIBDIR "/libmarionette.so";
        if (const char* chosen = std::getenv("MARIONETTE_LIBRARY")) path = chosen;
        if (!library.load(path)) throw std::runtime_error(library.error());
        auto entry = reinterpret_cast<MarionetteInspectorFunction>(library.symbol("marionetteInspector"));
        return entry ? entry() : nullptr;
    }();
    return table;
}

void loadInto(JModuleObj& module, const std::string& world) {
    inspector()->loadHumanoid(&module, world.c_str());
    MarionetteState s{};
    inspector()->state(&module, &s);
    if (s.jointCount != 100) throw std::runtime_error("the loader found no 100 joints");
}

void BM_Loader(benchmark::State& state) {
    const int megabytes = static_cast<int>(state.range(0));
    const std::string& path = description(megabytes);
    const std::string world = scratchFile(megabytes, ".wrl");
    if (!inspector()) {
        state.SkipWithError("the module library exports no inspector");
        return;
    }
    std::unique_ptr<JModuleObj> module = JRegistry::instance().create("Marionette");
    for (auto _ : state) loadInto(*module, world);
    report(state, path, "loader", world);
}

void BM_ReaderParserNewlines(benchmark::State& state) {
    const std::string& path = newlines(static_cast<int>(state.range(0)));
    for (auto _ : state) readAndParse(path);
    report(state, path, "reader", path);
}

void BM_PugixmlNewlines(benchmark::State& state) {
    const std::string& path = newlines(static_cast<int>(state.range(0)));
    for (auto _ : state) pugiParse(path);
    report(state, path, "pugixml", path);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)->UseRealTime();
}

BENCHMARK(BM_ReaderParser)->Apply(sizes);
BENCHMARK(BM_Loader)->Apply(sizes);
BENCHMARK(BM_Pugixml)->Apply(sizes);
BENCHMARK(BM_ReaderParserNewlines)->Apply(sizes);
BENCHMARK(BM_PugixmlNewlines)->Apply(sizes);
// A walk makes an object for every node, about 15 times the file for descriptions: up
// to 10 MB, so a run stays within a shared machine's memory.
void walkSizes(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)->UseRealTime();
}
BENCHMARK(BM_ReaderParserWalk)->Apply(walkSizes);

long maxrssKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One load of KIND (reader, walk, loader, pugixml) from PATH; prints the peak growth in MB.
int measurePeak(const std::string& request) {
    const std::size_t colon = request.find(':');
    if (colon == std::string::npos) return 2;
    const std::string kind = request.substr(0, colon), path = request.substr(colon + 1);
    std::unique_ptr<JModuleObj> module;
    if (kind == "loader") {
        if (!inspector()) return 1;
        module = JRegistry::instance().create("Marionette");
    }
    const long before = maxrssKilobytes();
    if (kind == "reader") readAndParse(path);
    else if (kind == "walk") readParseAndWalk(path);
    else if (kind == "pugixml") pugiParse(path);
    else if (kind == "loader") loadInto(*module, path);
    else return 2;
    std::printf("%.1f\n", static_cast<double>(maxrssKilobytes() - before) / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strncmp(argv[1], "--peak=", 7) == 0) return measurePeak(argv[1] + 7);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
