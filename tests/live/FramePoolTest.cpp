// The pool that encodes and writes frames off the host thread, with sinks of the tests'
// own where a sink must be slow or fail on purpose, and with the real PNG files.
#include "host/frames/FramePool.h"
#include "support/Support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

// A sink that holds each picture until let go, and remembers the numbers it was given.
class GatedSink : public FrameSink {
public:
    std::string consume(const FramePicture& picture, long number) override {
        std::unique_lock<std::mutex> lock(mutex_);
        started_.notify_all();
        ++entered_;
        open_.wait(lock, [&] { return letGo_ > 0; });
        --letGo_;
        numbers_.push_back(number);
        if (picture.rgba.empty() && !picture.view) return "no pixels";
        return failing_ ? "No space left on device" : "";
    }
    void waitUntilEntered(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        started_.wait(lock, [&] { return entered_ >= count; });
    }
    void letGo(int count) {
        std::lock_guard<std::mutex> lock(mutex_);
        letGo_ += count;
        open_.notify_all();
    }
    void fail(bool on) {
        std::lock_guard<std::mutex> lock(mutex_);
        failing_ = on;
    }
    std::vector<long> numbers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return numbers_;
    }

private:
    // Guards every field below, which the test's thread and the pool's threads share.
    std::mutex mutex_;
    std::condition_variable open_, started_;
    int letGo_ = 0;
    int entered_ = 0;
    bool failing_ = false;
    std::vector<long> numbers_;
};

// Four bytes a pixel: the default 4 x 3 picture holds 48.
FramePicture picture(int width = 4, int height = 3, std::uint8_t value = 7) {
    FramePicture p;
    p.rgba.assign(static_cast<std::size_t>(width) * height * 4, value);
    p.width = width;
    p.height = height;
    return p;
}

TEST(FramePool, ASlowSinkLosesItsOldestWaitingFramesNeverTheNewestAndEveryDropIsCounted) {
    FramePool pool(4, 2);
    auto slow = std::make_shared<GatedSink>();
    auto quick = std::make_shared<GatedSink>();
    const int slowLane = pool.addLane(slow);
    const int quickLane = pool.addLane(quick);
    quick->letGo(1000);

    pool.submit(slowLane, picture(), 1);
    // Without this wait frame 1 could still be in the queue and be dropped as the oldest.
    slow->waitUntilEntered(1);  // frame 1 is being written; 2..10 come meanwhile
    for (long n = 2; n <= 10; ++n) {
        pool.submit(slowLane, picture(), n);
        pool.submit(quickLane, picture(), n);
        // The other lane keeps up: it is not held back by the slow one.
        for (int i = 0; i < 12000 && pool.counts(quickLane).done < n - 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The quick lane starts at frame 2, so after frame n it has done n - 1.
        ASSERT_EQ(pool.counts(quickLane).done, n - 1);
    }
    EXPECT_EQ(pool.counts(quickLane).dropped, 0);

    slow->letGo(1000);
    pool.drain();
    // Two frames may wait: 4 pushes out 2, 5 pushes out 3, and so on until 10 pushes out 8. That
    // is seven drops, with 9 and 10 left behind frame 1.
    EXPECT_EQ(slow->numbers(), (std::vector<long>{1, 9, 10}));
    const FramePool::Counts counts = pool.counts(slowLane);
    EXPECT_EQ(counts.done, 3);
    EXPECT_EQ(counts.dropped, 7);
    EXPECT_EQ(pool.total().dropped, 7);
    // Three from the slow lane and nine from the quick one.
    EXPECT_EQ(pool.total().done, 12);
}

TEST(FramePool, EachLaneGetsItsFramesInOrderOneAtATimeOnEveryThread) {
    FramePool pool(8, 1000);
    struct Ordered : FrameSink {
        std::atomic<int> inside{0};
        bool overlapped = false;
        std::vector<long> numbers;
        std::string consume(const FramePicture&, long number) override {
            // fetch_add gives the value before it, so anything but 0 means another thread is still
            // inside this sink.
            if (inside.fetch_add(1) != 0) overlapped = true;
            numbers.push_back(number);
            inside.fetch_sub(1);
            return "";
        }
    };
    std::vector<std::shared_ptr<Ordered>> sinks;
    for (int i = 0; i < 5; ++i) {
        sinks.push_back(std::make_shared<Ordered>());
        pool.addLane(sinks.back());
    }
    for (long n = 1; n <= 200; ++n)
        for (int lane = 0; lane < 5; ++lane) pool.submit(lane, pool.buffer(), n);
    pool.drain();
    for (const auto& sink : sinks) {
        EXPECT_FALSE(sink->overlapped);
        ASSERT_EQ(sink->numbers.size(), 200u);
        for (long n = 1; n <= 200; ++n) EXPECT_EQ(sink->numbers[n - 1], n);
    }
    // Outcomes are kept for successes too: 5 lanes of 200 frames.
    EXPECT_EQ(pool.collect().size(), 1000u);
}

// A lane that holds one picture waiting (the web panel's) and gets a newer one before any
// worker is free: the older goes, and the lane is still handed to one worker, once. It was
// handed over once for each, and a worker then took a picture from the empty lane, which
// corrupted the heap of the live program under load.
TEST(FramePool, ALaneWhoseOnlyWaitingPictureIsReplacedIsWorkedOnOnce) {
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " worker threads");
        auto newest = std::make_shared<GatedSink>();
        std::vector<std::shared_ptr<GatedSink>> holding;
        {
            FramePool pool(threads, 1);
            const int lane = pool.addLane(newest);
            // Every worker busy, so the lane's pictures wait.
            for (int i = 0; i < threads; ++i) {
                holding.push_back(std::make_shared<GatedSink>());
                pool.submit(pool.addLane(holding.back()), picture(), 1);
                holding.back()->waitUntilEntered(1);
            }
            for (long n = 1; n <= 3; ++n) pool.submit(lane, picture(), n);
            newest->letGo(1000);
            for (auto& sink : holding) sink->letGo(1);
            pool.drain();
            EXPECT_EQ(pool.counts(lane).done, 1);
            EXPECT_EQ(pool.counts(lane).dropped, 2);
        }  // the workers are joined: whatever they still had to do is done
        EXPECT_EQ(newest->numbers(), std::vector<long>{3});
    }
}

TEST(FramePool, FailuresAreToldWithTheirReasonAndTheNextFrameIsTriedAgain) {
    FramePool pool(2, 2);
    auto sink = std::make_shared<GatedSink>();
    const int lane = pool.addLane(sink);
    sink->letGo(1000);
    sink->fail(true);
    pool.submit(lane, picture(), 1);
    // Frame 1 must be through before the sink is mended, or it might succeed.
    pool.drain();
    sink->fail(false);
    pool.submit(lane, picture(), 2);
    pool.drain();
    const std::vector<FramePool::Outcome> told = pool.collect();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].number, 1);
    EXPECT_EQ(told[0].error, "No space left on device");
    EXPECT_EQ(told[1].number, 2);
    EXPECT_EQ(told[1].error, "");
    EXPECT_EQ(pool.counts(lane).failed, 1);
    EXPECT_EQ(pool.counts(lane).done, 1);
    // Collecting takes the outcomes away, so each is told once.
    EXPECT_TRUE(pool.collect().empty());
}

// Pictures lent where they were drawn (a world process's picture memory) are read there.
// Before the lender draws there again it reclaims them: a picture still waiting gets a copy
// of its own at once, and one being consumed is waited for; each sink gets the pixels as
// they were lent.
TEST(FramePool, ALentPictureIsCopiedWhileItWaitsAndWaitedForWhileItIsConsumed) {
    struct Keeping : GatedSink {
        std::atomic<bool>* given = nullptr;  // set once the reclaim of the first returned
        std::vector<std::vector<std::uint8_t>> seen;
        bool readAfterGiven = false;
        std::string consume(const FramePicture& picture, long number) override {
            std::string said = GatedSink::consume(picture, number);
            if (number == 1 && *given) readAfterGiven = true;
            seen.emplace_back(picture.pixels(), picture.pixels() + picture.width * picture.height * 4);
            return said;
        }
    };
    FramePool pool(2, 2);
    auto sink = std::make_shared<Keeping>();
    std::atomic<bool> given{false};
    sink->given = &given;
    const int lane = pool.addLane(sink);
    std::vector<std::uint8_t> a(4 * 3 * 4, 1), b(4 * 3 * 4, 2);
    auto lent = [](std::vector<std::uint8_t>& memory, const std::shared_ptr<const void>& loan) {
        FramePicture p = picture();
        p.rgba.clear();
        p.view = memory.data();
        p.loan = loan;
        return p;
    };
    auto loanA = std::make_shared<const bool>(true), loanB = std::make_shared<const bool>(true);
    const std::weak_ptr<const void> lenderA = loanA, lenderB = loanB;
    pool.submit(lane, lent(a, loanA), 1);
    sink->waitUntilEntered(1);  // a is being consumed
    pool.submit(lane, lent(b, loanB), 2);
    loanA.reset();
    loanB.reset();
    pool.reclaim(lenderB);  // b waits: copied, at once
    EXPECT_TRUE(lenderB.expired());
    std::fill(b.begin(), b.end(), 9);
    std::thread reclaimer([&] {
        pool.reclaim(lenderA);
        given = true;
    });
    // A reclaim that does not wait returns meanwhile, before a is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    sink->letGo(2);
    reclaimer.join();
    EXPECT_TRUE(lenderA.expired());
    pool.drain();
    EXPECT_FALSE(sink->readAfterGiven);
    ASSERT_EQ(sink->seen.size(), 2u);
    EXPECT_EQ(sink->seen[0], std::vector<std::uint8_t>(4 * 3 * 4, 1));
    EXPECT_EQ(sink->seen[1], std::vector<std::uint8_t>(4 * 3 * 4, 2));
    EXPECT_EQ(pool.counts(lane).done, 2);
    pool.reclaim(lenderA);  // expired: nothing to do
}

TEST(FramePool, PngFramesAreWrittenWholeUnderTheirNumbersAndTheEndWaitsForThem) {
    support::TempDir dir;
    {
        FramePool pool(0, 8);  // threads from the cores; room for the burst below
        EXPECT_GE(pool.threads(), 1);
        const int numbered = pool.addLane(std::make_shared<PngFrameFile>(dir.path(""), "a", true));
        const int replaced = pool.addLane(std::make_shared<PngFrameFile>(dir.path(""), "b", false));
        for (long n = 1; n <= 3; ++n) {
            // The doubled numbers 2, 4 and 6 show that names come from the number given, not from
            // a count of files. The other lane writes b.png three times over.
            pool.submit(numbered, picture(64, 48, static_cast<std::uint8_t>(n)), n * 2);
            pool.submit(replaced, picture(64, 48, static_cast<std::uint8_t>(n)), n);
        }
    }  // the pool's end waits for every frame handed over
    for (const char* name : {"a-000002.png", "a-000004.png", "a-000006.png", "b.png"}) {
        std::ifstream in(dir.path(name), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        // Only the eight bytes of the PNG signature are compared; a missing file reads as empty
        // and fails here.
        EXPECT_EQ(bytes.str().compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)), 0) << name;
    }
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path(""))) {
        (void)entry;
        ++count;
    }
    EXPECT_EQ(count, 4u) << "no temporary is left beside the frames";
}

}  // namespace
