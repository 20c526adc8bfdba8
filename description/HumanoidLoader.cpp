// Marionette::loadHumanoid: reads the humanoid description beside a world file and
// rebuilds the module's joint inputs from it.
//
// Limits of the working texts:
// - the stem (the world path before its first '.') must leave room for ".xml" in 100
//   characters: a longer stem would name another file once cut, so the load is refused
//   and only humanoidPath changes;
// - a label is formatted in 100 characters: a longer one is cut to 99;
// - the tables hold 100 entries: entries after the hundredth joint are not loaded.
// Running out of memory part way leaves the tables as they were.
#include "description/Markup.h"
#include "module/Marionette.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int stemBufferSize = 100;
constexpr int labelBufferSize = 100;
constexpr const char descriptionSuffix[] = ".xml";
static_assert(Marionette::longestStem + sizeof descriptionSuffix == stemBufferSize);

// The part of the stem after its last separator; a separator in the last position
// doesn't count.
const char* baseName(const char* stem) {
    for (int i = static_cast<int>(std::strlen(stem)) - 2; i >= 0; --i) {
        if (stem[i] == '/' || stem[i] == '\\') return stem + i + 1;
    }
    return stem;
}

// The text of the element that `find` answered, or empty.
SharedText textOf(const XMLElement* element) {
    return element != nullptr ? static_cast<const XMLTag*>(element)->valueText() : SharedText();
}

struct Joint {
    SharedText label;
    SharedText defName;
    SharedText axis;
    SharedText swing;
};

}  // namespace

void Marionette::loadHumanoid(const char* path) {
    try {
        if (path == nullptr) {
            humanoidPath.reset();
            return;
        }
        const std::size_t pathLength = std::strlen(path);
        std::unique_ptr<char[]> pathCopy(new char[pathLength + 1]);
        std::memcpy(pathCopy.get(), path, pathLength + 1);
        // path may be the module's own text (a saved path being read back): read on from
        // the new copy, not from the text that the assignment releases.
        humanoidPath = std::move(pathCopy);
        path = humanoidPath.get();

        const std::size_t stemLength = std::strcspn(path, ".");
        if (stemLength > longestStem) return;
        char stem[stemBufferSize];
        std::memcpy(stem, path, stemLength);
        stem[stemLength] = '\0';
        char descriptionPath[stemBufferSize];
        std::memcpy(descriptionPath, stem, stemLength);
        std::memcpy(descriptionPath + stemLength, descriptionSuffix, sizeof descriptionSuffix);
        const char* base = baseName(stem);

        XMLReader reader;
        reader.load(descriptionPath);
        XMLTag root(0, "ROOT");
        if (reader.hasTokens()) {
            XMLParser parser;
            parser.parse(reader, root);
        }
        const XMLElement* humanoid = root.find("humanoid");
        if (humanoid == nullptr) return;

        // Gather first, then write the tables in one step that can't fail.
        std::vector<Joint> joints;
        joints.reserve(tableSize);
        const int entries = humanoid->count();
        for (int k = 0; k < entries && static_cast<int>(joints.size()) < tableSize; ++k) {
            const XMLElement* entry = humanoid->child(k);
            if (!entry->isTag()) continue;
            SharedText name = textOf(entry->find("name"));
            SharedText defName = textOf(entry->find("defname"));
            if (!name || !defName) continue;
            char label[labelBufferSize];
            std::snprintf(label, sizeof label, "%s %s", base, name.get());  // cut to 99
            joints.push_back({makeSharedText(label), std::move(defName),
                              textOf(entry->find("axis")), textOf(entry->find("swing"))});
        }

        inputCount = 0;
        freezePending = 1;
        for (const Joint& joint : joints) {
            const int i = inputCount;
            labels[i] = joint.label;
            axes[i] = joint.axis;
            swings[i] = joint.swing;
            defNames[i] = joint.defName;
            ++inputCount;
        }
        jointCount_ = inputCount;
    } catch (const std::bad_alloc&) {
        // The host's calls raise nothing; the tables are untouched until the last step.
    }
}
