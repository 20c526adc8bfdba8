/*
 * Joins a MIDI device to the session in both directions. RtMidi's thread only puts up to three
 * bytes of a message in a queue and wakes the host loop; take() then empties the queue, and each
 * message is decoded, matched to a mapping and delivered as an input's value or a recalled pose.
 * The other way, values the session tells of are gathered in pending_ and flush() sends them to
 * the mapped controls, except those that came from the device itself. The queue is the one state
 * both threads change, under mutex_.
 */
#include "host/midi/MidiDoor.h"

#include "host/core/Host.h"
#include "host/core/Listen.h"

#include <rtmidi/RtMidi.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ostream>

using Kind = ControlSource::Kind;

namespace {

// An empty name leaves the choice to RtMidi. An unknown one throws before any port is opened.
RtMidi::Api apiNamed(const std::string& name) {
    if (name.empty()) return RtMidi::UNSPECIFIED;
    if (name == "alsa") return RtMidi::LINUX_ALSA;
    if (name == "jack") return RtMidi::UNIX_JACK;
    throw LiveError("--midi-api is alsa or jack, not '" + printableAddress(name) + "'");
}

// The port whose name holds part; -1 when none, with the names there are in list.
int portNamed(RtMidi& midi, const std::string& part, std::string* list) {
    int found = -1;
    for (unsigned i = 0; i < midi.getPortCount(); ++i) {
        const std::string name = midi.getPortName(i);
        *list += (list->empty() ? "" : ", ") + ("'" + name + "'");
        // The first match is kept, but the loop goes on so that list holds every port's name for
        // the error message.
        if (found < 0 && name.find(part) != std::string::npos) found = static_cast<int>(i);
    }
    return found;
}

}  // namespace

class MidiDoor::Ports {
public:
    std::unique_ptr<RtMidiIn> in;
    // Null when no output port matched the name asked for; told() then queues nothing, so flush()
    // has nothing to send.
    std::unique_ptr<RtMidiOut> out;
};

MidiDoor::MidiDoor(HostSession& session, Mappings& mappings, const MidiOptions& options, std::ostream& err)
    : session_(session), mappings_(mappings), err_(err), ports_(std::make_unique<Ports>()) {
    const RtMidi::Api api = apiNamed(options.api);
    try {
        ports_->in = std::make_unique<RtMidiIn>(api, "marionette-host", 4096);
        ports_->in->ignoreTypes(true, true);  // no system exclusive, timing or active sensing
        std::string list;
        if (options.port.empty()) {
            ports_->in->openVirtualPort("in");
            inputName_ = "marionette-host:in (a port of its own)";
        } else {
            const int n = portNamed(*ports_->in, options.port, &list);
            if (n < 0)
                throw LiveError("--midi: no MIDI input named like '" + printableAddress(options.port) + "' (there are " +
                                (list.empty() ? std::string("none") : list) + ")");
            inputName_ = ports_->in->getPortName(static_cast<unsigned>(n));
            ports_->in->openPort(static_cast<unsigned>(n), "in");
        }
        // The output takes the API the input ended up with, so both are on the same one even when
        // the choice was left to RtMidi.
        ports_->out = std::make_unique<RtMidiOut>(ports_->in->getCurrentApi(), "marionette-host");
        if (options.port.empty()) {
            ports_->out->openVirtualPort("out");
            outputName_ = "marionette-host:out (a port of its own)";
        } else {
            std::string outs;
            const int n = portNamed(*ports_->out, options.port, &outs);
            if (n >= 0) {
                outputName_ = ports_->out->getPortName(static_cast<unsigned>(n));
                ports_->out->openPort(static_cast<unsigned>(n), "out");
            } else {
                // Unlike a missing input, a missing output does not stop the run: the device still
                // controls, but gets no feedback.
                ports_->out.reset();
                err << "marionette-host: live: --midi: no MIDI output named like '" << printableAddress(options.port)
                    << "': no feedback to the device" << std::endl;
            }
        }
    } catch (const RtMidiError& e) {
        // Only RtMidi's own errors are turned into LiveError here; the LiveError thrown above for
        // a missing input passes through as it is.
        throw LiveError("--midi: " + e.getMessage());
    }
    // Made before the callback is set, because the callback writes to it from its first message
    // on.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw LiveError(std::string("--midi: can't make its queue: ") + std::strerror(errno));
    // On RtMidi's thread: only queued, and the host loop woken.
    ports_->in->setCallback(
        [](double, std::vector<unsigned char>* bytes, void* self) {
            auto* door = static_cast<MidiDoor*>(self);
            if (!bytes || bytes->empty()) return;
            // Missing data bytes become 0 and anything after the third is dropped, so message()
            // can read three bytes every time.
            std::array<std::uint8_t, 3> m{(*bytes)[0], bytes->size() > 1 ? (*bytes)[1] : std::uint8_t{0},
                                          bytes->size() > 2 ? (*bytes)[2] : std::uint8_t{0}};
            {
                std::lock_guard lock(door->mutex_);
                if (door->queue_.size() >= 65536) return;  // the host thread is far behind
                door->queue_.push_back(m);
            }
            const std::uint64_t one = 1;
            // The result can be ignored: a write to a nonblocking eventfd is turned away when its
            // counter is full, and then the descriptor is readable anyway.
            [[maybe_unused]] const ssize_t n = write(door->wakeFd_, &one, sizeof one);
        },
        this);
    listening_ = std::make_unique<ValueListening>(
        session, [this](const std::string& module, int input, int value) { told(module, input, value); });
}

MidiDoor::~MidiDoor() {
    // Listening ends first, since told() looks into ports_, which is gone two steps later. The
    // descriptor is closed last, since the callback writes to it until the ports are closed.
    listening_.reset();
    if (ports_->in) ports_->in->cancelCallback();
    ports_.reset();  // the ports closed: no callback runs after this
    if (wakeFd_ >= 0) close(wakeFd_);
}

void MidiDoor::take() {
    std::uint64_t count = 0;
    // The wake is cleared before the queue is taken. A message arriving in between leaves the
    // descriptor readable, which costs one empty turn; the other way round its wake would be lost
    // and it would wait for the next message.
    [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
    {
        std::lock_guard lock(mutex_);
        // The lock is held for the swap alone, so RtMidi's thread doesn't wait while the session
        // handles the messages.
        taken_.swap(queue_);
    }
    for (const auto& m : taken_) message(m[0], m[1], m[2]);
    taken_.clear();
}

void MidiDoor::unmapped(const ControlSource& source) {
    if (learn_ && source.kind != Kind::note) {
        const auto learned = std::move(learn_);
        // Cleared before the call, so learning ends after one control, and a new learn_ set by the
        // callback is kept. Notes pass by without ending it.
        learn_ = nullptr;
        return learned(source);
    }
    ++counts_.unmapped;
    const std::string what = sourceText(source);
    // said_ is shared with deliver(), so the limit of 256 covers both kinds of report together.
    if (said_.size() >= 256 || !said_.emplace(what, true).second) return;
    err_ << "marionette-host: live: " << what << ": not in the mapping file; later ones are counted, not reported"
         << std::endl;
}

void MidiDoor::message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    // For status 0xB2 kind is 0xB0 and channel is 3: channels count from 1 here, as in the
    // mappings.
    const int kind = status & 0xF0, channel = (status & 0x0F) + 1;
    const Mapping* m = nullptr;
    if (kind == 0xB0) {
        ++counts_.received;
        const int number = data1 & 0x7F, value = data2 & 0x7F;
        // A 14-bit pair: the coarse part (0-31) first, then the fine one (32-63).
        if (number < 32 && (m = mappings_.midi(Kind::cc14, channel, number))) {
            // The coarse part is delivered at once with a fine part of 0 and kept for the fine
            // one. Coarse 64 gives 8192 of 16383; a fine 5 on the controller 32 higher then gives
            // 8197. A 14-bit mapping goes before a plain one of the same number.
            coarse_[channel - 1][number] = static_cast<std::uint8_t>(value);
            return deliver(*m, stepPosition(value << 7, 16383));
        }
        if (number >= 32 && number < 64 && (m = mappings_.midi(Kind::cc14, channel, number - 32)))
            return deliver(*m, stepPosition(coarse_[channel - 1][number - 32] << 7 | value, 16383));
        if ((m = mappings_.midi(Kind::cc, channel, number))) return deliver(*m, stepPosition(value, 127));
        return unmapped({Kind::cc, "", channel, number});
    }
    if (kind == 0xE0) {
        ++counts_.received;
        // The low seven bits come first: data 0x00, 0x40 is 8192 of 16383, the wheel's middle.
        if ((m = mappings_.midi(Kind::bend, channel, 0)))
            return deliver(*m, stepPosition((data2 & 0x7F) << 7 | (data1 & 0x7F), 16383));
        return unmapped({Kind::bend, "", channel, 0});
    }
    if (kind == 0x90 || kind == 0x80) {
        ++counts_.received;
        // In MIDI a note-on with velocity 0 is a release too. Any other velocity gives the same
        // full position.
        if (kind == 0x80 || data2 == 0) return;  // a note let go triggers nothing
        if ((m = mappings_.midi(Kind::note, channel, data1 & 0x7F))) return deliver(*m, 1.0);
        return unmapped({Kind::note, "", channel, data1 & 0x7F});
    }
}

void MidiDoor::deliver(const Mapping& mapping, double position) {
    if (!mapping.pose.empty()) {  // a note that recalls a pose: the faders follow it
        try {
            // delivering_ is not set for a pose, so the values it changes are queued as feedback
            // and not taken for the device's own.
            session_.recallPose(mapping.module, mapping.pose, mapping.seconds);
            ++counts_.delivered;
        } catch (const SessionError& e) {
            ++counts_.unmapped;
            if (said_.size() < 256 && said_.emplace(mapping.where, true).second)
                err_ << "marionette-host: live: " << sourceText(mapping.source) << ": mapped at " << mapping.where
                     << ", but " << e.what() << std::endl;
        }
        return;
    }
    std::string why;
    const std::optional<Mappings::Target> target = mappings_.target(mapping, &why);
    if (!target) {
        ++counts_.unmapped;
        if (said_.size() < 256 && said_.emplace(mapping.where, true).second)
            err_ << "marionette-host: live: " << sourceText(mapping.source) << ": mapped at " << mapping.where
                 << ", but " << why << std::endl;
        return;
    }
    // While the device's own value is delivered, feedback knows it for the device's.
    delivering_ = true;
    // Clears the flag even when send() throws; left set, it would make told() drop all later
    // feedback.
    struct Delivering {
        bool& flag;
        ~Delivering() { flag = false; }
    } delivering{delivering_};
    try {
        session_.send(*target->input, *scaledValue(position, target->range));
        ++counts_.delivered;
    } catch (const SessionError& e) {
        err_ << "marionette-host: live: " << sourceText(mapping.source) << ": " << e.what() << std::endl;
    }
}

// Keeps only the newest value of each input until flush(): 10, 20 and 30 told in between send just
// 30. pending_ has no lock, so this and flush() belong on one thread.
void MidiDoor::told(const std::string& module, int input, int value) {
    if (!ports_->out) return;
    const auto key = std::make_pair(module, input);
    // The device's own value is not sent back to it; a later one from elsewhere is.
    if (delivering_) {
        pending_.erase(key);
        return;
    }
    bool mapped = false;
    mappings_.eachTo(module, input, [&](const Mapping& m, ValueRange) {
        // Notes and OSC sources have no position on the device to set, so an input mapped from
        // those alone is not queued.
        mapped = mapped || (m.source.kind != Kind::osc && m.source.kind != Kind::note);
    });
    if (mapped) pending_[key] = value;
}

void MidiDoor::flush() {
    for (const auto& [key, value] : pending_)
        mappings_.eachTo(key.first, key.second, [&](const Mapping& m, ValueRange range) {
            const double position = positionOf(value, range);
            const auto channel = static_cast<unsigned char>(m.source.channel - 1);
            std::vector<unsigned char> bytes;
            // At position 0.5 this is 8192, sent as coarse 64 and fine 0; a plain controller gets
            // 64 of 127.
            const auto fine = static_cast<int>(std::lround(position * 16383));
            switch (m.source.kind) {
                case Kind::cc:
                    bytes = {static_cast<unsigned char>(0xB0 | channel), static_cast<unsigned char>(m.source.number),
                             static_cast<unsigned char>(std::lround(position * 127))};
                    break;
                case Kind::cc14:  // the coarse part, then the fine one
                    bytes = {static_cast<unsigned char>(0xB0 | channel), static_cast<unsigned char>(m.source.number),
                             static_cast<unsigned char>(fine >> 7),
                             static_cast<unsigned char>(0xB0 | channel),
                             static_cast<unsigned char>(m.source.number + 32), static_cast<unsigned char>(fine & 0x7F)};
                    break;
                case Kind::bend:
                    bytes = {static_cast<unsigned char>(0xE0 | channel), static_cast<unsigned char>(fine & 0x7F),
                             static_cast<unsigned char>(fine >> 7)};
                    break;
                // Leaves this one mapping only; the input's other mappings still get their turn.
                default: return;
            }
            try {
                // Each three bytes go out as a message of their own, so a 14-bit pair counts as
                // two sent.
                for (std::size_t at = 0; at < bytes.size(); at += 3) {
                    std::vector<unsigned char> one(bytes.begin() + static_cast<long>(at),
                                                   bytes.begin() + static_cast<long>(at + 3));
                    ports_->out->sendMessage(&one);
                    ++counts_.sent;
                }
            } catch (const RtMidiError&) {
                // A device gone is said by its input's silence; the run goes on.
            }
        });
    // Cleared even where sending failed: a value is not tried again, the next change brings a new
    // one.
    pending_.clear();
}
