// Arbitrary bytes as a saved network: through the document reader (parseSavedDocument)
// and the network reader (JNetwork::parse), checking what the format promises:
//   - a refused file raises JFormatError and nothing else, naming the file and a line
//     within it, and leaves the network it was read into as it was;
//   - a file the network reader takes, the document reader takes too;
//   - what a network read from any accepted file writes, it reads back, and then writes
//     the same text again (saving is stable).
// With the real module library loaded, "Marionette" modules read their content (which
// reads the description beside their saved world path); with MARIONETTE_FUZZ_BARE=1 the
// library is not loaded, and only the host's own value sources are known types.
#include "host/core/ModuleLibrary.h"
#include "platform/host/JHost.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

const char* const fileName = "fuzz.mnet";
ModuleLibrary* library = nullptr;

[[noreturn]] void fail(const std::string& what, const std::string& text) {
    std::fprintf(stderr, "fuzz_network: %s\n--- input ---\n%s\n--- end ---\n", what.c_str(),
                 text.substr(0, 4000).c_str());
    std::abort();
}

int linesOf(const std::string& text) {
    int lines = 1;
    for (char c : text) lines += c == '\n';
    return lines;
}

// A refusal names the file and a line that is in it.
void checkRefusal(const JFormatError& e, const std::string& text) {
    if (e.file != fileName) fail("refusal names another file: " + std::string(e.what()), text);
    if (e.line < 1 || e.line > linesOf(text)) fail("refusal line out of the file: " + std::string(e.what()), text);
    const std::string prefix = std::string(fileName) + ":" + std::to_string(e.line) + ": ";
    if (std::string(e.what()).rfind(prefix, 0) != 0) fail("refusal message: " + std::string(e.what()), text);
}

// A network that a refused read must leave as it was.
struct Bystander {
    JNetwork network;
    std::string before;
    Bystander() {
        network.addModule("JValueSource", "kept");
        network.addModule("JValueSource", "also kept");
        before = network.serialize();
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* bare = std::getenv("MARIONETTE_FUZZ_BARE");
    if (bare && *bare && std::strcmp(bare, "0") != 0) {
        std::fprintf(stderr, "fuzz_network: without the module library\n");
        return 0;
    }
    library = new ModuleLibrary;
    std::string path = MARIONETTE_LIBDIR "/libmarionette.so";
    if (const char* chosen = std::getenv("MARIONETTE_LIBRARY")) path = chosen;
    if (!library->load(path)) {
        std::fprintf(stderr, "fuzz_network: %s\n", library->error().c_str());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    bool documentRead = false;
    try {
        JDictionary document = parseSavedDocument(text, fileName);
        documentRead = true;
        if (!document.object("modules") || !document.object("links")) fail("document without its parts", text);
    } catch (const JFormatError& e) {
        checkRefusal(e, text);
    } catch (const std::exception& e) {
        fail(std::string("document reader threw something else: ") + e.what(), text);
    }

    static Bystander* bystander = new Bystander;
    try {
        bystander->network.parse(text, fileName);
    } catch (const JFormatError& e) {
        checkRefusal(e, text);
        if (bystander->network.serialize() != bystander->before) fail("a refused read changed the network", text);
        return 0;
    } catch (const std::exception& e) {
        fail(std::string("network reader threw something else: ") + e.what(), text);
    }
    if (!documentRead) fail("the network reader took what the document reader refused", text);

    // Taken: what it writes reads back and writes the same again.
    const std::string saved = bystander->network.serialize();
    JNetwork again;
    try {
        again.parse(saved, "saved.mnet");
    } catch (const std::exception& e) {
        fail(std::string("a saved network is refused: ") + e.what() + "\n--- saved ---\n" + saved, text);
    }
    if (again.serialize() != saved) fail("saving is not stable:\n--- saved ---\n" + saved + "\n--- again ---\n" + again.serialize(), text);

    // Back to the bystander for the next input.
    delete bystander;
    bystander = new Bystander;
    return 0;
}
