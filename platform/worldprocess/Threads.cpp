// The renderer's threads across the ready process's fork (see Threads.h).
//
// Why condition variables of our own: the C library's keep count of their waiters
// (groups, references) in the object. A thread that waited in one when the process forked
// is counted still in the child, where it is gone, and a later signal can wait for it for
// ever. A futex word that only counts signals holds no waiter: a waiter reads it under its
// mutex, lets the mutex go and sleeps while the word is unchanged; every signal moves the
// word and wakes. So the renderer's objects are whole in a child, and threads started
// anew there on them (with what the ready process started them with) go on as the old.
// Mutexes and barriers stay the C library's: a waiting renderer thread holds no mutex, and
// the barrier is passed whole between two pictures.
#include "platform/worldprocess/Threads.h"

#include <dlfcn.h>
#include <link.h>
#include <linux/futex.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The renderer's code: calls from it are the ones handled here.
struct Range {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

int findRenderer(dl_phdr_info* info, std::size_t, void* data) {
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libOSMesa")) return 0;
    auto* range = static_cast<Range*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
        const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        if (!range->begin || begin < range->begin) range->begin = begin;
        if (begin + segment.p_memsz > range->end) range->end = begin + segment.p_memsz;
    }
    return 1;
}

const Range& renderer() {
    static const Range range = [] {
        Range found;
        dl_iterate_phdr(findRenderer, &found);
        return found;
    }();
    return range;
}

bool fromRenderer(const void* caller) {
    const auto address = reinterpret_cast<std::uintptr_t>(caller);
    const Range& range = renderer();
    return address >= range.begin && address < range.end;
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
Create realCreate() {
    static const Create call = next<Create>("pthread_create");
    return call;
}

// A renderer thread kept: where its handle is (the renderer joins it at exit), what it
// runs, and a copy of its argument (the C11 layer's allocation of the function and its
// argument, freed by the thread as it starts), taken before the thread could free it.
struct Kept {
    pthread_t* handle = nullptr;
    void* (*start)(void*) = nullptr;
    void* argument = nullptr;  // what it starts with
    void* saved = nullptr;     // the copy, for a child's
    std::size_t argumentBytes = 0;
    std::atomic<int> waiting{0};
};

constexpr int maxKept = 256;
Kept kept[maxKept];
std::atomic<int> keptCount{0};
bool keeping = false;
int restarted = 0;
thread_local Kept* self = nullptr;

void* startKept(void* data) {
    self = static_cast<Kept*>(data);
    return self->start(self->argument);
}

// Each started with every signal blocked but SIGSYS, as the renderer starts its own.
int startThread(Kept* thread, void* argument) {
    thread->argument = argument;
    sigset_t all, saved;
    sigfillset(&all);
    sigdelset(&all, SIGSYS);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
    const int rc = realCreate()(thread->handle, nullptr, startKept, thread);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return rc;
}

// The futex condition variable: word 0 counts signals, word 1 is the clock of its
// deadlines.
std::atomic<std::uint32_t>* sequence(pthread_cond_t* cond) {
    return reinterpret_cast<std::atomic<std::uint32_t>*>(cond);
}
std::uint32_t* clockOf(pthread_cond_t* cond) { return reinterpret_cast<std::uint32_t*>(cond) + 1; }

long futex(void* word, int op, std::uint32_t value, const timespec* deadline) {
    return syscall(SYS_futex, word, op, value, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

int waitOn(pthread_cond_t* cond, pthread_mutex_t* mutex, const timespec* deadline) {
    std::atomic<std::uint32_t>* word = sequence(cond);
    const std::uint32_t seen = word->load(std::memory_order_acquire);
    const bool realtime = *clockOf(cond) == CLOCK_REALTIME;
    pthread_mutex_unlock(mutex);
    if (self) self->waiting.store(1, std::memory_order_release);
    const long rc = futex(word, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG | (realtime ? FUTEX_CLOCK_REALTIME : 0),
                          seen, deadline);
    const bool late = rc == -1 && errno == ETIMEDOUT;
    if (self) self->waiting.store(0, std::memory_order_relaxed);
    pthread_mutex_lock(mutex);
    return late ? ETIMEDOUT : 0;
}

void wake(pthread_cond_t* cond, int count) {
    sequence(cond)->fetch_add(1, std::memory_order_acq_rel);
    futex(sequence(cond), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, static_cast<std::uint32_t>(count), nullptr);
}

}  // namespace

extern "C" {

int pthread_create(pthread_t* handle, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    if (!keeping || attributes || !fromRenderer(__builtin_return_address(0)))
        return realCreate()(handle, attributes, start, argument);
    const int index = keptCount.load();
    if (index >= maxKept) return EAGAIN;
    Kept* thread = &kept[index];
    thread->handle = handle;
    thread->start = start;
    thread->argumentBytes = argument ? malloc_usable_size(argument) : 0;
    void* copy = nullptr;
    if (thread->argumentBytes) {
        copy = std::malloc(thread->argumentBytes);
        if (!copy) return EAGAIN;
        std::memcpy(copy, argument, thread->argumentBytes);
    }
    thread->saved = copy;
    const int rc = startThread(thread, argument);
    if (rc == 0) keptCount.store(index + 1);
    else std::free(copy);
    return rc;
}

int pthread_cond_init(pthread_cond_t* cond, const pthread_condattr_t* attributes) {
    if (!fromRenderer(__builtin_return_address(0)))
        return next<int (*)(pthread_cond_t*, const pthread_condattr_t*)>("pthread_cond_init")(cond, attributes);
    std::memset(static_cast<void*>(cond), 0, sizeof *cond);
    clockid_t clock = CLOCK_REALTIME;
    if (attributes) pthread_condattr_getclock(attributes, &clock);
    *clockOf(cond) = static_cast<std::uint32_t>(clock);
    return 0;
}

int pthread_cond_destroy(pthread_cond_t* cond) {
    if (!fromRenderer(__builtin_return_address(0)))
        return next<int (*)(pthread_cond_t*)>("pthread_cond_destroy")(cond);
    return 0;
}

int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
    if (!fromRenderer(__builtin_return_address(0))) {
        static const auto call = next<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
        return call(cond, mutex);
    }
    return waitOn(cond, mutex, nullptr);
}

int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const timespec* deadline) {
    if (!fromRenderer(__builtin_return_address(0))) {
        static const auto call =
            next<int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*)>("pthread_cond_timedwait");
        return call(cond, mutex, deadline);
    }
    if (deadline->tv_nsec < 0 || deadline->tv_nsec >= 1000000000) return EINVAL;
    return waitOn(cond, mutex, deadline);
}

int pthread_cond_signal(pthread_cond_t* cond) {
    if (!fromRenderer(__builtin_return_address(0))) {
        static const auto call = next<int (*)(pthread_cond_t*)>("pthread_cond_signal");
        return call(cond);
    }
    wake(cond, 1);
    return 0;
}

int pthread_cond_broadcast(pthread_cond_t* cond) {
    if (!fromRenderer(__builtin_return_address(0))) {
        static const auto call = next<int (*)(pthread_cond_t*)>("pthread_cond_broadcast");
        return call(cond);
    }
    wake(cond, INT_MAX);
    return 0;
}

}  // extern "C"

namespace worldprocess {

void keepRendererThreads() {
    renderer();
    keeping = true;
}

bool rendererThreadsWaiting() {
    const int count = keeping ? keptCount.load() : restarted;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int i = 0; i < count;) {
        if (kept[i].waiting.load(std::memory_order_acquire)) {
            ++i;
            continue;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 1) return false;
        usleep(50);
    }
    return true;
}

int restartRendererThreads() {
    keeping = false;
    const int count = keptCount.load();
    for (int i = 0; i < count; ++i) {
        Kept* thread = &kept[i];
        thread->waiting.store(0);
        void* argument = nullptr;
        if (thread->argumentBytes) {
            argument = std::malloc(thread->argumentBytes);
            if (!argument) return -1;
            std::memcpy(argument, thread->saved, thread->argumentBytes);
        }
        if (startThread(thread, argument) != 0) return -1;
    }
    restarted = count;
    // Until each waits for work: one still starting may hold a lock (a sanitizer's
    // allocator's) that a process forked now (the view's helper) would wait for.
    if (!rendererThreadsWaiting()) return -1;
    return count;
}

int rendererThreadCount() { return keeping ? keptCount.load() : restarted; }

}  // namespace worldprocess
