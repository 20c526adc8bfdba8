#include "host/frames/FramePool.h"

#include "platform/files/WholeFile.h"
#include "platform/worldviewer/WorldViewer.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>

FramePool::FramePool(int threads, std::size_t waiting) : waiting_(std::max<std::size_t>(waiting, 1)) {
    if (threads <= 0) threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

FramePool::~FramePool() {
    drain();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

int FramePool::addLane(std::shared_ptr<FrameSink> sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    lanes_.push_back(std::make_unique<Lane>());
    lanes_.back()->sink = std::move(sink);
    return static_cast<int>(lanes_.size()) - 1;
}

FramePicture FramePool::buffer() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty()) return {};
    FramePicture picture = std::move(spare_.back());
    spare_.pop_back();
    return picture;
}

void FramePool::recycle(FramePicture&& picture) {
    picture.view = nullptr;  // what was lent is given back
    picture.loan.reset();
    // As many as can be in use at once are worth keeping: one a lane waiting, one drawn.
    if (spare_.size() < lanes_.size() * (waiting_ + 1) + 1) spare_.push_back(std::move(picture));
}

void FramePool::submit(int lane, FramePicture picture, long number) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Lane& l = *lanes_.at(static_cast<std::size_t>(lane));
        // A lane is in readyLanes_ once while it has pictures waiting and no worker: a
        // picture that replaces a waiting one must not put it there again (one lane
        // twice there would be taken empty, or by two workers at once).
        const bool ready = !l.busy && !l.waiting.empty();
        if (l.waiting.size() >= waiting_) {
            recycle(std::move(l.waiting.front().picture));
            l.waiting.pop_front();
            ++l.counts.dropped;
            --inFlight_;
        }
        l.waiting.push_back({std::move(picture), number});
        ++inFlight_;
        if (l.busy || ready) return;  // being worked on, or already ready
        readyLanes_.push_back(lane);
    }
    ready_.notify_one();
}

void FramePool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return stopping_ || !readyLanes_.empty(); });
        if (readyLanes_.empty()) return;  // stopping, and nothing left
        const int index = readyLanes_.front();
        readyLanes_.pop_front();
        Lane& lane = *lanes_[static_cast<std::size_t>(index)];
        Job job = std::move(lane.waiting.front());
        lane.waiting.pop_front();
        lane.busy = true;
        lock.unlock();
        std::string error;
        try {
            error = lane.sink->consume(job.picture, job.number);
        } catch (const std::exception& e) {  // a worker must not end the program
            error = e.what();
        }
        lock.lock();
        lane.busy = false;
        ++(error.empty() ? lane.counts.done : lane.counts.failed);
        outcomes_.push_back({index, job.number, std::move(error)});
        recycle(std::move(job.picture));
        --inFlight_;
        if (!lane.waiting.empty()) {
            readyLanes_.push_back(index);
            ready_.notify_one();
        }
        idle_.notify_all();
    }
}

void FramePool::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return inFlight_ == 0; });
}

void FramePool::reclaim(const std::weak_ptr<const void>& loan) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::shared_ptr<const void> held = loan.lock();
    if (!held) return;
    // Copied under the lock: a rare step, taken only when the encoders are behind.
    for (const auto& lane : lanes_)
        for (Job& job : lane->waiting) {
            FramePicture& picture = job.picture;
            if (picture.loan != held) continue;
            picture.rgba.assign(picture.view,
                                picture.view + static_cast<std::size_t>(picture.width) * picture.height * 4);
            picture.view = nullptr;
            picture.loan.reset();
        }
    // Pictures are let go under the lock, after their sinks are done (recycle).
    idle_.wait(lock, [&] { return held.use_count() == 1; });
}

std::vector<FramePool::Outcome> FramePool::collect() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Outcome> told;
    told.swap(outcomes_);
    return told;
}

FramePool::Counts FramePool::counts(int lane) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lanes_.at(static_cast<std::size_t>(lane))->counts;
}

FramePool::Counts FramePool::total() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Counts sum;
    for (const auto& lane : lanes_) {
        sum.done += lane->counts.done;
        sum.failed += lane->counts.failed;
        sum.dropped += lane->counts.dropped;
    }
    return sum;
}

PngFrameFile::PngFrameFile(std::string folder, std::string base, bool sequence)
    : folder_(std::move(folder)), base_(std::move(base)), sequence_(sequence) {}

std::string PngFrameFile::path(long number) const {
    std::string file = base_;
    if (sequence_) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "-%06ld", number);
        file += digits;
    }
    return (std::filesystem::path(folder_) / (file + ".png")).string();
}

std::string PngFrameFile::consume(const FramePicture& picture, long number) {
    const std::string where = path(number);
    std::string problem = worldviewer::encodePng(picture.pixels(), picture.width,
                                                 picture.height, &encoded_);
    if (problem.empty())
        problem = wholefile::writeUnsynced(
            where, std::string_view(reinterpret_cast<const char*>(encoded_.data()), encoded_.size()));
    return problem.empty() ? problem : "can't write '" + where + "': " + problem;
}
