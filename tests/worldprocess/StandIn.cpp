// A stand-in for marionette-world, for the host's side of faults a real world can't be
// made to show on cue. Put where the host looks for its world program, it looks at the
// first request in the ring without taking it: a world whose file name starts with
// "slow" gets a world process that answers each picture after 15 s; one starting with
// "flood" gets one that, once it has answered its first picture, writes replies nobody
// asked for as fast as it can; one starting with "late" answers each picture after 75 ms. Any other world (and the ready process) is the real program's: it is started
// in this process's place, the ring untouched, so it reads every message from the first.
#include "platform/protocol/Messages.h"
#include "platform/protocol/Protocol.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using namespace worldprocess;

namespace {

RingHeader* ring = nullptr;
const char* data = nullptr;

[[noreturn]] void beTheRealOne(char** argv) {
    const std::string real = std::string(MARIONETTE_BINDIR) + "/marionette-world";
    argv[0] = const_cast<char*>(real.c_str());
    execv(real.c_str(), argv);
    _exit(exitBadStart);
}

const MessageHeader* at(std::uint32_t offset) {
    return reinterpret_cast<const MessageHeader*>(data + (offset & (ringBytes - 1)));
}

void reply(Status status, const std::string& payload = {}) {
    std::string bytes;
    Writer(&bytes).put(static_cast<std::uint32_t>(payload.size() + 4)).put(static_cast<std::uint32_t>(status));
    bytes += payload;
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t put = write(replyFd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) _exit(0);  // the host is gone, or has ended us
        done += static_cast<std::size_t>(put);
    }
}

// The first request's world, looked at where it lies (the ring is not moved on); empty
// when the first request is not a reading.
std::string firstWorld() {
    for (std::uint32_t tail = ring->tail.load();;) {
        while (ring->head.load(std::memory_order_acquire) == tail)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const MessageHeader* header = at(tail);
        if (!isRequest(header->kind)) {
            tail += header->bytes;
            continue;
        }
        if (header->kind != Kind::load) return {};
        Reader in(reinterpret_cast<const char*>(header) + sizeof(MessageHeader), header->bytes - sizeof(MessageHeader));
        message::Load load;
        return decode(in, &load) ? load.path : std::string();
    }
}

}  // namespace

int main(int, char** argv) {
    for (char** word = argv + 1; *word; ++word)
        if (std::strcmp(*word, "--ready") == 0) beTheRealOne(argv);
    void* mapped = mmap(nullptr, ringMappingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, ringFd, 0);
    if (mapped == MAP_FAILED) return exitBadStart;
    ring = static_cast<RingHeader*>(mapped);
    data = static_cast<const char*>(mapped) + ringHeaderBytes;
    const std::string world = firstWorld();
    const std::string name = world.substr(world.find_last_of('/') + 1);
    const bool slow = name.rfind("slow", 0) == 0, flood = name.rfind("flood", 0) == 0,
               late = name.rfind("late", 0) == 0;
    if (!slow && !flood && !late) beTheRealOne(argv);

    // Every message taken in order; requests answered as a world without joints would.
    for (std::uint32_t tail = ring->tail.load();;) {
        while (ring->head.load(std::memory_order_acquire) == tail)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const MessageHeader* header = at(tail);
        const Kind kind = header->kind;
        tail += header->bytes;
        ring->tail.store(tail, std::memory_order_seq_cst);
        if (ring->hostWaiting.load()) futexWake(&ring->tail);
        if (!isRequest(kind)) continue;
        switch (kind) {
            case Kind::load:
                reply(Status::ok);
                break;
            case Kind::draw:
                if (slow) std::this_thread::sleep_for(std::chrono::seconds(15));
                if (late) std::this_thread::sleep_for(std::chrono::milliseconds(75));
                reply(Status::ok);
                if (flood)
                    for (;;) reply(Status::ok);
                break;
            case Kind::getNode:
            case Kind::getEventIn:
                reply(Status::invalid);
                break;
            case Kind::ping:
                reply(Status::ok);
                break;
            default:
                reply(Status::error, encode(message::Text{"not in this stand-in"}));
        }
    }
}
