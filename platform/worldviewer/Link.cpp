#include "platform/worldviewer/Link.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace worldviewer::detail {

using namespace worldprocess;

namespace {

Limits& currentLimits() {
    static Limits limits;
    return limits;
}

bool (*cancelCheck)() = nullptr;
std::chrono::steady_clock::duration wakeInterval{};

// A stop asked for (the host's cancel check, a signal): the reading of a world is given up
// at once, any other wait once the stop is this old, so that what is nearly done (a run's
// last frames) still comes and the host ends within a second whatever it waits for.
constexpr double cancelGraceSeconds = 0.5;
std::optional<std::chrono::steady_clock::time_point> cancelSeen;

bool cancelOver(bool reading) {
    if (!cancelCheck || !cancelCheck()) {
        cancelSeen.reset();
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!cancelSeen) cancelSeen = now;
    return reading || std::chrono::duration<double>(now - *cancelSeen).count() >= cancelGraceSeconds;
}

// Children ended by the host are waited for on a thread of their own: a process that held
// a world takes milliseconds to end, which the host's thread need not spend. Never
// destroyed, so that a link let go at exit still finds it.
class Reaper {
public:
    static Reaper& instance() {
        static auto* reaper = new Reaper;
        return *reaper;
    }
    void add(pid_t pid) {
        std::lock_guard<std::mutex> hold(lock_);
        pids_.push_back(pid);
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
        }
        wake_.notify_one();
    }

private:
    void run() {
        for (;;) {
            pid_t pid;
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [this] { return !pids_.empty(); });
                pid = pids_.front();
                pids_.pop_front();
            }
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<pid_t> pids_;
    bool started_ = false;
};

std::vector<Link*>& registry() {
    static auto* links = new std::vector<Link*>;
    return *links;
}

std::uint64_t defaultMemory() {
    struct sysinfo info {};
    const std::uint64_t cap = std::uint64_t{4} << 30;
    if (sysinfo(&info) != 0) return cap;
    const std::uint64_t total = std::uint64_t{info.totalram} * info.mem_unit;
    return std::min(cap, total / 4);
}

// World processes at once, where none is named: each takes some tens of MB however
// small its world, so as many as the memory holds 64 MiB for, within 16 to 1,024.
int defaultProcesses() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return 64;
    const std::uint64_t total = std::uint64_t{info.totalram} * info.mem_unit;
    return static_cast<int>(std::clamp<std::uint64_t>(total >> 26, 16, 1024));
}

// The program sits beside the host program (bin/), this library one folder over (lib/).
std::string programPath() {
    Dl_info info{};
    std::string folder = ".";
    if (dladdr(reinterpret_cast<void*>(&programPath), &info) && info.dli_fname) {
        std::string self = info.dli_fname;
        auto slash = self.find_last_of('/');
        if (slash != std::string::npos) folder = self.substr(0, slash);
    }
    for (const std::string& candidate :
         {folder + "/../bin/marionette-world", folder + "/marionette-world"})
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    return folder + "/../bin/marionette-world";
}

// The environment of a world process: a short list, named here, and nothing else of the
// user's (a secret kept in a variable would otherwise be a world's to read): how its
// libraries are found, the tools a test or a developer runs it under (the sanitizers',
// valgrind's), the renderer's thread count, and the sandbox's own switches. The OpenGL
// libraries that a host preloads (a dataflow program that draws with the system's GL)
// are left out of LD_PRELOAD: they would come ahead of OSMesa and take the world's drawing.
bool passedOn(const std::string& name) {
    static const char* const names[] = {"LD_LIBRARY_PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS",
                                        "LSAN_OPTIONS", "LP_NUM_THREADS", "WORLDVIEWER_DEBUG",
                                        "MARIONETTE_WORLD_TRY"};
    for (const char* kept : names)
        if (name == kept) return true;
    return name.rfind("VALGRIND_", 0) == 0;  // how valgrind follows a program it traces
}

std::vector<std::string> childEnvironment() {
    // The renderer's shader cache is the user's, on disk: no world process writes it.
    std::vector<std::string> variables = {"MESA_SHADER_CACHE_DISABLE=true"};
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        if (passedOn(name)) variables.push_back(variable);
        if (name != "LD_PRELOAD") continue;
        std::string kept;
        std::istringstream list(variable.substr(11));
        for (std::string library; list >> library;) {
            const std::string file = library.substr(library.find_last_of('/') + 1);
            if (file.rfind("libGL", 0) == 0 || file.rfind("libOpenGL", 0) == 0 ||
                file.rfind("libEGL", 0) == 0)
                continue;
            kept += (kept.empty() ? "" : " ") + library;
        }
        if (!kept.empty()) variables.push_back("LD_PRELOAD=" + kept);
    }
    return variables;
}

// The renderer's threads for a world process, unless the user named them
// (LP_NUM_THREADS): the cores shared among the world processes that run with it, so that
// many figures don't start a thread a core each, and at most 4 (a 640 x 480 frame of the
// robot is drawn as soon on 4 as on 15, and every thread of a picture must meet twice at a
// barrier, which on a busy machine waits for the last one to get a core: with 15 a figure,
// the live runs of a loaded test suite fell behind their clocks; docs/benchmarks.md, "A
// single figure's renderer threads"); 0, the calling thread, once that is one or fewer.
constexpr long mostRendererThreads = 4;
int rendererThreads(long running) {
    const long cores = std::max(1u, std::thread::hardware_concurrency());
    const long each = std::min(mostRendererThreads, cores / std::max(1L, running));
    return each <= 1 ? 0 : static_cast<int>(each);
}

// The count a child of a ready process draws with: each ready process has one (its
// threads are started anew in each child), so counts are rounded down to a power of two
// (or 3, where that is all the cores), and a few ready processes serve every number of
// figures: 4, 2 and 0 on this machine.
int readyThreads(int wanted) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (wanted <= 1) return 0;
    if (wanted >= cores) return std::min(cores, 64);
    int count = 2;
    while (count * 2 <= wanted) count *= 2;
    return count;
}

// A descriptor above the three the child expects, so the moves onto them never collide.
int lifted(int fd) {
    if (fd < 0) return fd;
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return high;
}

// marionette-world started as a program, with `arguments` (and --parent, the host),
// the descriptors moved to where it expects them, the environment given. An errno or 0.
int spawnWorldProgram(const std::vector<std::string>& arguments, const std::vector<std::pair<int, int>>& moves,
                      const std::vector<std::string>& environment, pid_t* pid) {
    const std::string program = programPath();
    const std::string parent = std::to_string(getpid());
    std::vector<const char*> argv = {program.c_str()};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back("--parent");
    argv.push_back(parent.c_str());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const auto& [from, to] : moves) posix_spawn_file_actions_adddup2(&actions, from, to);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGHUP}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A group of its own: a terminal's Ctrl-C is the host's to handle; the child ends
    // with the host (it asks for that itself).
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<char*> envp;
    for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    const int rc = posix_spawn(pid, program.c_str(), &actions, &attributes, const_cast<char* const*>(argv.data()),
                               envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc;
}

// The world processes' ready processes, one for each renderer thread count asked for:
// started with the first world process of its count, each forks every one after
// (platform/worldprocess/main.cpp, `ready`). Where it can't be started or doesn't answer,
// it is started anew once for the request; a world process is otherwise started as a
// program of its own. With MARIONETTE_WORLD_READY=0 every world process is started as a
// program (for comparing the two).
class ReadyProcess {
public:
    static ReadyProcess& instance(int threads) {
        static std::mutex lock;
        static auto* made = new std::map<int, ReadyProcess*>;  // never destroyed: links let go at exit use them
        std::lock_guard<std::mutex> hold(lock);
        ReadyProcess*& one = (*made)[threads];
        if (!one) one = new ReadyProcess(threads);
        return *one;
    }

    // A world process holding the four descriptors (ring, picture memory, replies, its
    // standard error), the host's own child; -1 when none.
    pid_t fork(const int fds[4], const std::vector<std::string>& environment, const Limits& limits) {
        std::lock_guard<std::mutex> hold(lock_);
        if (off_) return -1;
        ReadyRequest request;
        request.memoryBytes = limits.memoryBytes;
        request.fileBytes = limits.fileBytes;
        char here[4096];
        request.folder = getcwd(here, sizeof here) ? here : "/";
        request.environment = environment;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (pid_ <= 0 && !start(environment, limits)) break;
            const pid_t made = ask(request, fds);
            if (made > 0) return made;
            stop();  // gone or stuck: a new one for the next try
        }
        return -1;
    }

    pid_t pid() const {
        std::lock_guard<std::mutex> hold(lock_);
        return pid_;
    }

private:
    explicit ReadyProcess(int threads) : threads_(threads) {
        const char* wanted = std::getenv("MARIONETTE_WORLD_READY");
        off_ = wanted && std::strcmp(wanted, "0") == 0;
        // Its children are reparented to the host, which reaps them as its own.
        if (!off_ && prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) off_ = true;
    }

    bool start(const std::vector<std::string>& environment, const Limits& limits) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
        control_ = lifted(ends[0]);
        const int theirs = lifted(ends[1]);
        pid_t made = -1;
        const int rc = spawnWorldProgram({"--ready", "--memory", std::to_string(limits.memoryBytes), "--threads",
                                          std::to_string(threads_)},
                                         {{theirs, readyControlFd}}, environment, &made);
        close(theirs);
        if (rc != 0) {
            close(control_);
            control_ = -1;
            return false;
        }
        pid_ = made;
        return true;
    }
    pid_t ask(const ReadyRequest& request, const int fds[4]) {
        if (!sendReadyRequest(control_, request, fds)) return -1;
        pollfd wait{control_, POLLIN, 0};
        std::int64_t answer = -1;
        if (poll(&wait, 1, 10000) <= 0 || recv(control_, &answer, sizeof answer, 0) != sizeof answer ||
            answer <= 0)
            return -1;
        // The host's own child, or it can't be reaped (nor its stop told).
        const pid_t made = static_cast<pid_t>(answer);
        int status = 0;
        if (waitpid(made, &status, WNOHANG) != 0) return -1;
        return made;
    }
    void stop() {
        if (control_ >= 0) close(control_);
        control_ = -1;
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Reaper::instance().add(pid_);
        }
        pid_ = -1;
    }

    mutable std::mutex lock_;
    const int threads_;
    pid_t pid_ = -1;
    int control_ = -1;
    bool off_ = false;
};

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

}  // namespace

const Limits& limits() {
    Limits& limits = currentLimits();
    if (limits.memoryBytes == 0) limits.memoryBytes = defaultMemory();
    if (limits.processes <= 0) limits.processes = defaultProcesses();
    return limits;
}

std::string sizeText(std::uint64_t bytes) {
    char text[32];
    if (bytes >= (std::uint64_t{1} << 30))
        std::snprintf(text, sizeof text, "%g GiB", static_cast<double>(bytes) / (1 << 30));
    else
        std::snprintf(text, sizeof text, "%g MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

const std::vector<Link*>& Link::all() { return registry(); }

Link::Link() {
    const Limits& limit = limits();
    // A cap on world processes at once (a patch with a thousand objects took a machine's
    // memory): beyond it the pick is refused, with the number.
    const auto running = std::count_if(registry().begin(), registry().end(), [](const Link* link) { return link->pid_ > 0; });
    registry().push_back(this);
    if (running >= limit.processes) {
        fail("could not be started: as many world processes as allowed run already (" + std::to_string(running) +
             ", --world-processes)");
        return;
    }
    int ring = lifted(memfd_create("marionette-world ring", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    pictureFd_ = lifted(memfd_create("marionette-world picture", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    // Replies come back on a socket, on which the host may also hand over a descriptor.
    int pipeFds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipeFds) == 0) {
        replyFd_ = lifted(pipeFds[0]);
        pipeFds[1] = lifted(pipeFds[1]);
    }
    auto giveUp = [&](const std::string& why) {
        if (ring >= 0) close(ring);
        if (pipeFds[1] >= 0) close(pipeFds[1]);
        fail("could not be started: " + why);
    };
    // Sealed, so that no one, a child taken over by its world least of all, can cut the
    // memory under the host's mappings (a read past the end would be the host's SIGBUS):
    // the ring keeps its size, the picture memory only grows (the host grows it).
    if (ring < 0 || pictureFd_ < 0 || replyFd_ < 0 || pipeFds[1] < 0 ||
        ftruncate(ring, static_cast<off_t>(ringMappingBytes)) != 0 ||
        fcntl(ring, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0 ||
        fcntl(pictureFd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        giveUp(std::strerror(errno));
        return;
    }
    void* mapped = mmap(nullptr, ringMappingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, ring, 0);
    if (mapped == MAP_FAILED) {
        giveUp(std::strerror(errno));
        return;
    }
    ring_ = new (mapped) RingHeader{magic, version, {0}, {0}, {0}, {0}, {0}, {0}, {0}};
    ringData_ = static_cast<char*>(mapped) + ringHeaderBytes;
    fcntl(replyFd_, F_SETFL, O_NONBLOCK);
    // The child's standard error comes to the host, which shows it as text (ShownText.h):
    // a taken-over child must not reach the terminal. The host reads it whenever it waits
    // for the child, so a child that says more than the pipe holds waits only until then.
    int textFds[2] = {-1, -1};
    if (pipe2(textFds, O_CLOEXEC) == 0) {
        textFd_ = lifted(textFds[0]);
        textFds[1] = lifted(textFds[1]);
        fcntl(textFd_, F_SETPIPE_SZ, 1 << 20);
        fcntl(textFd_, F_SETFL, O_NONBLOCK);
    }

    std::vector<std::string> environment = childEnvironment();
    const int fds[4] = {ring, pictureFd_, pipeFds[1], textFds[1]};
    const char* named = std::getenv("LP_NUM_THREADS");
    const int wanted = named ? std::clamp(std::atoi(named), 0, 64) : rendererThreads(running + 1);
    // A child of a ready process draws on threads when it is the one figure: a threaded
    // child holds some 15 MB of the renderer's more than a one-thread child's 4 (PSS,
    // live_load at 10 figures), so a figure beside others draws on one thread.
    const int forked = named || running == 0 ? readyThreads(wanted) : 0;
    if (const pid_t made = textFds[1] >= 0 ? ReadyProcess::instance(forked).fork(fds, environment, limit) : -1;
        made > 0) {
        close(ring);
        close(pipeFds[1]);
        close(textFds[1]);
        pid_ = made;
        text_.setPid(made);
        watch_ = CpuWatch::watch(pid_, 1 + forked);  // the renderer's, beside the calling one
        return;
    }
    const int threads = wanted;
    if (!named) environment.push_back("LP_NUM_THREADS=" + std::to_string(threads));
    const std::string memory = std::to_string(limit.memoryBytes);
    const std::string files = std::to_string(limit.fileBytes);
    pid_t pid = -1;
    std::vector<std::pair<int, int>> moves = {{ring, ringFd}, {pictureFd_, pictureFd}, {pipeFds[1], replyFd}};
    if (textFds[1] >= 0) moves.push_back({textFds[1], STDERR_FILENO});
    const int rc = spawnWorldProgram({"--memory", memory, "--file-size", files}, moves, environment, &pid);
    close(ring);
    close(pipeFds[1]);
    if (textFds[1] >= 0) close(textFds[1]);
    if (rc != 0) {
        fail("could not be started: " + programPath() + ": " + std::strerror(rc));
        return;
    }
    pid_ = pid;
    text_.setPid(pid);
    watch_ = CpuWatch::watch(pid_, 1 + threads);  // the renderer's, beside the calling one
}

void Link::relayText() {
    if (textFd_ < 0) return;
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(textFd_, chunk, sizeof chunk);
        if (got > 0) {
            text_.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) {  // the child is gone: the last of it
            text_.finish();
            close(textFd_);
            textFd_ = -1;
        }
        return;
    }
}

Link::~Link() {
    auto& links = registry();
    links.erase(std::remove(links.begin(), links.end(), this), links.end());
    CpuWatch::forget(watch_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Reaper::instance().add(pid_);
    }
    relayText();
    reclaimPicture();
    if (textFd_ >= 0) {
        text_.finish();
        close(textFd_);
    }
    if (replyFd_ >= 0) close(replyFd_);
    if (pictureFd_ >= 0) close(pictureFd_);
    if (ring_) munmap(ring_, ringMappingBytes);
    if (picture_) munmap(picture_, pictureBytes_);
}

void Link::fail(const std::string& cause) {
    if (cause_.empty()) cause_ = cause;
}

bool Link::givenUp() const { return cancelOver(reading_); }

// Ends the child and says why it ended: by its own signal or exit, or by ours.
void Link::reap(bool timedOut) {
    if (pid_ <= 0) return;
    CpuWatch::forget(watch_);  // before its number can be another's
    if (timedOut) kill(pid_, SIGKILL);
    int status = 0;
    pid_t done;
    while ((done = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    relayText();  // all it said, now that it is gone
    if (done < 0) return fail("stopped");
    const bool hungry = ring_ && ring_->outOfMemory.load() != 0;
    if (hungry || (WIFEXITED(status) && WEXITSTATUS(status) == exitOutOfMemory))
        return fail("needed more than " + sizeText(limits().memoryBytes));
    if (timedOut) return;  // the caller said how long it waited
    if (const std::string why = watch_ ? watch_->verdict() : std::string(); !why.empty()) return fail(why);
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (signal == SIGXCPU) return fail("took longer than " + secondsText(limits().readSeconds));
        // The sandbox's filter ends a process that makes a call only a taken-over one makes.
        if (signal == SIGSYS)
            return fail("made a system call that its sandbox forbids (signal " + std::to_string(signal) + ")");
        return fail("crashed (signal " + std::to_string(signal) + ")");
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == exitBadStart) return fail("could not start");
    fail("stopped (exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
         ")");
}

void Link::wake() {
    wakeOwed_ = false;
    // Woken once a sleep: the messages that follow before it runs need no call.
    if (ring_->childSleeping.exchange(0, std::memory_order_seq_cst)) {
        futexWake(&ring_->head);
        lastWake_ = std::chrono::steady_clock::now();
    }
}

void Link::wakeIfOwed() {
    if (wakeOwed_ && alive() && std::chrono::steady_clock::now() - lastWake_ >= wakeInterval) wake();
}

bool Link::push(Kind kind, const void* payload, std::size_t size, bool request) {
    const std::uint32_t bytes = roundUp8(sizeof(MessageHeader) + size);
    if (bytes > maxMessageBytes) return false;
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        const std::uint32_t head = ring_->head.load(std::memory_order_relaxed);
        const std::uint32_t tail = ring_->tail.load(std::memory_order_acquire);
        const std::uint32_t offset = head & (ringBytes - 1);
        const std::uint32_t toEnd = ringBytes - offset;
        const std::uint32_t needed = bytes <= toEnd ? bytes : toEnd + bytes;
        if (ringBytes - (head - tail) >= needed) {
            std::uint32_t at = head;
            if (bytes > toEnd) {  // the rest of the ring is filler; the message starts over
                MessageHeader pad{toEnd, Kind::pad};
                std::memcpy(ringData_ + offset, &pad, sizeof pad);
                at += toEnd;
            }
            char* place = ringData_ + (at & (ringBytes - 1));
            MessageHeader header{bytes, kind};
            std::memcpy(place, &header, sizeof header);
            if (size) std::memcpy(place + sizeof header, payload, size);
            ring_->head.store(at + bytes, std::memory_order_release);
            // A one-way message may wait for the wake interval; a sleeping child is woken
            // for a request (post) at once.
            if (request || wakeInterval == std::chrono::steady_clock::duration::zero() ||
                std::chrono::steady_clock::now() - lastWake_ >= wakeInterval)
                wake();
            else
                wakeOwed_ = true;
            return true;
        }
        // Full: the child is behind (perhaps waiting to say something). Wait for it, as
        // long as it lives.
        relayText();
        if (givenUp()) {
            reap(true);
            fail("was interrupted");
            return false;
        }
        wake();  // it may sleep through what fills the ring
        ring_->hostWaiting.store(1, std::memory_order_seq_cst);
        if (ring_->tail.load() == tail) futexWait(&ring_->tail, tail, 20);
        ring_->hostWaiting.store(0);
        pollfd watch{replyFd_, POLLIN, 0};
        if (poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR))) {
            reap(false);
            return false;
        }
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (waited > limits().workSeconds) {
            reap(true);
            fail("took longer than " + secondsText(limits().workSeconds));
            return false;
        }
    }
}

void Link::send(Kind kind, const void* payload, std::size_t size) {
    if (alive()) push(kind, payload, size, false);
}

namespace {

// What a lookup is known by among those answered ahead: its kind and its payload.
std::string lookupKey(Kind kind, const std::string& payload) {
    std::string key(sizeof kind, '\0');
    std::memcpy(key.data(), &kind, sizeof kind);
    return key + payload;
}

bool isLookup(Kind kind) { return kind == Kind::getNode || kind == Kind::getEventIn; }

}  // namespace

bool Link::request(Kind kind, const std::string& payload, Reply* reply, int timeoutMs) {
    if (isLookup(kind) && !lookups_.empty()) {
        const auto found = lookups_.find(lookupKey(kind, payload));
        if (found != lookups_.end()) {
            *reply = found->second;
            return true;
        }
    }
    // The replies owed before this one come first: kept for answer() and for lookups.
    return takeOwed(true, owed_.size()) && post(kind, payload) &&
           awaitReply(reply, timeoutMs, std::chrono::steady_clock::now());
}

bool Link::ask(Kind kind, const std::string& payload, int timeoutMs) {
    if (askOwed() || hasEarly_ || !post(kind, payload)) return false;
    owed_.push_back({std::string(), std::chrono::steady_clock::now(), timeoutMs});
    return true;
}

bool Link::lookAhead(Kind kind, const std::string& payload) {
    if (!isLookup(kind) || !post(kind, payload)) return false;
    owed_.push_back({lookupKey(kind, payload), std::chrono::steady_clock::now(), -1});
    return true;
}

bool Link::lookedAhead(bool wait) { return takeOwed(wait, owed_.size()) || !alive(); }

bool Link::lookedUp(Kind kind, const std::string& payload, Reply* reply) const {
    const auto found = lookups_.find(lookupKey(kind, payload));
    if (found == lookups_.end()) return false;
    *reply = found->second;
    return true;
}

bool Link::askOwed() const {
    for (const Owed& owed : owed_)
        if (owed.key.empty()) return true;
    return false;
}

// Takes up to `count` owed replies in order (the lookups' are kept, the ask's held for
// answer()), waiting for each only when told to; false when one is not in (or the child
// stopped).
bool Link::takeOwed(bool wait, std::size_t count) {
    for (; count > 0 && !owed_.empty(); --count) {
        if (!wait && !replyIn()) return false;
        Owed owed = std::move(owed_.front());
        owed_.pop_front();
        Reply reply;
        if (!awaitReply(&reply, owed.timeoutMs, owed.at)) {
            owed_.clear();
            return false;
        }
        if (owed.key.empty()) {
            early_ = std::move(reply);
            hasEarly_ = true;
        } else {
            lookups_[owed.key] = std::move(reply);
        }
    }
    return true;
}

bool Link::answer(Reply* reply, int timeoutMs) {
    if (!hasEarly_) {
        if (!askOwed()) return false;
        if (timeoutMs >= 0)
            for (Owed& owed : owed_)
                if (owed.key.empty()) owed.timeoutMs = timeoutMs;
        while (!hasEarly_)
            if (!takeOwed(true, 1)) return false;
    }
    hasEarly_ = false;
    *reply = std::move(early_);
    return true;
}

double Link::secondsSinceAsk() const {
    for (const Owed& owed : owed_)
        if (owed.key.empty())
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - owed.at).count();
    return 0;
}

bool Link::answered(std::size_t rows) {
    if (hasEarly_ || !askOwed() || !alive()) return true;  // nothing to wait for
    givenUp();  // a stop's grace is counted from the first look
    // A picture whose rows are not all in is not answered yet, unless it failed: the pipe
    // is looked at every few milliseconds then, not at every look (two calls a viewer).
    const auto now = std::chrono::steady_clock::now();
    if (rows > 0 && ring_->pictureRows.load(std::memory_order_acquire) < rows && now - lastLook_ < std::chrono::milliseconds(4))
        return false;
    lastLook_ = now;
    // Past its limit: answer() says so at once.
    for (const Owed& owed : owed_)
        if (owed.key.empty() &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - owed.at).count() >=
                (owed.timeoutMs >= 0 ? owed.timeoutMs / 1000.0 : limits().workSeconds))
            return true;
    while (!hasEarly_ && !owed_.empty())
        if (!takeOwed(false, 1)) return !alive();
    return true;
}

// Whether a whole reply (or a broken one, which awaitReply finds out) is in, reading what
// the pipe holds without waiting.
bool Link::replyIn() {
    relayText();
    if (!alive()) return true;
    if (!readReplies(owed_.size())) return true;  // awaitReply says why
    Reply whole;
    return parseReply(received_.data(), received_.size(), &whole) != 0;
}

bool Link::answerPicture(std::uint8_t* out, std::size_t rowBytes, std::size_t rows,
                         Reply* reply) {
    const std::uint8_t* pixels = picture(rowBytes * rows);
    std::size_t copied = 0;
    auto copy = [&](std::size_t ready) {
        std::memcpy(out + copied * rowBytes, pixels + copied * rowBytes, (ready - copied) * rowBytes);
        copied = ready;
    };
    // Until every row is in, or the reply says that they won't be (an error, the child
    // gone) or is late (answer() then says why). Woken by each band.
    while (pixels && askOwed() && !hasEarly_ && copied < rows && alive()) {
        const std::uint32_t said = ring_->pictureRows.load(std::memory_order_acquire);
        const std::size_t ready = std::min<std::size_t>(said, rows);
        if (ready > copied) {
            copy(ready);
            continue;
        }
        if (answered() || secondsSinceAsk() > limits().workSeconds) break;
        futexWait(&ring_->pictureRows, said, 2);
    }
    if (!answer(reply)) return false;
    if (reply->status == Status::ok && pixels && copied < rows) copy(rows);
    return true;
}

bool Link::post(Kind kind, const std::string& payload) {
    if (!alive()) return false;
    reading_ = kind == Kind::load;
    if (kind == Kind::draw) {
        reclaimPicture();  // before the child draws over what is lent
        ring_->pictureRows.store(0, std::memory_order_relaxed);
    }
    if (!push(kind, payload.data(), payload.size(), true)) {
        if (alive()) fail("was sent a message too long");
        return false;
    }
    if (watch_) watch_->asked();  // its drawing's time, to the reply (awaitReply)
    futexWake(&ring_->head);
    return true;
}

bool Link::awaitReply(Reply* reply, int timeoutMs, std::chrono::steady_clock::time_point started) {
    struct Answered {
        CpuWatch::Watched* watched;
        ~Answered() {
            if (watched) watched->answered();
        }
    } answered{watch_.get()};
    if (!alive()) return false;
    const double limit = timeoutMs >= 0 ? timeoutMs / 1000.0 : limits().workSeconds;
    for (;;) {
        long used = parseReply(received_.data(), received_.size(), reply);
        if (used < 0) {
            reap(true);
            fail("broke the protocol");
            return false;
        }
        if (used > 0) {
            received_.erase(0, static_cast<std::size_t>(used));
            return true;
        }
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (waited >= limit) {
            reap(true);
            fail("took longer than " + secondsText(limit));
            return false;
        }
        // A stop signal may come to another thread of the host: it is looked for every slice.
        if (givenUp()) {
            reap(true);
            fail("was interrupted");
            return false;
        }
        pollfd watch[2] = {{replyFd_, POLLIN, 0}, {textFd_, POLLIN, 0}};
        const int slice = static_cast<int>(std::ceil(std::min(0.05, limit - waited) * 1000));
        int ready = poll(watch, textFd_ >= 0 ? 2 : 1, std::max(1, slice));
        if (ready > 0 && watch[1].revents) {
            relayText();
            if (!watch[0].revents) continue;
        }
        if (ready <= 0) continue;  // a signal or the slice's end: looked at again above
        if (!readReplies(owed_.size() + 1)) return false;  // this one and those still owed
    }
}

// Reads what the pipe holds; false when the child is gone or ended for what it said: more
// than the `owed` replies (or the start of one more) is a child that writes what nobody
// asked for, ended before its bytes pile up in the host.
bool Link::readReplies(std::size_t owed) {
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(replyFd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return true;
        if (got <= 0) {
            reap(false);  // the pipe closed: the child is gone
            return false;
        }
        received_.append(chunk, static_cast<std::size_t>(got));
        std::size_t at = 0, whole = 0;
        Reply one;
        for (long used; whole <= owed && (used = parseReply(received_.data() + at, received_.size() - at, &one)) > 0;
             ++whole)
            at += static_cast<std::size_t>(used);
        if (whole > owed || (whole == owed && at < received_.size())) {
            reap(true);
            fail("sent replies it was not asked for");
            return false;
        }
    }
}

const std::uint8_t* Link::picture(std::size_t bytes) {
    if (bytes <= pictureBytes_) return picture_;
    reclaimPicture();
    if (picture_) munmap(picture_, pictureBytes_);
    picture_ = nullptr;
    pictureBytes_ = 0;
    if (ftruncate(pictureFd_, static_cast<off_t>(bytes)) != 0) return nullptr;
    void* mapped = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, pictureFd_, 0);
    if (mapped == MAP_FAILED) return nullptr;
    picture_ = static_cast<std::uint8_t*>(mapped);
    pictureBytes_ = bytes;
    return picture_;
}

void Link::lendPicture(std::weak_ptr<const void> loan, std::function<void()> reclaim) {
    reclaimPicture();
    pictureLoan_ = std::move(loan);
    reclaimLoan_ = std::move(reclaim);
}

void Link::reclaimPicture() {
    if (!reclaimLoan_) return;
    std::function<void()> reclaim = std::move(reclaimLoan_);
    reclaimLoan_ = nullptr;
    // Expired: its last reader let go of it, and what it read happened before.
    const bool returned = pictureLoan_.expired();
    std::atomic_thread_fence(std::memory_order_acquire);
    pictureLoan_.reset();
    if (!returned) reclaim();
}

bool Link::handOver(int fd) {
    if (!alive()) return false;
    const char byte = 0;
    return worldprocess::sendWithDescriptors(replyFd_, &byte, 1, &fd, 1);
}

std::uint32_t Link::queued() const { return ring_ ? ring_->head.load() : 0; }
std::uint32_t Link::applied() const { return ring_ ? ring_->tail.load() : 0; }

bool Link::takeStopReport() {
    if (cause_.empty() || reported_ || !loaded_) return false;
    reported_ = true;
    return true;
}

}  // namespace worldviewer::detail

namespace worldviewer {

void setLimits(const Limits& limits) { detail::currentLimits() = limits; }

void setCancelCheck(bool (*cancelled)()) { detail::cancelCheck = cancelled; }

void setWakeInterval(double seconds) {
    detail::wakeInterval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::isfinite(seconds) && seconds > 0 ? seconds : 0));
}

}  // namespace worldviewer
