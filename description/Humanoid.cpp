// Limits of the working texts:
// - the stem (the world path before its first '.') must leave room for ".xml" in 100
//   characters: a longer stem would name another file once cut, so nothing is read;
// - a label is formatted in 100 characters: a longer one is cut to 99.
#include "description/Humanoid.h"

#include "description/Markup.h"

#include <cstdio>
#include <cstring>

namespace humanoid {

namespace {

constexpr int stemBufferSize = 100;
constexpr int labelBufferSize = 100;
constexpr const char descriptionSuffix[] = ".xml";
static_assert(longestStem + sizeof descriptionSuffix == stemBufferSize);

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

}  // namespace

bool stemFits(const char* worldPath) { return std::strcspn(worldPath, ".") <= longestStem; }

std::string descriptionPathOf(const char* worldPath) {
    const std::string path(worldPath);
    return path.substr(0, path.find('.')) + descriptionSuffix;
}

Reading read(const char* worldPath, std::size_t most) {
    Reading reading;
    if (!stemFits(worldPath)) {
        reading.status = "path too long: the part before the first '.' holds more than " +
                      std::to_string(longestStem) + " characters";
        return reading;
    }
    const std::size_t stemLength = std::strcspn(worldPath, ".");
    char stem[stemBufferSize];
    std::memcpy(stem, worldPath, stemLength);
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
    reading.status = reader.status();
    const XMLElement* element = root.find("humanoid");
    if (element == nullptr) return reading;

    reading.found = true;
    reading.joints.reserve(most);
    const int entries = element->count();
    for (int k = 0; k < entries && reading.joints.size() < most; ++k) {
        const XMLElement* entry = element->child(k);
        if (!entry->isTag()) continue;
        SharedText name = textOf(entry->find("name"));
        SharedText defName = textOf(entry->find("defname"));
        if (!name || !defName) continue;
        char label[labelBufferSize];
        std::snprintf(label, sizeof label, "%s %s", base, name.get());  // cut to 99
        reading.joints.push_back({makeSharedText(label), std::move(defName),
                                  textOf(entry->find("axis")), textOf(entry->find("swing"))});
    }
    return reading;
}

}  // namespace humanoid
