// Graphics library: an SVG document that every copy of a JGraphics draws into.
#include "platform/host/JFramework.h"
#include "platform/host/JTextFormat.h"
#include "platform/files/Utf8.h"

#include <cstdio>
#include <cstring>

namespace {

// Escapes a module's text for XML content and attributes. Texts are single bytes: valid
// UTF-8 passes through, a stray byte is the character of its value (platform/files/Utf8.h),
// and control characters that XML cannot hold at all become U+FFFD, so the document stays
// well-formed.
std::string xmlEscape(const char* text) {
    std::string out;
    if (!text) return out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const std::size_t n = std::strlen(text);
    char ref[16];
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c >= 0x80) {
            // A valid multi-byte sequence is copied whole and skipped by its own length, so the
            // increment at the loop's end must not run for it. Passing n - i keeps the check
            // within the text when a sequence is cut off at the end.
            if (std::size_t len = utf8::sequence(s + i, n - i)) {
                out.append(text + i, len);
                i += len;
                continue;
            }
            // A stray byte 0xE9 is written as the reference &#xE9; because the raw byte would
            // break the UTF-8 the document declares.
            std::snprintf(ref, sizeof ref, "&#x%X;", c);
            out += ref;
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (c == '\'') {
            out += "&apos;";
        } else if (c == '\t' || c == '\n' || c == '\r') {
            // Written as references, a newline as &#10;, since an XML parser turns a literal tab
            // or line break inside an attribute into a space.
            std::snprintf(ref, sizeof ref, "&#%d;", c);
            out += ref;
        } else if (c < 0x20) {
            out += "&#xFFFD;";
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out;
}

std::string num(double v) { return jformat::number(v); }

}  // namespace

// The state that copies of a JGraphics share: a colour set through one copy also applies to what
// the others draw next.
class JGraphics::Doc : public JReference {
public:
    // Finished elements in drawing order, so later ones paint over earlier ones.
    std::string items;
    // Held already escaped, because the drawing methods put it into attributes as it is.
    std::string color = "black";
};

JGraphics::JGraphics() : doc_(new Doc) {}
JGraphics::JGraphics(const JGraphics& other) : doc_(other.doc_) { doc_->ref(); }

JGraphics& JGraphics::operator=(const JGraphics& other) {
    // Taking the new reference first keeps the document alive when both handles already share it,
    // as in self-assignment.
    other.doc_->ref();
    doc_->unref();
    doc_ = other.doc_;
    return *this;
}

JGraphics::~JGraphics() { doc_->unref(); }

void JGraphics::setColor(const char* svgColor) {
    doc_->color = svgColor && *svgColor ? xmlEscape(svgColor) : "black";
}

void JGraphics::drawLine(JPoint from, JPoint to) {
    doc_->items += "  <line x1=\"" + num(from.x) + "\" y1=\"" + num(from.y) + "\" x2=\"" +
                   num(to.x) + "\" y2=\"" + num(to.y) + "\" stroke=\"" + doc_->color + "\"/>\n";
}

void JGraphics::drawRect(JRect r) {
    doc_->items += "  <rect x=\"" + num(r.x) + "\" y=\"" + num(r.y) + "\" width=\"" +
                   num(r.width) + "\" height=\"" + num(r.height) + "\" fill=\"none\" stroke=\"" +
                   doc_->color + "\"/>\n";
}

void JGraphics::fillRect(JRect r) {
    doc_->items += "  <rect x=\"" + num(r.x) + "\" y=\"" + num(r.y) + "\" width=\"" +
                   num(r.width) + "\" height=\"" + num(r.height) + "\" fill=\"" + doc_->color +
                   "\"/>\n";
}

void JGraphics::drawText(const char* text, JRect rect) {
    if (!text) return;
    // Dividing by 2.0 keeps half pixels: x 10 and width 5 give a centre of 12.5, not 12.
    doc_->items += "  <text x=\"" + num(rect.x + rect.width / 2.0) + "\" y=\"" +
                   num(rect.y + rect.height / 2.0) +
                   "\" text-anchor=\"middle\" dominant-baseline=\"central\" fill=\"" +
                   doc_->color + "\">" + xmlEscape(text) + "</text>\n";
}

void JGraphics::drawTextAt(const char* text, JPoint at, const char* anchor) {
    if (!text) return;
    const char* a = "start";
    // The anchor goes into the attribute unescaped, so only these fixed words are let through;
    // null or anything else falls back to "start".
    if (anchor && (std::strcmp(anchor, "middle") == 0 || std::strcmp(anchor, "end") == 0)) a = anchor;
    doc_->items += "  <text x=\"" + num(at.x) + "\" y=\"" + num(at.y) + "\" text-anchor=\"" + a +
                   "\" fill=\"" + doc_->color + "\">" + xmlEscape(text) + "</text>\n";
}

std::string JGraphics::svg(int width, int height) const {
    const std::string w = num(width), h = num(height);
    // The header and closing tag are added only to the returned text, so drawing can go on
    // afterwards and a later call includes the new elements.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
           "\" viewBox=\"0 0 " + w + " " + h +
           "\" font-family=\"sans-serif\" font-size=\"12\">\n" + doc_->items + "</svg>\n";
}
