// A world process that keeps the CPU busy between pictures is ended. One thread of the
// host samples every watched world process's CPU time (all its threads) four times a
// second. What a process may use: its drawing threads' worth while a request of the
// host's is out (a picture, a world's reading), one CPU beside (its own thread: values,
// the world's time, a live window). What it uses beyond that is summed over the last 4 s;
// past Limits::busySeconds (2 CPU-seconds) the process is killed, through a pidfd so
// that no other process of the same number can be, and its link says why. A world can't
// pass it with one thread of its own; a process its world took over that starts threads
// to burn the machine's cores is ended within about a second.
// Threads: watch() and the Watched calls on any thread; the sampling on its own.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace worldviewer::detail {

class CpuWatch {
public:
    // One watched process. asked()/answered() around each request and its reply.
    struct Watched {
        void asked() { outstanding_.fetch_add(1, std::memory_order_relaxed); }
        void answered() { outstanding_.fetch_sub(1, std::memory_order_relaxed); }
        // Why the watch ended it ("kept the CPU busy ..."), empty while it did not.
        std::string verdict() const;

        // The sampler's.
        pid_t pid_ = -1;
        int pidfd_ = -1;
        double drawThreads_ = 1;
        std::atomic<int> outstanding_{0};
        std::atomic<bool> forgotten_{false};
        mutable std::mutex lock_;
        std::string verdict_;
    };

    // Watches pid, which draws on drawThreads threads, until the answer is let go; nullptr
    // when its CPU time can't be read (the process is then not watched).
    static std::shared_ptr<Watched> watch(pid_t pid, int drawThreads);
    // Stops watching (the link lets its process go).
    static void forget(const std::shared_ptr<Watched>& watched);
};

}  // namespace worldviewer::detail
