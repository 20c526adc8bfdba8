// Pictures encoded and written off the host thread. The host thread asks a viewer for its
// picture, hands it to the pool with what becomes of it (a sink: a PNG file, a picture of
// a stream, the next frame of a video) and goes back to its sockets; a few worker threads
// encode and write. A worker touches pixels and files only, never a module, a window or a
// viewer: sinks must hold nothing else.
//
// Each sink is a lane of its own: its pictures reach it one at a time, in the order they
// were handed over, so a sink needs no lock for its own state, and a file that each
// picture replaces ends as the last picture. A lane holds a few pictures waiting; when its
// sink falls behind, the oldest waiting picture is dropped and counted, never the newest.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// RGBA bytes, rows top first: its own, or lent where a viewer drew them (view, while
// loan lives; the lender reclaims them through FramePool::reclaim before it draws there
// again), so that a frame is encoded without a copy.
struct FramePicture {
    std::vector<std::uint8_t> rgba;
    int width = 0;
    int height = 0;
    const std::uint8_t* view = nullptr;
    std::shared_ptr<const void> loan;
    const std::uint8_t* pixels() const { return view ? view : rgba.data(); }
};

// What becomes of a lane's pictures, on a worker thread.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // number: the one the host gave with the picture (a frame's place in its sequence).
    // Answers "" when done, or what failed and why ("can't write 'frames/m.png': No space
    // left on device"); the next picture is tried all the same.
    virtual std::string consume(const FramePicture& picture, long number) = 0;
};

class FramePool {
public:
    // threads 0: one fewer than the cores (the host thread has one), at least one.
    // waiting: pictures a lane holds beside the one its sink is given.
    explicit FramePool(int threads = 0, std::size_t waiting = 2);
    ~FramePool();  // waits for every picture handed over
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    int threads() const { return static_cast<int>(workers_.size()); }

    // A new lane for sink; answers its number.
    int addLane(std::shared_ptr<FrameSink> sink);
    // A picture buffer to draw into: one that a sink is done with when there is one.
    FramePicture buffer();
    // Hands picture over to the lane's sink; drops the lane's oldest waiting picture when
    // the lane is full.
    void submit(int lane, FramePicture picture, long number);
    // Waits until every picture handed over is done or dropped.
    void drain();
    // Gives back the pixels lent with `loan`: a picture still waiting gets a copy of its
    // own, and one being consumed is waited for.
    void reclaim(const std::weak_ptr<const void>& loan);

    // What became of a picture, told on the host thread.
    struct Outcome {
        int lane;
        long number;
        std::string error;  // empty: done
    };
    // The outcomes since the last call, in the order they came.
    std::vector<Outcome> collect();

    struct Counts {
        long done = 0;     // consumed without error
        long failed = 0;   // consumed with an error
        long dropped = 0;  // dropped while waiting
    };
    Counts counts(int lane) const;
    Counts total() const;

private:
    struct Job {
        FramePicture picture;
        long number;
    };
    struct Lane {
        std::shared_ptr<FrameSink> sink;
        std::deque<Job> waiting;
        bool busy = false;  // a worker has its sink
        Counts counts;
    };
    void work();
    void recycle(FramePicture&& picture);  // with mutex_ held

    const std::size_t waiting_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;  // a lane to work on, or the end
    std::condition_variable idle_;   // a picture finished
    std::deque<std::unique_ptr<Lane>> lanes_;
    std::deque<int> readyLanes_;     // lanes with a picture waiting and no worker
    std::vector<Outcome> outcomes_;
    std::vector<FramePicture> spare_;
    long inFlight_ = 0;              // pictures waiting or being consumed
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// Frames as PNG files in a folder: BASE.png replaced at each frame, or with sequence
// BASE-NNNNNN.png numbered by the frame's number; each written whole beside its place
// and renamed over it.
class PngFrameFile : public FrameSink {
public:
    PngFrameFile(std::string folder, std::string base, bool sequence);
    std::string consume(const FramePicture& picture, long number) override;
    std::string path(long number) const;

private:
    std::string folder_;
    std::string base_;
    bool sequence_;
    std::vector<std::uint8_t> encoded_;  // kept from frame to frame
};
