/*
 * Turns BVH text into a BvhClip and a clip back into text. One Reader moves forward through the
 * text and counts lines for the messages; Hierarchy uses it to add the joints and to sum their
 * channels. That sum fixes how many numbers each motion line must hold, so the hierarchy has to be
 * complete before the frames are read. What the checks refuse leaves as a BvhError, so a caller
 * gets a whole clip or none. The writer follows the parent indices for the joints and prints the
 * values as they are stored.
 */
#include "host/motion/Bvh.h"

#include "platform/files/WholeFile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>

namespace motion {

namespace {

// In the order of the Channel enumerators: channelName indexes by the enumerator, and joint casts
// a position found here back to one. Reordering one list alone would swap axes.
constexpr std::array<const char*, 6> channelNames = {"Xposition", "Yposition", "Zposition",
                                                      "Xrotation", "Yrotation", "Zrotation"};

// Reads the text a line at a time and a word at a time, knowing the line it is on.
class Reader {
public:
    Reader(std::string_view text, const std::string& file) : text_(text), file_(file) {}

    // At the end of the text, the line is the text's last one.
    [[noreturn]] void fail(const std::string& what) const {
        std::size_t line = line_;
        if (at_ >= text_.size() && line > 1 && !text_.empty() && text_.back() == '\n') --line;
        failAt(line, what);
    }
    [[noreturn]] void failAt(std::size_t line, const std::string& what) const {
        throw BvhError(file_ + ":" + std::to_string(line) + ": " + what);
    }
    std::size_t line() const { return line_; }

    // The next word, across line ends; empty at the end of the text.
    std::string_view word() {
        skipSpace(true);
        return take();
    }
    // The next word on this line; empty at its end.
    std::string_view wordOnLine() {
        // The line end stays unread, so further calls keep giving empty words until word, atEnd or
        // nextLine moves past it. This is how a line with too few values is noticed instead of
        // borrowing from the next one.
        skipSpace(false);
        return take();
    }
    // The rest of the line after the words read, without its line end.
    std::string_view restOfLine() {
        skipSpace(false);
        // Blanks inside the rest are kept, so a joint name may be of several words; stopping at
        // '\r' keeps the line ends of CRLF files out of it.
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '\r') ++at_;
        std::string_view rest = text_.substr(start, at_ - start);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
        return rest;
    }
    // Past the end of this line; false at the end of the text.
    bool nextLine() {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
        if (at_ >= text_.size()) return false;
        // The line count rises just for a newline that is there; a last line without one gives
        // false and leaves the count alone.
        ++at_;
        ++line_;
        return true;
    }
    bool atEnd() {
        skipSpace(true);
        return at_ >= text_.size();
    }
    // A line holding nothing but blanks (the words read so far excepted).
    bool lineEmpty() {
        skipSpace(false);
        return at_ >= text_.size() || text_[at_] == '\n' || text_[at_] == '\r';
    }

    double number(std::string_view word, const char* what) const {
        double value = 0;
        const char* first = word.data();
        const char* last = word.data() + word.size();
        if (!word.empty() && *first == '+') ++first;  // from_chars takes no plus sign
        const auto [end, error] = std::from_chars(first, last, value);
        // Tested after the conversion, which merely reports an error on an empty range, so that a
        // missing value gets its own message.
        if (word.empty()) fail(std::string("missing ") + what);
        // A partly read word is refused too: "1.5x" stops at the x, before last.
        if (error != std::errc() || end != last) fail(std::string(what) + " '" + shown(word) + "' is not a number");
        // from_chars accepts "inf" and "nan", which must not get into a clip.
        if (!std::isfinite(value)) fail(std::string(what) + " '" + shown(word) + "' is not a finite number");
        return value;
    }
    std::size_t count(std::string_view word, const char* what) const {
        std::size_t value = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (word.empty()) fail(std::string("missing ") + what);
        if (error == std::errc::result_out_of_range) fail(std::string(what) + " '" + shown(word) + "' is too large");
        // The type is unsigned, so "-3" fails at its sign; "2.5" stops at the point and fails as
        // well.
        if (error != std::errc() || end != word.data() + word.size())
            fail(std::string(what) + " '" + shown(word) + "' is not a whole number");
        return value;
    }
    // A word as a message shows it: printable ASCII, at most 40 characters.
    static std::string shown(std::string_view word) {
        std::string out;
        for (char c : word.substr(0, 40)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
        if (word.size() > 40) out += "...";
        return out;
    }

private:
    void skipSpace(bool acrossLines) {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            // '\r' is a blank like the others, and lines are counted by '\n' alone, so CRLF and LF
            // texts read alike with the same line numbers.
            if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++at_;
            } else if (c == '\n' && acrossLines) {
                ++at_;
                ++line_;
            } else {
                break;
            }
        }
    }
    std::string_view take() {
        const std::size_t start = at_;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') break;
            ++at_;
        }
        return text_.substr(start, at_ - start);
    }

    // Words handed out are views into this text, which must outlive them; the file name is
    // borrowed as well.
    std::string_view text_;
    const std::string& file_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
};

// Compares without regard to ASCII case; callers use it for channel names, "End Site" and "Frame
// Time:", while the other keywords must match exactly. The lengths are compared first because
// std::equal gets no end for the second range. The casts are needed because toupper is undefined
// for negative char values.
bool is(std::string_view word, std::string_view keyword) {
    return word.size() == keyword.size() &&
           std::equal(word.begin(), word.end(), keyword.begin(),
                      [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b)); });
}

// Works on the reader and clip of readBvh itself, so when joint returns, readBvh goes on with the
// word after the closing brace.
struct Hierarchy {
    Reader& in;
    BvhClip& clip;

    void expect(std::string_view keyword) {
        const std::string_view w = in.word();
        if (w.empty()) in.fail("the file ends where '" + std::string(keyword) + "' belongs (cut short?)");
        if (w != keyword) in.fail("'" + std::string(keyword) + "' expected, not '" + Reader::shown(w) + "'");
    }
    void offset(double out[3]) {
        expect("OFFSET");
        // The three numbers must share the keyword's line.
        for (int i = 0; i < 3; ++i) out[i] = in.number(in.wordOnLine(), "OFFSET value");
        if (!in.lineEmpty()) in.fail("OFFSET takes three numbers");
    }

    // A ROOT or JOINT whose keyword was read: its name, then its block.
    void joint(int parent, std::size_t depth) {
        const std::size_t line = in.line();
        // Bounds the recursion of joint, and with it the stack a file can use. A root has depth 1,
        // so with the limit of 128 the 129th level is refused.
        if (depth > BvhLimits::depth)
            in.fail("joints nest deeper than " + std::to_string(BvhLimits::depth) + " levels");
        if (clip.joints.size() >= BvhLimits::joints)
            in.fail("more than " + std::to_string(BvhLimits::joints) + " joints");
        const std::string_view name = in.restOfLine();
        if (name.empty()) in.fail("a joint without a name");
        if (name.size() > BvhLimits::nameBytes)
            in.fail("a joint name longer than " + std::to_string(BvhLimits::nameBytes) + " bytes");
        // The name is the whole rest of the line, so "ROOT Hips {" would otherwise give a joint
        // called "Hips {" and then a puzzling complaint about a missing brace.
        if (name == "{" || name.find('{') != std::string_view::npos || name.find('}') != std::string_view::npos)
            in.fail("a joint name may not hold '{' or '}'");
        // Names are the key that BvhClip::find looks up, and it stops at the first match, so a
        // second joint of the same name could not be reached.
        for (const BvhJoint& other : clip.joints)
            if (other.name == name) in.failAt(line, "joint name '" + Reader::shown(name) + "' used twice");
        // The joint is added before its children are read, which puts each parent ahead of its
        // children; writeJoint relies on this.
        const int index = static_cast<int>(clip.joints.size());
        {
            // This reference ends with its block on purpose: reading a child appends to
            // clip.joints and may move the elements. Past that point the joint is reached by
            // index.
            BvhJoint& made = clip.joints.emplace_back();
            made.name = std::string(name);
            made.parent = parent;
        }
        expect("{");
        offset(clip.joints[static_cast<std::size_t>(index)].offset);
        std::string_view w = in.word();
        if (w == "CHANNELS") {
            const std::size_t n = in.count(in.wordOnLine(), "channel count");
            if (n > 6) in.fail("a joint has at most 6 channels, not " + std::to_string(n));
            std::vector<Channel> channels;
            for (std::size_t i = 0; i < n; ++i) {
                const std::string_view c = in.wordOnLine();
                if (c.empty()) in.fail("CHANNELS names " + std::to_string(n) + " channels, the line fewer");
                const auto found = std::find_if(channelNames.begin(), channelNames.end(),
                                                [&](const char* known) { return is(c, known); });
                if (found == channelNames.end()) in.fail("unknown channel '" + Reader::shown(c) + "'");
                // The position in the table is the enumerator's value: "Zrotation" or "zrotation"
                // is found at 5 and becomes Channel::Zrotation.
                const auto channel = static_cast<Channel>(found - channelNames.begin());
                if (std::find(channels.begin(), channels.end(), channel) != channels.end())
                    in.fail("channel '" + std::string(*found) + "' given twice");
                // The order listed is kept, since it is both the order of the values in a frame
                // and the order in which rotation multiplies.
                channels.push_back(channel);
            }
            if (!in.lineEmpty()) in.fail("CHANNELS names more channels than its count");
            BvhJoint& made = clip.joints[static_cast<std::size_t>(index)];
            // The total before this joint's own channels are added. After a root with 6 channels,
            // a child with 3 starts at 6 and the total becomes 9.
            made.firstChannel = clip.channels;
            made.channels = std::move(channels);
            clip.channels += n;
            w = in.word();
        } else {
            // Without CHANNELS the joint takes no values from a frame, and w already holds the
            // word the loop below looks at first.
            clip.joints[static_cast<std::size_t>(index)].firstChannel = clip.channels;
        }
        // On each pass w is a word read but not yet handled. An empty one means the text has
        // ended, which must be caught here, or the loop would go wrong on a cut file.
        for (;;) {
            if (w.empty()) in.fail("the file ends inside joint '" + Reader::shown(name) + "' (cut short?)");
            if (w == "}") return;
            if (w == "JOINT") {
                // The nested call consumes its own '}', so one seen in this loop closes this
                // joint.
                joint(index, depth + 1);
            } else if (is(w, "End")) {
                if (!is(in.wordOnLine(), "Site") || !in.lineEmpty()) in.fail("'End Site' expected");
                // BvhJoint has room for one end offset; a second would overwrite the first.
                if (clip.joints[static_cast<std::size_t>(index)].endSite) in.fail("a second End Site");
                expect("{");
                double end[3];
                offset(end);
                expect("}");
                BvhJoint& made = clip.joints[static_cast<std::size_t>(index)];
                made.endSite = true;
                std::copy(end, end + 3, made.endOffset);
            } else {
                in.fail("'JOINT', 'End Site' or '}' expected, not '" + Reader::shown(w) + "'");
            }
            w = in.word();
        }
    }
};

}  // namespace

const char* channelName(Channel channel) { return channelNames[static_cast<std::size_t>(channel)]; }

// Multiplies each turn on from the right, so with channels Z, X, Y the result is Z * X * Y and a
// vector is turned about Y first. Position channels add no turn but still take up their place in
// values: after three of them, the angles are at c = 3 to 5. Neither joint nor k is checked
// against the clip.
Quat BvhClip::rotation(std::size_t joint, std::size_t k) const {
    const BvhJoint& j = joints[joint];
    const double* values = frame(k) + j.firstChannel;
    Quat q;
    for (std::size_t c = 0; c < j.channels.size(); ++c) {
        const double radians = values[c] * (std::numbers::pi / 180);
        switch (j.channels[c]) {
            case Channel::Xrotation: q = q * aboutAxis(1, 0, 0, radians); break;
            case Channel::Yrotation: q = q * aboutAxis(0, 1, 0, radians); break;
            case Channel::Zrotation: q = q * aboutAxis(0, 0, 1, radians); break;
            default: break;
        }
    }
    return q;
}

int BvhClip::find(std::string_view name) const {
    // The match is exact, case included, unlike that of channel names.
    for (std::size_t i = 0; i < joints.size(); ++i)
        if (joints[i].name == name) return static_cast<int>(i);
    return -1;
}

BvhClip readBvh(std::string_view text, const std::string& file) {
    BvhClip clip;
    Reader in(text, file);
    if (text.size() > BvhLimits::fileBytes)
        throw BvhError(file + ": larger than " + std::to_string(BvhLimits::fileBytes) + " bytes");
    if (text.find('\0') != std::string_view::npos) {
        const std::size_t at = text.find('\0');
        in.failAt(static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 1,
                  "a NUL byte: not a BVH text file");
    }
    const std::string_view first = in.word();
    if (first.empty()) in.fail("empty: not a BVH file (it starts with HIERARCHY)");
    if (first != "HIERARCHY") in.fail("not a BVH file: it starts with HIERARCHY, not '" + Reader::shown(first) + "'");
    Hierarchy hierarchy{in, clip};
    std::string_view w = in.word();
    if (w != "ROOT") in.fail(w.empty() ? "the file ends before its ROOT (cut short?)" : "'ROOT' expected, not '" + Reader::shown(w) + "'");
    // A file may hold several roots. Each has parent -1, and its channels follow those of the root
    // before it in every frame.
    while (w == "ROOT") {
        hierarchy.joint(-1, 1);
        w = in.word();
    }
    if (w.empty()) in.fail("the file ends before MOTION (cut short?)");
    if (w != "MOTION") in.fail("'ROOT' or 'MOTION' expected, not '" + Reader::shown(w) + "'");
    if (in.word() != "Frames:") in.fail("'Frames:' expected after MOTION");
    // A count of 0 is accepted and gives a clip without values; BvhSource handles that case by
    // being done at once.
    clip.frames = in.count(in.wordOnLine(), "frame count");
    if (clip.frames > BvhLimits::frames)
        in.fail(std::to_string(clip.frames) + " frames: this reader takes at most " + std::to_string(BvhLimits::frames));
    // Dividing the limit avoids a product that could overflow. For 96 channels, 16777216 / 96
    // allows 174762 frames. A hierarchy without channels must skip the division by zero.
    if (clip.channels != 0 && clip.frames > BvhLimits::numbers / clip.channels)
        in.fail(std::to_string(clip.frames) + " frames of " + std::to_string(clip.channels) +
                " channels: this reader takes at most " + std::to_string(BvhLimits::numbers) + " values");
    if (!is(in.word(), "Frame") || !is(in.wordOnLine(), "Time:")) in.fail("'Frame Time:' expected after the frame count");
    clip.frameTime = in.number(in.wordOnLine(), "frame time");
    // BvhSource::take divides by the frame time, so zero must not pass.
    if (!(clip.frameTime > 0) || clip.frameTime > BvhLimits::frameTimeLongest)
        in.fail("the frame time is above 0 and at most " + bvhNumber(BvhLimits::frameTimeLongest) + " seconds");
    if (!in.lineEmpty()) in.fail("'Frame Time:' takes one number");
    // The header's counts are just a claim, so at most 1048576 values (8 MiB) are reserved ahead;
    // a short file announcing many frames cannot claim more, and a long one lets the vector grow.
    clip.values.reserve(std::min(clip.frames * clip.channels, std::size_t{1} << 20));
    for (std::size_t k = 0; k < clip.frames; ++k) {
        // Each frame is a line of its own; blank lines between frames are passed over.
        do {
            // Moves on before looking: the first pass leaves the "Frame Time:" line, later ones
            // the line of the frame before.
            if (!in.nextLine())
                in.fail("the file ends after " + std::to_string(k) + " of " + std::to_string(clip.frames) + " frames (cut short?)");
        } while (in.lineEmpty());
        for (std::size_t c = 0; c < clip.channels; ++c) {
            const std::string_view v = in.wordOnLine();
            if (v.empty())
                in.fail("frame " + std::to_string(k) + " has " + std::to_string(c) + " values, the hierarchy " +
                        std::to_string(clip.channels) + " channels");
            // Appended frame after frame without gaps, which is the layout BvhClip::frame counts
            // on with k * channels.
            clip.values.push_back(in.number(v, "channel value"));
        }
        if (!in.lineEmpty())
            in.fail("frame " + std::to_string(k) + " has more values than the hierarchy's " +
                    std::to_string(clip.channels) + " channels");
    }
    // The result does not matter: a last line without a newline is fine, and atEnd then passes
    // over trailing blank lines. Anything else left means the count was too low.
    in.nextLine();
    if (!in.atEnd()) in.fail("more frames than the " + std::to_string(clip.frames) + " that 'Frames:' gives");
    return clip;
}

BvhClip readBvhFile(const std::string& path) {
    std::string bytes;
    // The result is a problem's text, empty on success.
    const std::string problem = wholefile::read(path, BvhLimits::fileBytes, &bytes);
    if (!problem.empty()) throw BvhError(path + ": " + problem);
    // The reader's views point into bytes, but joint names are copied into strings, so the clip
    // stays valid once bytes is gone.
    return readBvh(bytes, path);
}

std::string bvhNumber(double value) {
    if (value == 0) return "0";  // and -0 too
    // Enough for any double: the shortest exact form takes at most 24 characters, as in
    // -2.2250738585072014e-308, so the conversion cannot run out of room.
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    (void)error;
    return std::string(text, end);
}

namespace {

// Writes a joint and, by recursion, everything below it; depth just sets the indent, two blanks a
// level.
void writeJoint(const BvhClip& clip, std::size_t index, int depth, std::string& out) {
    const BvhJoint& joint = clip.joints[index];
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    out += indent + (joint.parent < 0 ? "ROOT " : "JOINT ") + joint.name + "\n";
    out += indent + "{\n";
    out += indent + "  OFFSET " + bvhNumber(joint.offset[0]) + " " + bvhNumber(joint.offset[1]) + " " +
           bvhNumber(joint.offset[2]) + "\n";
    if (!joint.channels.empty()) {
        out += indent + "  CHANNELS " + std::to_string(joint.channels.size());
        for (Channel c : joint.channels) out += std::string(" ") + channelName(c);
        out += "\n";
    }
    // The search starts behind the joint because children come later in the list; a child stored
    // before its parent would be left out. Children keep their stored order.
    for (std::size_t child = index + 1; child < clip.joints.size(); ++child)
        if (clip.joints[child].parent == static_cast<int>(index)) writeJoint(clip, child, depth + 1, out);
    if (joint.endSite) {
        out += indent + "  End Site\n" + indent + "  {\n";
        out += indent + "    OFFSET " + bvhNumber(joint.endOffset[0]) + " " + bvhNumber(joint.endOffset[1]) + " " +
               bvhNumber(joint.endOffset[2]) + "\n";
        out += indent + "  }\n";
    }
    out += indent + "}\n";
}

}  // namespace

std::string writeBvh(const BvhClip& clip) {
    std::string out = "HIERARCHY\n";
    // Joints come out depth first, each root with its whole tree, while the frames below keep the
    // stored order of values. The columns therefore fit the hierarchy when the clip lists its
    // joints and channels depth first, as readBvh does.
    for (std::size_t i = 0; i < clip.joints.size(); ++i)
        if (clip.joints[i].parent < 0) writeJoint(clip, i, 0, out);
    out += "MOTION\nFrames: " + std::to_string(clip.frames) + "\nFrame Time: " + bvhNumber(clip.frameTime) + "\n";
    for (std::size_t k = 0; k < clip.frames; ++k) {
        const double* values = clip.frame(k);
        for (std::size_t c = 0; c < clip.channels; ++c) {
            if (c) out += ' ';
            out += bvhNumber(values[c]);
        }
        out += '\n';
    }
    return out;
}

}  // namespace motion
