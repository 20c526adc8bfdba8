// The link between a world viewer and its world process (`marionette-world`): what
// travels, in which order, and how each side reads it. Both sides include this header;
// it needs nothing of Coin3D. The messages themselves are in Messages.h.
//
// The host starts the program with three descriptors:
//   fd 3  a shared-memory ring (RingHeader, then ringBytes of messages): everything the
//         host says, in the order it says it — values, time, navigation, requests;
//   fd 4  shared memory for pictures: the child draws into it, the host reads from it
//         (as it arrives: RingHeader::pictureRows);
//   fd 5  a socket (a stream pair): one reply for each request, in order; the other way
//         the host hands over descriptors (the display connection of a window request).
// Values need no system call: the host wakes the child (a futex on `head`) only when
// the child said it sleeps. Order is kept because one ring carries everything, so a
// reply is written only after every message before its request has been applied.
// Threads: the host's side runs on the host thread; the world process reads on its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace worldprocess {

constexpr std::uint32_t magic = 0x4D57524C;  // "MWRL"
constexpr std::uint32_t version = 4;

constexpr int ringFd = 3;
constexpr int pictureFd = 4;
constexpr int replyFd = 5;
// Where the world process keeps the display connection of its live window, once handed it.
constexpr int displayFd = 6;

constexpr std::uint32_t ringBytes = 1u << 20;      // a power of two
constexpr std::uint32_t maxMessageBytes = 1u << 16;  // header included
constexpr std::uint32_t maxReplyBytes = 1u << 20;
constexpr int maxPictureSide = 8192;

// A live window's size in one word, so that it is read whole: width << 16 | height.
constexpr std::uint32_t packWindowSize(int width, int height) {
    return static_cast<std::uint32_t>(width) << 16 | static_cast<std::uint32_t>(height);
}
// False unless both sides are 1 to maxPictureSide (the child writes it: not trusted).
inline bool unpackWindowSize(std::uint32_t packed, int* width, int* height) {
    const int w = static_cast<int>(packed >> 16), h = static_cast<int>(packed & 0xffff);
    if (w < 1 || h < 1 || w > maxPictureSide || h > maxPictureSide) return false;
    *width = w;
    *height = h;
    return true;
}

// Exit codes of the child that say why it stopped (a signal says itself).
constexpr int exitOutOfMemory = 70;
constexpr int exitBadStart = 71;
constexpr int exitBadMessage = 72;

struct RingHeader {
    std::uint32_t magic;
    std::uint32_t version;
    // Rows of the picture being drawn that are in the picture memory so far, top first
    // (set to 0 by the host before it asks; the child wakes it through this word after
    // each band), so the host may copy a picture out while the rest is still read back.
    std::atomic<std::uint32_t> pictureRows;
    alignas(64) std::atomic<std::uint32_t> head;  // bytes written by the host (wraps)
    alignas(64) std::atomic<std::uint32_t> tail;  // bytes consumed by the child (wraps)
    alignas(64) std::atomic<std::uint32_t> childSleeping;  // 1: wake it through head
    std::atomic<std::uint32_t> hostWaiting;                // 1: wake it through tail
    std::atomic<std::uint32_t> outOfMemory;  // set by the child when an allocation failed
    // The size of the live window's last frame (packWindowSize), 0 before its first: the
    // size the user gave it, which the host gives the window of the next world picked.
    std::atomic<std::uint32_t> windowSize;
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
constexpr std::size_t ringHeaderBytes = 256;
static_assert(sizeof(RingHeader) <= ringHeaderBytes);
constexpr std::size_t ringMappingBytes = ringHeaderBytes + ringBytes;

// What a message is; each kind's fields are its struct in Messages.h.
enum class Kind : std::uint32_t {
    pad = 0,  // filler to the end of the ring
    // one-way
    time = 1,
    rotation = 2,
    boolean = 3,
    extent = 4,
    orbit = 5,
    pan = 6,
    zoom = 7,
    home = 8,
    look = 9,
    hands = 10,
    release = 11,
    holdNow = 12,
    camera = 17,     // f32 position xyz, orientation xyzw, height angle, focal distance
    viewpoint = 18,  // u32: the camera to the world's Viewpoint of that index
    // requests: each answered by one reply
    load = 20,
    getNode = 21,
    getEventIn = 22,
    setText = 23,
    getText = 24,
    fieldText = 25,
    turn = 26,
    draw = 27,
    ping = 28,  // used to wait until every message so far is applied
    joints = 29,
    // Taking the figure by the hand, about the last picture drawn for the host.
    pickPixel = 36,     // f64 x y, u32 pick, text joints -> the joint hit, the point, the ray
    jointPlace = 37,    // text node, f32 axis xyz -> f32 centre xyz, axis xyz (world)
    projectPoint = 38,  // f32 xyz -> f64 x y, u32 shown
    jointParents = 39,  // text joints -> text: each one's nearest listed ancestor
    window = 40,
    viewpoints = 45,  // -> text: each Viewpoint's description, one a line
    getCamera = 46,   // -> the camera pictures are drawn with now
};

// What an event-in's field is, as the host needs it to answer interface queries.
enum class Form : std::uint32_t { plain = 0, rotation = 1, boolean = 2 };
// The rotation entries other than setValue, done where the field's value is.
enum class Turn : std::uint32_t { axis = 0, angle = 1, quaternion = 2 };

enum class Status : std::uint32_t { ok = 0, error = 1, invalid = 2 };

struct MessageHeader {
    std::uint32_t bytes;  // header included, a multiple of 8
    Kind kind;
};
static_assert(sizeof(MessageHeader) == 8);

constexpr std::uint32_t roundUp8(std::size_t n) {
    return static_cast<std::uint32_t>((n + 7) & ~std::size_t{7});
}

// Builds a message or a reply payload: fixed-size numbers and length-prefixed texts.
class Writer {
public:
    explicit Writer(std::string* out) : out_(out) {}
    template <class T>
    Writer& put(T value) {
        char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        out_->append(bytes, sizeof(T));
        return *this;
    }
    Writer& text(std::string_view text) {
        put(static_cast<std::uint32_t>(text.size()));
        out_->append(text.data(), text.size());
        return *this;
    }

private:
    std::string* out_;
};

// Reads what a Writer wrote, never past its end: after the first short read every
// read fails and ok() is false.
class Reader {
public:
    Reader(const void* data, std::size_t size)
        : at_(static_cast<const char*>(data)), left_(size) {}
    template <class T>
    bool get(T* value) {
        if (!ok_ || left_ < sizeof(T)) return ok_ = false;
        std::memcpy(value, at_, sizeof(T));
        at_ += sizeof(T);
        left_ -= sizeof(T);
        return true;
    }
    bool text(std::string* text, std::size_t limit = maxReplyBytes) {
        std::uint32_t size = 0;
        if (!get(&size)) return false;
        if (size > left_ || size > limit) return ok_ = false;
        text->assign(at_, size);
        at_ += size;
        left_ -= size;
        return true;
    }
    bool ok() const { return ok_; }
    std::size_t left() const { return left_; }

private:
    const char* at_;
    std::size_t left_;
    bool ok_ = true;
};

// A reply as the host reads it from the pipe: u32 bytes (what follows), u32 status,
// then the payload.
struct Reply {
    Status status = Status::error;
    std::string payload;
};

// Reads one reply out of bytes received so far. Answers the bytes it used (0: not whole
// yet), or -1 when the bytes can't be a reply (the child is then not to be trusted).
long parseReply(const char* data, std::size_t size, Reply* reply);

// The ready process (`marionette-world --ready`, started by the host with its control
// socket, a sequenced-packet pair, at fd 3): one request a world process, with the
// four descriptors the world process gets (SCM_RIGHTS, in the order ring, picture,
// replies, its standard error); the answer is the new process's id (an int64; -1: none could be made). The
// new process is the host's own child (the host must reap the children of its children:
// PR_SET_CHILD_SUBREAPER).
constexpr int readyControlFd = 3;
constexpr int readyFds = 4;
constexpr std::size_t maxReadyRequestBytes = 1 << 16;
struct ReadyRequest {
    std::uint64_t memoryBytes = 0;
    std::uint64_t fileBytes = 0;
    std::string folder;                     // the host's working folder
    std::vector<std::string> environment;   // the world process's whole environment
};
// False when the request can't be sent whole (the ready process is gone, or it is too long).
bool sendReadyRequest(int socket, const ReadyRequest& request, const int fds[readyFds]);
// Sends size bytes with count descriptors beside them (SCM_RIGHTS, at most readyFds) on a
// stream socket, again when a signal cut it short; true when every byte went.
bool sendWithDescriptors(int socket, const void* bytes, std::size_t size, const int* fds, std::size_t count);
// False when the host has gone or sent what can't be a request (then no descriptor is kept).
bool receiveReadyRequest(int socket, ReadyRequest* request, int fds[readyFds]);

// Futex waits and wakes on a word of shared memory (not process-private).
void futexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, int timeoutMs);
void futexWake(std::atomic<std::uint32_t>* word);

}  // namespace worldprocess
