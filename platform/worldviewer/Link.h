// The host's side of one world process: starting it, the ring it reads, the replies it
// writes, and what became of it when it stops. Host thread only.
#pragma once

#include "platform/worldviewer/CpuWatch.h"
#include "platform/worldviewer/ShownText.h"
#include "platform/protocol/Messages.h"
#include "platform/worldviewer/WorldViewer.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace worldviewer::detail {

class Link {
public:
    // Starts a child; check alive() (or stopCause()) for whether it did.
    Link();
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool alive() const { return pid_ > 0 && cause_.empty(); }
    // The child's process id while it runs (for measuring it from outside), else -1.
    pid_t pid() const { return pid_; }
    // Why the child is gone, e.g. "crashed (signal 11)"; empty while it runs.
    const std::string& stopCause() const { return cause_; }

    // Each message is one of worldprocess::message, its kind its own.
    // One-way: queued in the ring (waits only while the ring is full). Dropped once the
    // child is gone. Allocates nothing.
    template <class M>
    void send(const M& message) {
        const auto bytes = worldprocess::pack(message);
        send(M::kind, bytes.data(), bytes.size());
    }
    // A request and its reply, waiting at most timeoutMs (a negative: the default
    // limit for work after loading). False when the child stopped or broke the protocol;
    // stopCause() then says why. Read the reply with worldprocess::readAnswer.
    template <class M>
    bool request(const M& message, worldprocess::Reply* reply, int timeoutMs = -1) {
        return request(M::kind, worldprocess::encode(message), reply, timeoutMs);
    }
    // A request in two steps, so that many children work at once while the host goes on:
    // ask() sends it, answer() waits for its reply. One may be outstanding at a time; a
    // request() meanwhile takes that reply first and keeps it for answer().
    // timeoutMs as for request(), counted from the ask; answer() may say it anew.
    template <class M>
    bool ask(const M& message, int timeoutMs = -1) {
        return ask(M::kind, worldprocess::encode(message), timeoutMs);
    }
    bool answer(worldprocess::Reply* reply, int timeoutMs = -1);
    // Whether answer() would not wait (its reply is in, or the child is gone). The wait
    // for an answer is counted from the ask. rows: of the picture asked for, if one is.
    bool answered(std::size_t rows = 0);
    double secondsSinceAsk() const;
    // answer() to a picture of rows x rowBytes asked for, which is copied into out
    // meanwhile, band by band as the child reads it back: once the answer is ok, out
    // holds the whole picture.
    bool answerPicture(std::uint8_t* out, std::size_t rowBytes, std::size_t rows,
                       worldprocess::Reply* reply);

    // Lookups (GetNode, GetEventIn) answered ahead: sent at once, many in a row, their
    // replies kept as they come in; a request() for the same lookup later is answered
    // from them, with no round trip (a handle stays good while the world lives).
    template <class M>
    bool lookAhead(const M& message) {
        return lookAhead(M::kind, worldprocess::encode(message));
    }
    // Whether every reply owed is in, the lookups' kept (or the child is gone); waits
    // when told.
    bool lookedAhead(bool wait);
    // The reply kept for a lookup; false when there is none.
    template <class M>
    bool lookedUp(const M& message, worldprocess::Reply* reply) const {
        return lookedUp(M::kind, worldprocess::encode(message), reply);
    }

    // Whether the shared clock's time is sent to the child (a world that keeps a time of
    // its own is sent its time by its control).
    bool followsClock() const { return followsClock_; }
    void setFollowsClock(bool on) { followsClock_ = on; }

    // Hands fd (still the caller's to close) to the child, for the request that follows.
    bool handOver(int fd);

    // The picture memory, made at least bytes long; nullptr on failure.
    const std::uint8_t* picture(std::size_t bytes);
    // The picture memory lent to a reader that goes on reading it after its reply (an
    // encoder on another thread): before the child is asked to draw into it again, or the
    // memory is let go, reclaim() is called on the host thread, unless `loan` has expired
    // by then; it must return once nothing reads the memory any more.
    void lendPicture(std::weak_ptr<const void> loan, std::function<void()> reclaim);

    // The size of its live window's last frame (worldprocess::packWindowSize), 0 before
    // its first; as the child says, so unpack it with unpackWindowSize.
    std::uint32_t windowSize() const { return ring_ ? ring_->windowSize.load(std::memory_order_relaxed) : 0; }

    // Its world was read: from now on a stop is reported (once).
    void markLoaded() { loaded_ = true; }
    // True the first time it is asked after the child of a loaded world stopped.
    bool takeStopReport();

    // Bytes of messages queued so far, and of those the child has applied (both wrap);
    // equal when it has caught up. For measuring the value path.
    std::uint32_t queued() const;
    std::uint32_t applied() const;

    // Every link whose process was started and not yet let go, oldest first.
    static const std::vector<Link*>& all();
    // Wakes the child for the one-way messages it sleeps through, once the wake interval
    // (setWakeInterval) is over since it was last woken.
    void wakeIfOwed();

private:
    void send(worldprocess::Kind kind, const void* payload, std::size_t size);
    bool request(worldprocess::Kind kind, const std::string& payload,
                 worldprocess::Reply* reply, int timeoutMs);
    bool ask(worldprocess::Kind kind, const std::string& payload, int timeoutMs);
    bool lookAhead(worldprocess::Kind kind, const std::string& payload);
    bool lookedUp(worldprocess::Kind kind, const std::string& payload, worldprocess::Reply* reply) const;
    void fail(const std::string& cause);
    void reap(bool timedOut);
    bool givenUp() const;  // a stop asked for: this wait is over
    bool readReplies(std::size_t owed);
    bool push(worldprocess::Kind kind, const void* payload, std::size_t size, bool request);
    void wake();
    bool post(worldprocess::Kind kind, const std::string& payload);
    bool awaitReply(worldprocess::Reply* reply, int timeoutMs,
                    std::chrono::steady_clock::time_point started);
    bool askOwed() const;
    bool takeOwed(bool wait, std::size_t count);
    bool replyIn();
    void relayText();  // what the child wrote on its standard error, shown as text
    void reclaimPicture();  // the picture memory lent is given back

    pid_t pid_ = -1;
    int replyFd_ = -1;
    int textFd_ = -1;  // the child's standard error
    TextRelay text_;
    int pictureFd_ = -1;
    worldprocess::RingHeader* ring_ = nullptr;
    char* ringData_ = nullptr;
    std::uint8_t* picture_ = nullptr;
    std::size_t pictureBytes_ = 0;
    std::weak_ptr<const void> pictureLoan_;
    std::function<void()> reclaimLoan_;
    std::string received_;  // reply bytes not yet taken
    std::string cause_;
    bool reading_ = false;  // the reply awaited is that of a world's reading
    bool loaded_ = false;
    bool reported_ = false;
    // The replies still to come, in order: ask()'s (no key) and the lookups' (their key).
    struct Owed {
        std::string key;
        std::chrono::steady_clock::time_point at;  // when it was sent
        int timeoutMs;
    };
    std::deque<Owed> owed_;
    bool hasEarly_ = false;   // ask()'s reply came before answer(): early_
    bool followsClock_ = true;
    std::chrono::steady_clock::time_point lastLook_;  // when answered() last read the pipe
    std::chrono::steady_clock::time_point lastWake_;  // when the child was last woken
    bool wakeOwed_ = false;  // one-way messages it sleeps through
    worldprocess::Reply early_;
    std::unordered_map<std::string, worldprocess::Reply> lookups_;
    std::shared_ptr<CpuWatch::Watched> watch_;  // its CPU between pictures
};

// The limits the next child is started with.
const Limits& limits();
// "4 GiB", "512 MiB".
std::string sizeText(std::uint64_t bytes);

}  // namespace worldviewer::detail
