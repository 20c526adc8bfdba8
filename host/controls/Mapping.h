// The mapping file: which controller address or MIDI control drives which module's input,
// with an optional range and direction, or which note or address recalls a pose. One
// mapping a line:
//   SOURCE MODULE INPUT [range LOW HIGH] [reverse]
//   SOURCE MODULE pose:POSE [over SECONDS]      (SOURCE a note or an OSC address)
// SOURCE is an OSC address ("/1/fader1") or a MIDI control ("midi cc CHANNEL NUMBER",
// "midi cc14 CHANNEL NUMBER", "midi bend CHANNEL", "midi note CHANNEL NUMBER"); INPUT is
// a number or a label as an OSC address writes it; words may be quoted as in a session
// line; '#' starts a comment. docs/osc.md and docs/midi.md say it for users.
// Threads: every call on the host thread.
#pragma once

#include "host/controls/Scale.h"
#include "host/core/Host.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A mapping file that can't be read or used: "FILE:LINE: what is wrong".
class MappingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ControlSource {
    enum class Kind { osc, cc, cc14, bend, note };
    Kind kind = Kind::osc;
    std::string address;  // osc
    int channel = 0;      // MIDI: 1 to 16
    int number = 0;       // cc 0-127, cc14 0-31 (its fine part is number + 32), note 0-127
    bool operator==(const ControlSource&) const = default;
};
// The source as a mapping line writes it: "/1/fader1", "midi cc 1 7".
std::string sourceText(const ControlSource& source);

struct Mapping {
    ControlSource source;
    std::string module, input;        // as written
    std::optional<ValueRange> range;  // none: the input's whole range
    bool reverse = false;
    std::string pose;                 // not empty: the mapping recalls this pose, drives no input
    double seconds = 0;               // a pose's: the time to move there over
    std::string where;                // "FILE:LINE", for errors
};

// The most mappings a file or a network holds.
inline constexpr std::size_t maxMappings = 4096;
// Throws MappingError naming fileName and the line.
std::vector<Mapping> parseMappings(std::string_view text, const std::string& fileName);
// Throws MappingError "FILE: can't read it: why" or as parseMappings.
std::vector<Mapping> readMappings(const std::string& path);
// The lines of a mapping file that parseMappings reads back as the same mappings.
std::string mappingsText(const std::vector<Mapping>& mappings);
// The mappings kept with the session's network (its "controls" section), read as a file
// named "NETWORK (controls)"; none when it keeps none. Throws as parseMappings.
std::vector<Mapping> networkMappings(HostSession& session, const std::string& networkName);
// A figure renamed: the mappings kept with the network that drive `from` drive `to` now.
// Every other line stays as it was, byte for byte (a line that doesn't read, too).
void renameInNetworkMappings(HostSession& session, const std::string& from, const std::string& to);

// The mappings of a run, each resolved to its input as the session's ports are now.
class Mappings {
public:
    Mappings(HostSession& session, std::vector<Mapping> mappings);

    // Every mapping names a module and an input there now; throws MappingError "FILE:LINE:
    // no module named 'x'" for the first that does not.
    void check();

    const std::vector<Mapping>& all() const { return mappings_; }
    // Others in their place (mappings added or removed in a running session): what a
    // door was pointed at before is not kept.
    void reset(std::vector<Mapping> mappings);
    // The mapping of an OSC address, or of a MIDI control; nullptr when none.
    const Mapping* osc(std::string_view address) const;
    const Mapping* midi(ControlSource::Kind kind, int channel, int number) const;

    struct Target {
        HostSession::Input* input;
        ValueRange range;  // the mapping's, direction included
    };
    // The input a mapping drives now; nullopt with why when its module or input is gone,
    // or when it recalls a pose.
    std::optional<Target> target(const Mapping& mapping, std::string* why);
    // The mappings that drive a module's input now (for feedback).
    template <class Each>
    void eachTo(const std::string& module, int input, const Each& each) {
        for (std::size_t i = 0; i < mappings_.size(); ++i) {
            std::string why;
            if (const auto t = target(mappings_[i], &why); t && t->input->index() == input && t->input->module() == module)
                each(mappings_[i], t->range);
        }
    }

private:
    struct Resolved {
        std::uint64_t version = ~std::uint64_t{0};
        std::optional<HostSession::Input> input;
        ValueRange range;
        std::string why;
    };
    HostSession& session_;
    std::vector<Mapping> mappings_;
    std::vector<Resolved> resolved_;
};
