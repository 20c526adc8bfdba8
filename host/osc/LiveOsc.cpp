/*
 * Receives OSC over UDP and turns it into values and poses for a session's modules. A packet read
 * from the listener is checked whole by the decoder, then split into messages, which reach a
 * handler one at a time with bundle starts and ends around them. The router, one such handler,
 * looks for the address in the mapping file, then among inputs used before, and last takes it
 * apart as a module and an input. What it can't use is counted and reported once per address, so a
 * faulty sender doesn't flood the output.
 */
#include "host/osc/LiveOsc.h"

#include "host/controls/Mapping.h"
#include "host/core/Host.h"
#include "host/core/Say.h"
#include "host/osc/OscFeedback.h"

#include <lo/lo.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <type_traits>
#include <utility>

namespace {

// Numeric flags keep name lookups, which could block, out of this. An IPv6 host gets brackets,
// since its own colons would run into the port: "[::1]:9000".
std::string hostPort(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST] = "";
    char service[NI_MAXSERV] = "";
    if (getnameinfo(address, length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    const std::string h = address->sa_family == AF_INET6 ? "[" + std::string(host) + "]" : host;
    return h + ":" + service;
}

}  // namespace

// Takes the first address that can be both opened and bound. If none can, the error thrown carries
// the reason the last attempt failed, or "no address" when there was nothing to try.
UdpListener::UdpListener(const std::string& host, int port, int receiveBuffer) {
    const std::string where = (host.empty() ? std::string("*") : host) + ":" + std::to_string(port);
    const auto found = listenAddresses(host, port, SOCK_DGRAM, "");
    std::string problem = "no address";
    for (addrinfo* a = found.get(); a && fd_ < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            problem = std::strerror(errno);
            continue;
        }
        // A burst is held by the kernel while a frame is drawn; ask for room for it.
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        // The socket must be closed before the next address is tried, as fd_ doesn't own it yet.
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
            problem = std::strerror(errno);
            close(fd);
            continue;
        }
        fd_ = fd;
    }
    if (fd_ < 0) throw LiveError("can't listen on " + where + ": " + problem);

    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // Reads the address back from the socket, because with port 0 the system picks the port and
    // only the socket knows it.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
    if (bound.ss_family == AF_INET6)
        port_ = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    else
        port_ = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    url_ = "osc.udp://" + hostPort(reinterpret_cast<sockaddr*>(&bound), length) + "/";
    socklen_t size = sizeof receiveBuffer_;
    // Stores what the system granted, which can differ from the size asked for.
    getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer_, &size);
}

UdpListener::~UdpListener() {
    if (fd_ >= 0) close(fd_);
}

// Returns the datagram's size, or -1 when there is nothing to read. A result of 0 is an empty
// datagram, not an end. One longer than capacity is cut to it.
long UdpListener::receive(std::uint8_t* buffer, std::size_t capacity, sockaddr_storage* from,
                          socklen_t* fromLength) {
    for (;;) {
        // Set again on each try: recvfrom takes the room available from it and overwrites it with
        // the length used.
        if (fromLength) *fromLength = sizeof(sockaddr_storage);
        const ssize_t n = recvfrom(fd_, buffer, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(from), fromLength);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return -1;  // nothing waits (or the socket reports an error it will report again)
    }
}

// Doesn't wait: when the socket's buffer is full the datagram is given up and the result is false.
// Only an interrupted call is repeated.
bool UdpListener::sendTo(const void* data, std::size_t size, const sockaddr* to, socklen_t length) {
    for (;;) {
        const ssize_t n = sendto(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL, to, length);
        if (n >= 0) return static_cast<std::size_t>(n) == size;
        if (errno != EINTR) return false;
    }
}

// A timeout, an interrupting signal and an error all give false, so false doesn't mean that the
// whole time has passed. A negative timeout waits without limit.
bool UdpListener::wait(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN);
}

// --- reading ---

namespace {

// Widened to 32 bits before shifting, as a byte promoted to int could overflow at 24. The bytes 0,
// 0, 1, 2 give 258.
std::uint32_t bigEndian32(const unsigned char* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
           std::uint32_t{at[3]};
}

// The OSC reader of the library trusts the sizes inside a packet and can read past its
// end (a bundle element or a blob that claims more bytes than there are), so every
// packet is checked whole before the library sees it: strings end inside the packet,
// every size stays inside its element, every argument type is one the router knows.
class OscShape {
public:
    static bool valid(const unsigned char* data, std::size_t size, int depth = 0) {
        // OSC pads everything to four bytes. Refusing size 0 here also lets message() read
        // data[0].
        if (size == 0 || size % 4 != 0) return false;
        if (size >= 8 && std::memcmp(data, "#bundle", 8) == 0) return bundle(data, size, depth);
        return message(data, size);
    }

private:
    // Length of the zero-padded string at offset, padding included; 0 when it runs out.
    static std::size_t string(const unsigned char* data, std::size_t size, std::size_t offset) {
        // The search is bounded by the end of the element, so a string without its NUL gives 0
        // instead of running on.
        const void* end = std::memchr(data + offset, 0, size - offset);
        if (!end) return 0;
        const std::size_t length = static_cast<const unsigned char*>(end) - (data + offset) + 1;
        // Counts the NUL before rounding up: "/ab" takes 4 bytes, "/abc" takes 8. A real string is
        // thus at least 4 long, which leaves 0 free to mean failure.
        const std::size_t padded = (length + 3) / 4 * 4;
        return offset + padded <= size ? padded : 0;
    }
    static bool bundle(const unsigned char* data, std::size_t size, int depth) {
        // A bundle starts with 8 bytes of name and 8 of time tag, so 16 is the least, and a bundle
        // of just that is valid. The depth limit bounds the recursion that a deeply nested packet
        // could cause: bundles at depths 0 to 8 pass.
        if (depth > 8 || size < 16) return false;
        for (std::size_t at = 16; at < size;) {
            if (size - at < 4) return false;
            const std::uint32_t length = bigEndian32(data + at);
            at += 4;
            // Compared with the bytes left rather than by adding to at, so a huge length can't
            // wrap round and pass.
            if (length == 0 || length % 4 != 0 || length > size - at) return false;
            if (!valid(data + at, length, depth + 1)) return false;
            at += length;
        }
        return true;
    }
    static bool message(const unsigned char* data, std::size_t size) {
        // Walks the address, the tags and then the arguments, with at as the position reached. It
        // stays at or below size throughout, so size - at can't wrap.
        if (data[0] != '/') return false;
        std::size_t at = string(data, size, 0);
        if (at == 0) return false;
        if (at == size) return true;  // no type tags: an old-style message without arguments
        if (data[at] != ',') return false;
        const std::size_t tagsLength = string(data, size, at);
        if (tagsLength == 0) return false;
        const unsigned char* tags = data + at + 1;
        at += tagsLength;
        // Ends at the NUL that string() has already found inside the packet.
        for (; *tags; ++tags) {
            std::size_t need = 0;
            switch (*tags) {
                case 'i': case 'f': case 'c': case 'r': case 'm': need = 4; break;
                case 'h': case 't': case 'd': need = 8; break;
                // These tags carry their meaning themselves and have no argument bytes.
                case 'T': case 'F': case 'N': case 'I': need = 0; break;
                case 's': case 'S':
                    need = at < size ? string(data, size, at) : 0;
                    if (need == 0) return false;
                    break;
                case 'b': {
                    if (size - at < 4) return false;
                    const std::uint32_t length = bigEndian32(data + at);
                    if (length > size - at - 4) return false;
                    // The size field plus the data padded to four: a blob of 5 bytes needs 4 + 8 =
                    // 12. The padding may still pass the end, which the test after the switch
                    // catches.
                    need = 4 + (std::size_t{length} + 3) / 4 * 4;
                    break;
                }
                default: return false;
            }
            if (need > size - at) return false;
            at += need;
        }
        // Bytes left over after the last argument make the message invalid.
        return at == size;
    }
};

}  // namespace

std::int32_t OscMessage::int32(int i) const {
    // A message read in place has a single argument still in network order, so the index isn't
    // used. A decoded one is already in the host's order.
    if (argument_) return static_cast<std::int32_t>(bigEndian32(argument_));
    // liblo's arguments lie 4-byte aligned, below what its union asks: copied out.
    std::int32_t value;
    std::memcpy(&value, lo_message_get_argv(static_cast<lo_message>(decoded_))[i], sizeof value);
    return value;
}

// For decoded messages: one read in place holds an int32 or a float32, not a string. The text
// belongs to the message and goes with it.
const char* OscMessage::string(int i) const {
    return reinterpret_cast<const char*>(lo_message_get_argv(static_cast<lo_message>(decoded_))[i]);
}

float OscMessage::float32(int i) const {
    if (argument_) {
        const std::uint32_t bits = bigEndian32(argument_);
        float value;
        // Copies the bit pattern, as a numeric conversion would change it: 0x3F800000 must become
        // 1.0.
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    float value;
    std::memcpy(&value, lo_message_get_argv(static_cast<lo_message>(decoded_))[i], sizeof value);
    return value;
}

namespace {

// The length of the string at offset with its padding, when liblo's reader takes it
// (ended inside size, the padding all zeros); else 0.
std::size_t zeroPadded(const unsigned char* data, std::size_t size, std::size_t offset) {
    const void* end = std::memchr(data + offset, 0, size - offset);
    if (!end) return 0;
    const std::size_t length = static_cast<std::size_t>(static_cast<const unsigned char*>(end) - (data + offset));
    // Here length leaves out the NUL, so 3 gives 4 and 4 gives 8, the same result as in
    // OscShape::string. Unlike there, padding that isn't zero is refused below.
    const std::size_t padded = (length / 4 + 1) * 4;
    if (offset + padded > size) return 0;
    for (std::size_t i = length; i < padded; ++i)
        if (data[offset + i] != 0) return 0;
    return padded;
}

// What liblo's message reader said, in words.
std::string readerError(int code) {
    const char* what = "unreadable message";
    switch (code) {
        case LO_ENOPATH: what = "no address"; break;
        case LO_ENOTYPE: what = "no type tags"; break;
        case LO_EALLOC: what = "out of memory"; break;
        case LO_EINVALIDPATH: what = "a bad address"; break;
        case LO_EINVALIDTYPE: what = "bad type tags"; break;
        case LO_EBADTYPE: what = "an unknown argument type"; break;
        case LO_ESIZE: what = "a size that does not fit"; break;
        case LO_EINVALIDARG: what = "a bad argument"; break;
        case LO_ETERM: what = "a string without its end"; break;
        case LO_EPAD: what = "bad padding"; break;
        default: break;
    }
    // The number stays in the text, so a code without words of its own can still be told apart.
    return std::string(what) + " (liblo " + std::to_string(code) + ")";
}

}  // namespace

void OscDecoder::feed(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Checked before the handler sees anything, so a packet of bad shape yields one malformed
    // report and none of its messages.
    if (!OscShape::valid(bytes, size)) {
        handler_.malformed(nullptr, "not a well-formed OSC packet");
        return;
    }
    element(bytes, size);
}

bool OscDecoder::element(const unsigned char* data, std::size_t size) {
    // The shape is checked: a bundle's elements and every string lie inside the packet.
    if (size >= 8 && std::memcmp(data, "#bundle", 8) == 0) {
        // Start and end are paired even when an element can't be read, so a handler that counts
        // nesting stays in step.
        handler_.bundleStart();
        bool read = true;
        for (std::size_t at = 16; at < size && read;) {
            const std::uint32_t length = bigEndian32(data + at);
            at += 4;
            // A failed element ends this bundle, and through the return value the bundles around
            // it. Messages before it have already been delivered.
            read = element(data + at, length);
            at += length;
        }
        handler_.bundleEnd();
        return read;
    }
    // Usable as a C string without a copy, since its NUL is known to lie inside the packet.
    const char* path = reinterpret_cast<const char*>(data);
    // "/ADDRESS" ",i" or ",f" and four bytes: read in place, as liblo's reader reads it.
    if (const std::size_t at = zeroPadded(data, size, 0);
        at != 0 && size == at + 8 && data[at] == ',' && (data[at + 1] == 'i' || data[at + 1] == 'f') &&
        data[at + 2] == 0 && data[at + 3] == 0) {
        // For "/m/1" the padded address takes 8 bytes and the tags 4, so the argument lies at 12
        // and the size must be 16. Anything else, bad padding included, goes to liblo below, which
        // can name the problem.
        handler_.message(OscMessage(path, path + at + 1, data + at + 4));
        return true;
    }
    int result = 0;
    // The reader copies the bytes before it turns them to the host's byte order.
    lo_message decoded = lo_message_deserialise(const_cast<unsigned char*>(data), size, &result);
    if (!decoded) {
        handler_.malformed(path, readerError(result));
        return false;
    }
    // Freed when this function returns, so a handler must copy whatever it wants to keep from the
    // message.
    const std::unique_ptr<std::remove_pointer_t<lo_message>, void (*)(lo_message)> owned(
        decoded, lo_message_free);
    handler_.message(OscMessage(path, lo_message_get_types(decoded), lo_message_get_argc(decoded), decoded));
    return true;
}

// --- routing ---

LiveRouter::LiveRouter(HostSession& session, std::ostream& err) : session_(session), err_(err) {}

// Counts each rejection but prints the first for an address. Once reportLimit addresses are
// remembered, one closing line is printed and new ones are just counted, which bounds both the
// output and the set.
void LiveRouter::reject(const std::string& address, const std::string& why) {
    ++counts_.rejected;
    // Bounds the memory an address can take; longer ones that share their first 200 bytes are
    // reported as one.
    const std::string key = address.substr(0, 200);
    if (reported_.count(key)) return;
    if (reported_.size() >= reportLimit) {
        if (!limitSaid_)
            say(err_, "live") << "more than " << reportLimit
                 << " addresses rejected; the rest are counted, not reported" << std::endl;
        limitSaid_ = true;
        return;
    }
    reported_.insert(key);
    if (address.empty())
        say(err_, "live") << why
             << "; later ones are counted, not reported" << std::endl;
    else
        say(err_, "live") << "\"" << printableAddress(address) << "\": " << why
             << "; later messages to this address are counted, not reported" << std::endl;
}

void LiveRouter::malformed(const char* path, const std::string& why) {
    ++counts_.received;
    ++counts_.malformed;
    // Without a path the key is empty, so all such packets share a single report. A malformed
    // message also counts as received and rejected.
    reject(path ? path : "", "a malformed packet (" + why + ")");
}

// Gives the input's index, or -1 with the reason in why. The reason depends on whether the word
// was read as a number, so a number out of range is told how many inputs there are.
int LiveRouter::inputOf(const std::string& name, const std::string& input, std::string* why) {
    JModuleObj* target = session_.network().module(name);
    if (!target) {
        *why = "no module named '" + printableAddress(name) + "'";
        return -1;
    }
    const InputWord found = inputNamed(*target, input);
    if (found.index >= 0) return found.index;
    if (found.number)
        *why = "'" + printableAddress(name) + "' has no input " + input + " (it has " +
               std::to_string(target->inputCount) + ")";
    else
        *why = "'" + printableAddress(name) + "' has no input labelled '" + printableAddress(input) + "'";
    return -1;
}

void LiveRouter::packet(const sockaddr* from, socklen_t length) {
    ++counts_.packets;
    if (feedback_) feedback_->from(from, length);
}

// Prefers the label, with spaces as underscores: "left arm" gives "/NAME/left_arm". The number is
// used when there is no label or when the label wouldn't lead back to this input.
std::string oscAddressOf(JModuleObj& module, const std::string& name, int input) {
    const JString tag = module.inputTag(input);
    if (!tag.isNull()) {
        std::string word = static_cast<const char*>(tag);
        std::replace(word.begin(), word.end(), ' ', '_');
        // Refuses characters that OSC reserves in addresses, and labels made of digits alone,
        // which would read as an input number.
        const bool plain = !word.empty() && word.find_first_of("/#*,?[]{}\t\r\n") == std::string::npos &&
                           word.find_first_not_of("0123456789") != std::string::npos;
        // The round trip decides: a label shared by several inputs is used only for the one that
        // the lookup finds.
        if (plain && inputLabelled(module, word) == input) return "/" + name + "/" + word;
    }
    return "/" + name + "/" + std::to_string(input);
}

void LiveRouter::deliver(const std::string_view path, char form, HostSession::Input& target, ValueRange range,
                         int value) {
    // The value's sender is told apart while it is delivered, so it is not sent back there.
    struct Origin {
        OscFeedback* feedback;
        ~Origin() {
            if (feedback) feedback->delivered();
        }
    } origin{feedback_};
    // The destructor above ends the delivery even if send throws. In that case the count below
    // isn't raised either.
    if (feedback_) feedback_->delivering(path, form, range, target);
    session_.send(target, value);
    ++counts_.delivered;
}

void LiveRouter::recallPose(const OscMessage& message, const std::string& address, const std::string& name,
                            const std::string& pose) {
    const std::string_view types = message.types() ? message.types() : "";
    // Stays 0 when the message has no argument.
    double seconds = 0;
    if (types.size() == 1 && types[0] == 'i')
        seconds = message.int32(0);
    else if (types.size() == 1 && types[0] == 'f')
        seconds = message.float32(0);
    else if (!types.empty()) {
        reject(address, "a pose takes no argument, or one int32 (i) or float32 (f): the seconds to move there over");
        return;
    }
    try {
        session_.recallPose(name, pose, seconds);
        ++counts_.delivered;
    } catch (const SessionError& e) {
        reject(address, e.what());
    }
}

// Settles the target first, then the argument's type, then the value. Each way out either counts a
// delivery or rejects with a reason.
void LiveRouter::message(const OscMessage& message) {
    ++counts_.received;
    const std::string_view path = message.path() ? message.path() : "";
    // An address of the mapping file first; else "/MODULE/INPUT", where an address
    // delivered to before is found in the table and only a new one is taken apart.
    const Mapping* mapped = mappings_ ? mappings_->osc(path) : nullptr;
    HostSession::Input* target = nullptr;
    ValueRange range;
    std::string name;
    int n = -1;
    if (mapped && !mapped->pose.empty()) {
        // A button that recalls a pose: pressed, not let go (a value of 0).
        const std::string_view types = message.types() ? message.types() : "";
        // Letting go counts as delivered though nothing moves. Other values, and messages without
        // an argument, recall the pose over the mapping's own seconds.
        if ((types == "i" && message.int32(0) == 0) || (types == "f" && message.float32(0) == 0)) {
            ++counts_.delivered;
            return;
        }
        try {
            session_.recallPose(mapped->module, mapped->pose, mapped->seconds);
            ++counts_.delivered;
        } catch (const SessionError& e) {
            reject(std::string(path), "mapped at " + mapped->where + ", but " + e.what());
        }
        return;
    }
    if (mapped) {
        std::string why;
        const std::optional<Mappings::Target> found = mappings_->target(*mapped, &why);
        if (!found) {
            reject(std::string(path), "mapped at " + mapped->where + ", but " + why);
            return;
        }
        // The mapping brings its own range, which the float branch below uses instead of the
        // input's.
        target = found->input;
        range = found->range;
    } else if (!(target = inputs_.find(path))) {
        const std::string address(path);
        // Split at the last slash, so a module name may contain slashes: "/a/b/3" is input "3" of
        // module "a/b". The tests below refuse an empty module ("//3") and an empty input ("/a/").
        const std::size_t slash = address.rfind('/');
        if (address.empty() || address[0] != '/' || slash == std::string::npos || slash <= 1 ||
            slash + 1 == address.size()) {
            reject(address.empty() ? "/" : address, "not an address of the form /MODULE/INPUT, nor one the mapping file names");
            return;
        }
        name = address.substr(1, slash - 1);
        // "/MODULE/pose:POSE", with no argument or the seconds to move there over.
        if (address.compare(slash + 1, 5, "pose:") == 0) {
            // Skips the slash and the five characters of "pose:": in "/arm/pose:rest" the slash is
            // at 4 and the name starts at 10.
            recallPose(message, address, name, address.substr(slash + 6));
            return;
        }
        std::string why;
        n = inputOf(name, address.substr(slash + 1), &why);
        if (n < 0) {
            reject(address, why);
            return;
        }
    }
    const std::string_view types = message.types() ? message.types() : "";
    if (message.argc() != 1 || types.size() != 1 || (types[0] != 'i' && types[0] != 'f')) {
        reject(std::string(path), "expects one int32 (i) or float32 (f) argument, got \"" +
                                      printableAddress(std::string(types)) + "\"");
        return;
    }
    try {
        // Added after the type check, so messages with unusable arguments don't fill the table.
        // Here n is a real index, as a failed lookup has already returned.
        if (!target) target = &inputs_.add(path, session_.input(name, n));
        int value = 0;
        if (types[0] == 'i') {
            // An int32 is passed on as it is; ranges apply to floats alone.
            value = message.int32(0);
        } else {
            if (!mapped) {
                JModuleObj* module = session_.network().module(target->module());
                // Looked up for each float rather than kept with the input. If the module isn't
                // found, the default range stays.
                if (module) range = inputRange(*module, session_.inspector(), target->index());
            }
            const std::optional<int> scaled = scaledValue(message.float32(0), range);
            if (!scaled) {
                reject(std::string(path), "the value is not a number (NaN)");
                return;
            }
            value = *scaled;
        }
        deliver(path, types[0], *target, range, value);
    } catch (const SessionError& e) {
        // Both kinds of failure become a rejection of this address, so one bad message doesn't
        // stop those after it.
        reject(std::string(path), e.what());
    } catch (const CException& e) {
        reject(std::string(path), e.text());
    }
}
