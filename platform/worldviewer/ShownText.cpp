/*
 * Turns raw bytes into printable text, and relays a process's output to standard error line by
 * line up to a limit. Both uses go through render(), which decodes one UTF-8 sequence at a time
 * and reports how many bytes it left over. feed() gathers a line across calls and passes it to
 * line() at its newline. finish() belongs after the last feed(): it closes a line still open, then
 * reports the hidden totals.
 */
#include "platform/worldviewer/ShownText.h"

#include <cstdio>
#include <iostream>

namespace worldviewer {

namespace {

// The length of the UTF-8 sequence at text[at] and its code point; 0 when it is none.
std::size_t sequence(std::string_view text, std::size_t at, char32_t* point) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    std::size_t length = first < 0x80 ? 1 : (first >> 5) == 6 ? 2 : (first >> 4) == 14 ? 3 : (first >> 3) == 30 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    // The mask drops the length bits of the first byte: for E2 80 AE it leaves 2, which the loop
    // turns into 0x80, then 0x202e.
    char32_t value = length == 1 ? first : first & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        value = (value << 6) | (byte(at + i) & 0x3f);
    }
    // Overlong forms, surrogates and points past the last are no UTF-8.
    static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the least 0x80 of two bytes, so it is refused.
    if (value < least[length] || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff) return 0;
    *point = value;
    return length;
}

bool turnsText(char32_t point) {
    return (point >= 0x202a && point <= 0x202e) || (point >= 0x2066 && point <= 0x2069) ||
           point == 0x200e || point == 0x200f || point == 0x061c;
}

// The characters shown, without the count of the rest (*rest: bytes not shown).
std::string render(std::string_view raw, std::size_t most, std::size_t* rest) {
    std::string shown;
    std::size_t characters = 0, at = 0;
    while (at < raw.size() && characters < most) {
        char32_t point = 0;
        const std::size_t length = sequence(raw, at, &point);
        char escape[16];
        if (length == 0) {
            // Only this byte is passed over, as the next one may start a valid sequence.
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(raw[at]));
            shown += escape;
            at += 1;
        } else if (point < 0x20 || point == 0x7f || (point >= 0x80 && point < 0xa0)) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(point));
            shown += escape;
            at += length;
        } else if (turnsText(point)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(point));
            shown += escape;
            at += length;
        } else if (point == '\\') {
            shown += "\\\\";
            at += 1;
        } else {
            shown.append(raw.substr(at, length));
            at += length;
        }
        // An escape counts as one character, so shown can hold more than `most` of them.
        ++characters;
    }
    *rest = raw.size() - at;
    return shown;
}

std::string counted(std::size_t rest) { return rest ? " [" + std::to_string(rest) + " more bytes not shown]" : ""; }

}  // namespace

std::string shownText(std::string_view raw, std::size_t most) {
    std::size_t rest = 0;
    std::string shown = render(raw, most, &rest);
    return shown + counted(rest);
}

void TextRelay::feed(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find('\n', at);
        const std::string_view part = bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // Kept only as far as a line is shown (with room for a last character's bytes).
        const std::size_t room = shownMost * 4 + 4;
        // Once pending_ is full nothing more is added, so it stays an unbroken start of the line.
        // Room is 300 * 4 + 4 = 1204 bytes, so a sequence cut at its end lies past the 300
        // characters shown.
        const std::size_t keep = pending_.size() < room ? std::min(part.size(), room - pending_.size()) : 0;
        pending_.append(part.substr(0, keep));
        pendingMore_ += part.size() - keep;
        if (end == std::string_view::npos) break;
        line();
        at = end + 1;
    }
}

void TextRelay::line() {
    if (shown_ < most_) {
        // Bytes not kept count with those kept but not shown.
        std::size_t rest = 0;
        const std::string text = render(pending_, shownMost, &rest);
        // For a line of 2000 ASCII bytes, 1204 are kept and 300 shown: rest is 904 and
        // pendingMore_ 796, so 1700 are reported.
        std::cerr << "marionette-host: world process " << pid_ << ": " << text << counted(rest + pendingMore_) << '\n';
        if (++shown_ == most_)
            std::cerr << "marionette-host: world process " << pid_ << ": more than " << most_
                      << " lines; the rest are counted, not shown" << std::endl;
    } else {
        ++hiddenLines_;
        hiddenBytes_ += pending_.size() + pendingMore_ + 1;
    }
    pending_.clear();
    pendingMore_ = 0;
}

void TextRelay::finish() {
    // Comes before the totals, since this line may itself be hidden and counted.
    if (!pending_.empty() || pendingMore_) line();
    if (hiddenLines_)
        std::cerr << "marionette-host: world process " << pid_ << ": " << hiddenLines_ << " more lines ("
                  << hiddenBytes_ << " bytes) not shown" << std::endl;
    // A second finish() repeats no totals; shown_ stays, so the line limit is not renewed.
    hiddenLines_ = hiddenBytes_ = 0;
    std::cerr.flush();
}

}  // namespace worldviewer
