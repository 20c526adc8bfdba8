// Arbitrary bytes as a world file, picked in a world viewer control as the window picks
// one: read (and drawn once) by the engine in a world process of its own. Whatever the
// engine does there (its crashes are its own findings, counted and printed at the end),
// the control in this process must answer: the world loaded, or refused with a reason,
// and a picture of the size asked for.
//
// With FUZZ_WORLD_CRASHES=FOLDER, each world that made the engine crash (any signal of
// its own, or its sandbox's) is kept there as crash-HASH (HASH: the bytes' FNV-1a), so that
// fuzz/world-signatures.sh can group them by where in the engine they crash.
#include "platform/worldviewer/WorldViewer.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

std::string folder;
IDispatch* control = nullptr;
IWorldImage* pictures = nullptr;
long worlds = 0, loaded = 0;
std::map<std::string, long> refusals;  // the cause after "the reader ", or "refused"
std::string crashFolder;                // where worlds that crashed the engine are kept

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_world: %s\n", what.c_str());
    std::abort();
}

void keepCrash(const std::uint8_t* data, std::size_t size) {
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "/crash-%016llx", static_cast<unsigned long long>(hash));
    std::ofstream out(crashFolder + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) fail("can't keep a crash in " + crashFolder);
}

void summary() {
    std::fprintf(stderr, "fuzz_world: %ld worlds, %ld loaded", worlds, loaded);
    for (const auto& [cause, count] : refusals) std::fprintf(stderr, ", %ld %s", count, cause.c_str());
    std::fprintf(stderr, "\n");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// "The world could not be read: the reader crashed (signal 11)" -> "crashed (signal 11)".
std::string causeOf(const std::string& error) {
    const std::string stopped = "The world could not be read: the reader ";
    if (error.rfind(stopped, 0) == 0) return error.substr(stopped.size());
    if (error.rfind("Can't load world '", 0) == 0) return "refused by the reader";
    fail("a refusal without a reason of ours: " + error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/fuzz-world-XXXXXX";
    if (!mkdtemp(pattern)) fail("can't make a scratch folder");
    folder = pattern;
    if (const char* keep = std::getenv("FUZZ_WORLD_CRASHES"); keep && *keep) crashFolder = keep;
    std::atexit(summary);
    worldviewer::Limits limits;
    limits.readSeconds = 2;
    limits.workSeconds = 2;
    limits.memoryBytes = std::uint64_t{512} << 20;
    limits.fileBytes = std::uint64_t{16} << 20;
    worldviewer::setLimits(limits);
    worldviewer::setStopSink([](const std::string&) {});
    IUnknown* made = worldviewer::createControl();
    void* p = nullptr;
    if (FAILED(made->QueryInterface(IID_IDispatch, &p))) fail("no IDispatch");
    control = static_cast<IDispatch*>(p);
    if (FAILED(made->QueryInterface(IID_IWorldImage, &p))) fail("no IWorldImage");
    pictures = static_cast<IWorldImage*>(p);
    made->Release();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    const std::string path = folder + (gzip ? "/w.wrz" : "/w.wrl");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ++worlds;
    VARIANT argument(path), result;
    std::string error;
    const HRESULT hr =
        control->Invoke(worldviewer::dispidWorld, DISPATCH_PROPERTYPUT, &argument, 1, &result, &error);
    if (hr == S_OK) {
        ++loaded;
        std::string shown;
        if (pictures->WorldPath(&shown) != S_OK || shown != path) fail("the loaded world is not shown");
    } else if (hr == DISP_E_EXCEPTION) {
        const std::string cause = causeOf(error);
        ++refusals[cause];
        if (!crashFolder.empty() && (cause.rfind("crashed", 0) == 0 || cause.rfind("made a system call", 0) == 0))
            keepCrash(data, size);
    } else {
        fail("a pick answered neither success nor a refusal");
    }
    // Whatever became of the pick, the control draws (the world, or the one before it,
    // or only its background), or says it can't.
    std::vector<std::uint8_t> rgba;
    if (pictures->Render(40, 30, &rgba) == S_OK && rgba.size() != 40u * 30 * 4)
        fail("a picture of the wrong size");
    return 0;
}
