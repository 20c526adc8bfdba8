/*
 * Names a file's format by comparing its first bytes with known openings, from the most specific
 * to the most general, and words the refusal for whatever isn't VRML97.
 */
#include "platform/protocol/WorldKind.h"

namespace worldprocess {

namespace {

bool startsWith(std::string_view text, std::string_view start) {
    // substr stops at the end of text, so a text shorter than start just compares unequal.
    return text.substr(0, start.size()) == start;
}

}  // namespace

std::string worldHeaderProblem(std::string_view start) {
    if (startsWith(start, vrml97Header)) return {};
    const std::string reads = ": this program reads VRML97 worlds (#VRML V2.0 utf8)";
    // A byte-order mark before an XML declaration changes nothing of what the file is.
    std::string_view text = start;
    if (startsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    // Has to come before the "<?xml" test, since an X3D file may open with an XML declaration and
    // show its <X3D element only later.
    if (startsWith(text, "#X3D") || (startsWith(text, "<") && text.find("<X3D") != std::string_view::npos))
        return "an X3D file" + reads;
    if (startsWith(text, "#VRML V1.0")) return "a VRML 1.0 file, not a VRML97 world" + reads;
    if (startsWith(text, "#VRML ")) return "a VRML file of another version, not a VRML97 world" + reads;
    if (startsWith(text, "#Inventor")) return "an Inventor file, not a VRML97 world" + reads;
    if (startsWith(text, "<?xml")) return "an XML file, not a VRML97 world" + reads;
    return "not a VRML file (no \"#VRML V2.0 utf8\" header)";
}

}  // namespace worldprocess
