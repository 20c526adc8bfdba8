// Arbitrary bytes as a humanoid description: through the token reader (from memory), the
// parser and the module's loader (in the real module library, from a file beside a
// world, the only way it reads one), checking what each promises.
#include "description/Markup.h"
#include "fuzz/Scratch.h"
#include "host/core/ModuleLibrary.h"
#include "module/Inspect.h"
#include "platform/host/JHost.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// LLVMFuzzerInitialize sets these once, and every input then reuses them: the description is
// rewritten at the same path, so an input sees only its own bytes.
std::string scratchPath;
std::string worldPath;  // <scratch>/w.wrl; its description is <scratch>/w.xml
std::string descriptionPath;
ModuleLibrary* library = nullptr;
// Stays null when the library or its entry symbol can't be had; the module checks are then
// skipped.
const MarionetteInspector* inspector = nullptr;

// Aborting turns a broken promise into a crash, which the fuzzer reports together with the input.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_description: %s\n", what);
    std::abort();
}

// Walks the reader's tokens to the end, so it leaves the cursor on the last token.
void checkReader(XMLReader& reader, std::size_t size) {
    // Every byte lands in exactly one stored line (less the line ends taken off), no
    // stored line is longer than 98 bytes, and tokens tile their lines.
    std::size_t stored = 0;
    for (int i = 0; i <= reader.lastLine(); ++i) {
        const int length = reader.lineLength(i);
        if (length < 1 || length > XMLReader::lineBufferSize - 1) fail("stored line length");
        stored += static_cast<std::size_t>(length);
    }
    if (stored > size) fail("more bytes stored than read");
    int line = -1;
    int next = 0;
    std::size_t covered = 0;
    while (reader.nextToken() >= 0) {
        const int kind = reader.tokenKind();
        if (kind < XMLReader::StartTag || kind > XMLReader::PCData) fail("token kind");
        if (reader.tokenLine() != line) {
            // Checked only on moving to another line; a gap at the end of the last line shows up
            // in the covered total instead.
            if (line >= 0 && next != reader.lineLength(line)) fail("tokens leave a gap at a line end");
            line = reader.tokenLine();
            next = 0;
        }
        if (reader.tokenStart() != next) fail("tokens leave a gap");
        const int length = reader.lineLength(line);
        const int end = reader.tokenEnd();
        // Only a tag cut off by the line end runs to the line's length.
        if (end > length || (end == length && kind == XMLReader::PCData)) fail("token end");
        // The end offset is inclusive, except for a cut-off tag. In "<a>b" the tag spans 0 to 2,
        // so the text must start at 3; a cut-off "<ab" ends at 3, its length, and adding one would
        // count a byte the line doesn't have.
        next = end == length ? length : end + 1;
        covered += static_cast<std::size_t>(next - reader.tokenStart());
        std::unique_ptr<char[]> text = reader.tokenText();
        // Compares only the bytes inside the line, since a cut-off tag's end offset lies one past
        // them.
        if (std::memcmp(text.get(), reader.line(line) + reader.tokenStart(),
                        static_cast<std::size_t>(next - reader.tokenStart())) != 0)
            fail("token text");
    }
    if (covered != stored) fail("tokens don't cover the lines");
}

// The root is at depth 0 and 1000 nested elements reach depth 1000, so a text or error inside the
// deepest one may lie at 1001.
int checkTree(const XMLElement& node, int depth) {
    if (depth > XMLParser::maxOpenElements + 1) fail("tree deeper than the limit");
    int nodes = 1;
    for (int i = 0; i < node.count(); ++i) {
        const XMLElement* child = node.child(i);
        if (child == nullptr || child->parent != &node) fail("child links");
        if (!child->isTag() && child->count() != 0) fail("children under a leaf");
        // A tag may have no value, as when it holds no text; texts and errors must have one.
        if (child->value() == nullptr && !child->isTag()) fail("leaf without a value");
        nodes += checkTree(*child, depth + 1);
    }
    if (node.child(node.count()) != nullptr || node.child(-1) != nullptr) fail("child past the end");
    return nodes;
}

void checkModule(JModuleObj& module) {
    MarionetteState state{};
    if (!inspector->state(&module, &state)) fail("not a Marionette");
    if (state.jointCount < 0 || state.jointCount > state.inputCount || state.inputCount > 100)
        fail("counts out of bounds");
    // Compares the characters, not the pointers; the null test must come first because a
    // std::string can't be compared with a null pointer.
    if (state.humanoidPath == nullptr || worldPath != state.humanoidPath) fail("humanoidPath");
    for (int i = 0; i < state.jointCount; ++i) {
        MarionetteJoint joint{};
        if (!inspector->joint(&module, i, &joint)) fail("joint");
        if (joint.label == nullptr || std::strlen(joint.label) > 99) fail("label");
        if (joint.defName == nullptr) fail("defName");
        // Touch every text, so a text freed with the tree is caught.
        volatile std::size_t sum = std::strlen(joint.defName);
        // Unlike label and defName, axis and swing may be null.
        if (joint.axis) sum = sum + std::strlen(joint.axis);
        if (joint.swing) sum = sum + std::strlen(joint.swing);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A scratch folder without a '.' in its path, so the description is <scratch>/w.xml.
    scratchPath = fuzzscratch::make("fuzz-description");
    worldPath = scratchPath + "/w.wrl";
    descriptionPath = scratchPath + "/w.xml";
    // The file goes first, because rmdir removes only an empty folder.
    std::atexit([] {
        std::remove(descriptionPath.c_str());
        rmdir(scratchPath.c_str());
    });

    // Kept for the whole run, as inspector comes from the loaded library.
    library = new ModuleLibrary;
    std::string path = MARIONETTE_LIBDIR "/libmarionette.so";
    if (const char* chosen = std::getenv("MARIONETTE_LIBRARY")) path = chosen;
    if (library->load(path)) {
        if (auto entry = reinterpret_cast<MarionetteInspectorFunction>(library->symbol("marionetteInspector")))
            inspector = entry();
    }
    if (inspector == nullptr) std::fprintf(stderr, "fuzz_description: no module library, reader and parser only\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        XMLReader reader;
        reader.loadBuffer(data, size);
        const bool empty = size == 0;
        if (std::strcmp(reader.status(), empty ? "file is empty" : "OK") != 0) fail("status");
        checkReader(reader, size);
        XMLTag root(0, "ROOT");
        if (reader.hasTokens()) {
            XMLParser parser;
            parser.parse(reader, root);
            if (root.endToken != reader.lastToken()) fail("root end token");
        }
        checkTree(root, 0);
        for (const char* name : {"humanoid", "name", "defname", "axis", "swing"}) {
            if (const XMLElement* found = root.find(name)) {
                if (!found->isTag() || std::strcmp(found->name(), (std::string("<") + name + ">").c_str()) != 0)
                    fail("find");
            }
        }
    }

    // The module reads a description only from beside its world: that stage has a file.
    if (inspector != nullptr) {
        std::FILE* file = std::fopen(descriptionPath.c_str(), "wb");
        if (file == nullptr) fail("can't write the description");
        if (size > 0 && std::fwrite(data, 1, size, file) != size) fail("short write");
        std::fclose(file);
        std::unique_ptr<JModuleObj> module = JRegistry::instance().create("Marionette");
        if (!module) fail("no Marionette type");
        inspector->loadHumanoid(module.get(), worldPath.c_str());
        checkModule(*module);
        std::unique_ptr<JObject> copy(module->clone());
        module.reset();  // the clone's texts must outlive the module that loaded them
        checkModule(*dynamic_cast<JModuleObj*>(copy.get()));
    }
    return 0;
}
