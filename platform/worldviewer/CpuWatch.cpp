/*
 * Samples the CPU time of watched processes on one background thread and kills those that
 * overspend. CpuWatch::watch() takes a starting reading and hands it to the Sampler, which visits
 * its list about once a period and drops entries that are forgotten, gone or killed. The Watched
 * record is shared with the caller: its atomics carry the requests outstanding and the wish to
 * stop, its own lock guards the verdict, and the Sampler's lock guards the list.
 */
#include "platform/worldviewer/CpuWatch.h"

#include "platform/worldviewer/Link.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace worldviewer::detail {

namespace {

constexpr auto period = std::chrono::milliseconds(250);
constexpr std::size_t windowSamples = 16;  // 4 s

double cpuSeconds(pid_t pid) {
    clockid_t clock{};
    timespec now{};
    // Real CPU time can't be negative, so -1 marks a process that can't be read.
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0) return -1;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Sampled {
    std::shared_ptr<CpuWatch::Watched> watched;
    double lastCpu = 0;
    std::chrono::steady_clock::time_point lastAt;
    // A ring: the newest sample overwrites the oldest, and slots not yet filled count as 0.
    std::array<double, windowSamples> beyond{};  // CPU-seconds beyond what it may use, a sample each
    std::size_t next = 0;
};

class Sampler {
public:
    // Never destroyed: a host's exit handlers (Pd ends its objects there) may still start and
    // end world processes after static destructors have run.
    static Sampler& instance() {
        static Sampler* sampler = new Sampler;
        return *sampler;
    }
    void add(Sampled sampled) {
        std::lock_guard<std::mutex> hold(lock_);
        list_.push_back(std::move(sampled));
        if (!started_) {
            started_ = true;
            // Started under lock_, so run() can't look at the list until add() returns.
            std::thread([this] { run(); }).detach();
        }
        wake_.notify_one();
    }

private:
    Sampler() = default;

    void run() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            if (list_.empty()) {
                wake_.wait(hold, [this] { return !list_.empty(); });
                continue;
            }
            // The wait gives lock_ up, which lets add() in. An add() also ends it early, so
            // sample() measures the real time passed instead of assuming a period.
            wake_.wait_for(hold, period);
            const double limit = limits().busySeconds;
            for (auto it = list_.begin(); it != list_.end();) {
                CpuWatch::Watched& w = *it->watched;
                // Looked at before sampling, which goes by pid: once the link has reaped the
                // process, that number may be another's.
                if (w.forgotten_.load() || !sample(*it, limit)) {
                    it = list_.erase(it);
                    continue;
                }
                ++it;
            }
        }
    }

    // False once the process is gone or ended here.
    static bool sample(Sampled& s, double limit) {
        CpuWatch::Watched& w = *s.watched;
        const double cpu = cpuSeconds(w.pid_);
        if (cpu < 0) return false;
        const auto now = std::chrono::steady_clock::now();
        const double wall = std::chrono::duration<double>(now - s.lastAt).count();
        const bool busy = w.outstanding_.load(std::memory_order_relaxed) > 0;
        // With 4 drawing threads, 0.25 s of wall time allows 1.25 CPU-seconds while a request is
        // out and 0.25 otherwise.
        const double may = wall * (1.0 + (busy ? w.drawThreads_ : 0.0));
        // Floored at 0, so that an idle stretch earns no credit towards a later burst.
        s.beyond[s.next] = std::max(0.0, cpu - s.lastCpu - may);
        s.next = (s.next + 1) % windowSamples;
        s.lastCpu = cpu;
        s.lastAt = now;
        double sum = 0;
        for (double b : s.beyond) sum += b;
        // A limit of 0 or less turns the killing off. With a limit of 2, five busy threads and no
        // request out, each full period adds about 1.0, so the third sample passes it.
        if (limit <= 0 || sum <= limit) return true;
        char text[200];
        std::snprintf(text, sizeof text,
                      "kept the CPU busy between pictures (%.1f CPU-seconds in %.0f s beyond its drawing; "
                      "the limit is %g)",
                      sum, std::chrono::duration<double>(period * windowSamples).count(), limit);
        {
            // Stored before the signal, so that whoever sees the process end already finds the
            // reason.
            std::lock_guard<std::mutex> hold(w.lock_);
            w.verdict_ = text;
        }
        syscall(SYS_pidfd_send_signal, w.pidfd_, SIGKILL, nullptr, 0);
        return false;
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<Sampled> list_;
    bool started_ = false;
};

}  // namespace

std::string CpuWatch::Watched::verdict() const {
    std::lock_guard<std::mutex> hold(lock_);
    return verdict_;
}

std::shared_ptr<CpuWatch::Watched> CpuWatch::watch(pid_t pid, int drawThreads) {
    const double cpu = cpuSeconds(pid);
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (cpu < 0 || pidfd < 0) {
        if (pidfd >= 0) close(pidfd);
        return nullptr;
    }
    // The descriptor goes with the last holder: the link or the sampler.
    std::shared_ptr<Watched> watched(new Watched, [](Watched* w) {
        close(w->pidfd_);
        delete w;
    });
    watched->pid_ = pid;
    watched->pidfd_ = pidfd;
    watched->drawThreads_ = std::max(1, drawThreads);
    Sampled sampled;
    sampled.watched = watched;
    // The starting point: CPU time used before the watch is not charged.
    sampled.lastCpu = cpu;
    sampled.lastAt = std::chrono::steady_clock::now();
    Sampler::instance().add(std::move(sampled));
    return watched;
}

void CpuWatch::forget(const std::shared_ptr<Watched>& watched) {
    // Only a flag: the sampler drops its entry on its next pass. Null is accepted because watch()
    // may have returned it.
    if (watched) watched->forgotten_.store(true);
}

}  // namespace worldviewer::detail
