/*
 * Turns lines of mapping text into Mapping records, writes such records back as lines, and finds
 * at run time which session input each record drives. A line loses its comment, is split into
 * words, then gives its source, module, input and options in turn; the first bad line throws with
 * its place, so a caller gets a full list or none. Files, the network's kept lines and renaming
 * share this one parser. In Mappings, resolved_ runs parallel to mappings_ by index and caches
 * each lookup until the session's ports version changes, so the two must be replaced together.
 */
#include "host/controls/Mapping.h"

#include "host/core/Listen.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using Kind = ControlSource::Kind;

// A line without its comment: '#' outside quotes, at the start or after a blank.
std::string withoutComment(const std::string& line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '\\') {
            // Inside quotes a backslash takes the next character with it, so an escaped quote
            // doesn't end the quoted part. On a trailing backslash i steps past the end and the
            // loop test stops there.
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            // The blank before '#' decides: "fig#2 3 # left arm" is cut to "fig#2 3 ", and the '#'
            // within the name stays.
            return line.substr(0, i);
        }
    }
    return line;
}

// A whole word as an integer in [least, most], or a MappingError at where.
int number(const std::string& word, int least, int most, const std::string& what, const std::string& where) {
    int value = 0;
    // from_chars skips no blanks, takes no '+' and reports a value too large for an int as an
    // error instead of wrapping it. It stops quietly at the first odd character, so the test of
    // end is what refuses "12x".
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || value < least || value > most)
        throw MappingError(where + ": " + what + " is a whole number from " + std::to_string(least) + " to " +
                           std::to_string(most) + ", not '" + printableAddress(word) + "'");
    return value;
}

// An OSC address as senders write one: '/' and parts of printable characters, none of the
// characters that OSC keeps for patterns.
bool oscAddress(const std::string& word) {
    if (word.size() < 2 || word[0] != '/' || word.back() == '/') return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        // c is unsigned so that bytes from 0x80 up, as in UTF-8 text, don't count as below a
        // blank. The first test also takes a zero byte, which strchr would otherwise match as the
        // end of its string.
        if (c <= ' ' || c == 0x7f || std::strchr("#*,?[]{}", c)) return false;
        // Together with the test of the last character this rules out empty parts: neither "/a//b"
        // nor "/a/" passes.
        if (c == '/' && i + 1 < word.size() && word[i + 1] == '/') return false;
    }
    return true;
}

// The source at the start of words; advances at past it.
ControlSource source(const std::vector<std::string>& words, std::size_t& at, const std::string& where) {
    ControlSource s;
    // words must hold at least one word; parseMappings skips empty lines before it calls this.
    if (words[0] != "midi") {
        if (!oscAddress(words[0]))
            throw MappingError(where + ": '" + printableAddress(words[0]) +
                               "' is neither an OSC address (/PART/PART, no spaces, none of # * , ? [ ] { }) nor 'midi'");
        s.address = words[0];
        at = 1;
        return s;
    }
    if (words.size() < 2) throw MappingError(where + ": 'midi' wants cc, cc14, bend or note after it");
    const std::string& kind = words[1];
    if (kind == "cc") s.kind = Kind::cc;
    else if (kind == "cc14") s.kind = Kind::cc14;
    else if (kind == "bend") s.kind = Kind::bend;
    else if (kind == "note") s.kind = Kind::note;
    else throw MappingError(where + ": unknown MIDI control '" + printableAddress(kind) + "' (cc, cc14, bend or note)");
    // Both the fewest words the source takes and the index of the first word after it: for "midi
    // cc 1 7 fig 2" it is 4, where "fig" stands. A bend has no number, so its module stands at 3.
    const std::size_t need = s.kind == Kind::bend ? 3 : 4;
    if (words.size() < need)
        throw MappingError(where + ": 'midi " + kind + "' wants " +
                           (s.kind == Kind::bend ? "a channel" : "a channel and a number"));
    s.channel = number(words[2], 1, 16, "a MIDI channel", where);
    // A bend leaves number at 0, so two bend sources on one channel compare equal and are caught
    // as mapped twice.
    if (s.kind != Kind::bend)
        s.number = number(words[3], 0, s.kind == Kind::cc14 ? 31 : 127,
                          s.kind == Kind::note ? "a note" : "a controller number", where);
    at = need;
    return s;
}

}  // namespace

std::string sourceText(const ControlSource& source) {
    switch (source.kind) {
        case Kind::osc: return source.address;
        case Kind::cc: return "midi cc " + std::to_string(source.channel) + " " + std::to_string(source.number);
        case Kind::cc14: return "midi cc14 " + std::to_string(source.channel) + " " + std::to_string(source.number);
        case Kind::bend: return "midi bend " + std::to_string(source.channel);
        case Kind::note: return "midi note " + std::to_string(source.channel) + " " + std::to_string(source.number);
    }
    return {};
}

std::vector<Mapping> parseMappings(std::string_view text, const std::string& fileName) {
    std::vector<Mapping> mappings;
    std::istringstream in{std::string(text)};
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        // getline splits at '\n' alone, so a line that ends in CR LF still carries its '\r' here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string where = fileName + ":" + std::to_string(lineNumber);
        std::vector<std::string> words;
        try {
            // A splitting error becomes a MappingError with the line's place, so callers have one
            // type to catch for a bad line. The comment goes first, since a lone quote in it would
            // otherwise count as the start of a quoted word.
            words = splitWords(withoutComment(line));
        } catch (const SessionError& e) {
            throw MappingError(where + ": " + e.what());
        }
        if (words.empty()) continue;
        Mapping m;
        m.where = where;
        std::size_t at = 0;
        m.source = source(words, at, where);
        if (words.size() < at + 2)
            throw MappingError(where + ": '" + printableAddress(sourceText(m.source)) +
                               "' wants a module and an input after it");
        m.module = words[at++];
        m.input = words[at++];
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test. m.input keeps the whole word, and mappingsText relies on that to write the
        // pose back.
        if (m.input.rfind("pose:", 0) == 0) {
            m.pose = m.input.substr(5);
            if (m.pose.empty()) throw MappingError(where + ": 'pose:' wants the pose's name after it");
            if (m.source.kind != Kind::note && m.source.kind != Kind::osc)
                throw MappingError(where + ": a pose is recalled by a note or an OSC address, not by '" +
                                   sourceText(m.source) + "'");
        }
        // Options may come in either order: "range 0 10 reverse" and "reverse range 0 10" give the
        // same mapping. The tests of m.range and m.reverse let a second one fall through to the
        // "given twice" error.
        while (at < words.size()) {
            const std::string& word = words[at++];
            if (!m.pose.empty() && word == "over" && at < words.size()) {
                const std::string& text = words[at++];
                char* end = nullptr;
                errno = 0;
                const double seconds = std::strtod(text.c_str(), &end);
                // Each test catches its own case: strtod reads empty text as 0 with end at its
                // close, a tail as in "2s" leaves end short of it, and errno tells of overflow.
                // The range test is written as a negation so that NaN, which fails every
                // comparison, is refused too.
                if (text.empty() || *end != '\0' || errno != 0 || !(seconds >= 0 && seconds <= 3600))
                    throw MappingError(where + ": 'over' wants the seconds to move there over, 0 to 3600, not '" +
                                       printableAddress(text) + "'");
                m.seconds = seconds;
            } else if (!m.pose.empty()) {
                throw MappingError(where + ": unknown word '" + printableAddress(word) +
                                   "' (after a pose comes only 'over SECONDS')");
            } else if (word == "range" && !m.range) {
                if (words.size() < at + 2) throw MappingError(where + ": 'range' wants two values, LOW HIGH");
                const int low = number(words[at], -2147483647, 2147483647, "a range's end", where);
                const int high = number(words[at + 1], -2147483647, 2147483647, "a range's end", where);
                m.range = ValueRange{low, high};
                at += 2;
            } else if (word == "reverse" && !m.reverse) {
                m.reverse = true;
            } else if (word == "range" || word == "reverse") {
                throw MappingError(where + ": '" + word + "' given twice");
            } else {
                throw MappingError(where + ": unknown word '" + printableAddress(word) +
                                   "' (after the input come only 'range LOW HIGH' and 'reverse')");
            }
        }
        // A file anyone may hand over (a network keeps its mappings too): bounded, so the
        // check for a source mapped twice below stays quick.
        if (mappings.size() >= maxMappings)
            throw MappingError(where + ": more than " + std::to_string(maxMappings) + " mappings");
        // At the limit of 4096 mappings this adds up to about 8.4 million comparisons. A source
        // must be unique because osc and midi return the first match, so a second mapping of it
        // would never be reached.
        for (const Mapping& before : mappings)
            if (before.source == m.source)
                throw MappingError(where + ": '" + printableAddress(sourceText(m.source)) + "' is mapped already, at " +
                                   before.where);
        mappings.push_back(std::move(m));
    }
    return mappings;
}

std::vector<Mapping> readMappings(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw MappingError(path + ": can't read it: " + std::strerror(errno));
    std::stringstream text;
    // For an empty file this sets the failbit of text, not of in; str() is then empty and the
    // result is an empty list.
    text << in.rdbuf();
    if (in.bad()) throw MappingError(path + ": can't read it: " + std::strerror(errno));
    return parseMappings(text.str(), path);
}

std::string mappingsText(const std::vector<Mapping>& mappings) {
    std::string text;
    for (const Mapping& m : mappings) {
        // A pose needs no case of its own here, as its input still reads "pose:NAME".
        text += sourceText(m.source) + " " + quoteWord(m.module) + " " + quoteWord(m.input);
        if (m.range) text += " range " + std::to_string(m.range->low) + " " + std::to_string(m.range->high);
        if (m.reverse) text += " reverse";
        // Zero seconds is what a line without "over" gives, so leaving it out reads back the same.
        if (!m.pose.empty() && m.seconds > 0) {
            std::ostringstream seconds;
            // 17 significant digits bring any double back exactly; 0.1 is written as
            // 0.10000000000000001.
            seconds.precision(17);
            seconds << m.seconds;
            text += " over " + seconds.str();
        }
        text += '\n';
    }
    return text;
}

std::vector<Mapping> networkMappings(HostSession& session, const std::string& networkName) {
    // The cast gives null both when no module has this name and when one of another type does;
    // either way there are no mappings.
    const auto* kept = dynamic_cast<const JControlMap*>(session.network().module("controls"));
    if (!kept) return {};
    std::string text;
    for (const std::string& line : kept->lines) text += line + '\n';
    return parseMappings(text, networkName + " (controls)");
}

void renameInNetworkMappings(HostSession& session, const std::string& from, const std::string& to) {
    auto* kept = dynamic_cast<JControlMap*>(session.network().module("controls"));
    if (!kept) return;
    for (std::string& line : kept->lines) {
        try {
            // Each line is parsed by itself, so a bad one doesn't keep the others from being
            // renamed. Blank and comment lines give no mapping and are passed over. A renamed line
            // is written anew from its record, without its former spacing and comment.
            std::vector<Mapping> one = parseMappings(line, "controls");
            if (one.size() != 1 || one[0].module != from) continue;
            one[0].module = to;
            line = mappingsText(one);
            line.pop_back();  // its end of line
        } catch (const MappingError&) {
            // Kept as it is: what is wrong with it is said where the lines are used.
        }
    }
}

// resolved_ takes its size from the member, as the parameter has been moved from by then. This
// needs mappings_ declared before resolved_ in the class.
Mappings::Mappings(HostSession& session, std::vector<Mapping> mappings)
    : session_(session), mappings_(std::move(mappings)), resolved_(mappings_.size()) {}

void Mappings::reset(std::vector<Mapping> mappings) {
    mappings_ = std::move(mappings);
    // Fresh entries carry the version that stands for "not looked up yet", so the next target call
    // resolves each mapping again. Pointers got earlier from osc, midi or target are no longer
    // valid.
    resolved_.assign(mappings_.size(), Resolved{});
}

void Mappings::check() {
    for (const Mapping& m : mappings_) {
        std::string why;
        // A pose may be kept later: only its figure must be there.
        if (!m.pose.empty() ? !session_.network().module(m.module) : !target(m, &why))
            throw MappingError(m.where + ": " + (m.pose.empty() ? why : "no module named '" + printableAddress(m.module) + "'"));
    }
}

const Mapping* Mappings::osc(std::string_view address) const {
    for (const Mapping& m : mappings_)
        if (m.source.kind == Kind::osc && m.source.address == address) return &m;
    return nullptr;
}

// channel counts from 1, as in the file. For a bend the number passed in is ignored.
const Mapping* Mappings::midi(Kind kind, int channel, int number) const {
    for (const Mapping& m : mappings_)
        if (m.source.kind == kind && m.source.channel == channel && (kind == Kind::bend || m.source.number == number))
            return &m;
    return nullptr;
}

std::optional<Mappings::Target> Mappings::target(const Mapping& mapping, std::string* why) {
    if (!mapping.pose.empty()) {
        *why = "it recalls a pose";
        return std::nullopt;
    }
    // The index comes from the mapping's address, so mapping must be an element of mappings_
    // itself, as all, osc and midi hand out; a copy would give a meaningless index.
    Resolved& r = resolved_[static_cast<std::size_t>(&mapping - mappings_.data())];
    // Looked up once per ports version. A failure is cached too: r.input stays empty and r.why
    // answers until the ports change.
    if (r.version != session_.portsVersion()) {
        r.version = session_.portsVersion();
        r.input.reset();
        r.why.clear();
        JModuleObj* module = session_.network().module(mapping.module);
        if (!module) {
            r.why = "no module named '" + printableAddress(mapping.module) + "'";
        } else {
            try {
                const int n = session_.inputIndex(*module, mapping.input);
                r.input = session_.input(mapping.module, n);
                r.range = mapping.range.value_or(inputRange(*module, session_.inspector(), n));
                // Only the cached range is turned, not the mapping's: "range 0 100 reverse" gives
                // {100, 0}, and "range 100 0 reverse" runs upwards again.
                if (mapping.reverse) std::swap(r.range.low, r.range.high);
            } catch (const SessionError& e) {
                r.why = "'" + printableAddress(mapping.module) + "': " + e.what();
            }
        }
    }
    if (!r.input) {
        *why = r.why;
        return std::nullopt;
    }
    // The pointer leads into the cache and holds until this mapping is resolved anew or reset is
    // called.
    return Target{&*r.input, r.range};
}
