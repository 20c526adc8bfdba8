#include "platform/worldprocess/Sandbox.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace worldprocess {

namespace {

bool armed = false;  // the file rules hold
std::atomic<std::uint32_t>* outOfMemory = nullptr;
std::uint64_t largestFile = 0;

// Only VRML97 is read as a world, an Inline's or EXTERNPROTO's file too: the engine's
// other scene formats (Inventor, VRML 1.0) are refused by their header, plain or gzip'd
// (the engine inflates gzip itself). Images have headers of their own and pass. Read
// with the system calls themselves, not through the openers below.
bool otherFormatHeader(std::string_view text) {
    return text.substr(0, 9) == "#Inventor" || text.substr(0, 10) == "#VRML V1.0";
}

// The first bytes that a gzip stream inflates to: enough for a header.
std::string_view inflatedStart(const char* packed, std::size_t size, char* out, std::size_t room) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed));
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = static_cast<uInt>(room);
    while (z.avail_out > 0 && inflate(&z, Z_NO_FLUSH) == Z_OK) {
    }
    const std::size_t made = room - z.avail_out;
    inflateEnd(&z);
    return {out, made};
}

bool otherFormat(const char* path) {
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd < 0) return false;
    // A gzip header may hold a name and a comment before the data: a few KB covers the
    // usual ones.
    char head[4096];
    const long got = syscall(SYS_read, fd, head, sizeof head);
    syscall(SYS_close, fd);
    if (got <= 0) return false;
    const std::string_view text(head, static_cast<std::size_t>(got));
    if (text.size() < 2 || text[0] != '\x1f' || text[1] != '\x8b') return otherFormatHeader(text);
    char start[16];
    const std::string_view inflated = inflatedStart(head, text.size(), start, sizeof start);
    return otherFormatHeader(inflated);
}

// Why a path may not be opened (an errno), or 0. A FIFO or a device would block the
// reader or feed it without end; a file over the limit would only exhaust memory.
int refusal(const char* path, int flags) {
    if (!armed || !path) return 0;
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC))) return EROFS;
    struct stat info {};
    if (stat(path, &info) != 0) return 0;  // the open says what is wrong
    if (S_ISDIR(info.st_mode)) return 0;
    if (!S_ISREG(info.st_mode)) return EPERM;
    if (static_cast<std::uint64_t>(info.st_size) > largestFile) return EFBIG;
    return otherFormat(path) ? EPERM : 0;
}

int modeFlags(const char* mode) {
    if (!mode) return O_RDONLY;
    if (std::strchr(mode, '+')) return O_RDWR;
    if (mode[0] == 'w' || mode[0] == 'a') return O_WRONLY | O_CREAT;
    return O_RDONLY;
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void setOutOfMemoryFlag(std::atomic<std::uint32_t>* flag) { outOfMemory = flag; }

void noteFailedAllocation() {
    if (outOfMemory) outOfMemory->store(1);
}

void limitProcess(const SandboxLimits& limits) {
    // Ends with its viewer, even when the viewer is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (limits.parent > 0 && getppid() != static_cast<pid_t>(limits.parent)) _exit(0);
    close_range(6, ~0u, 0);  // nothing of the viewer's but the three descriptors

    // Below its viewer's host: when many scenes draw at once on a busy machine, the host's
    // one thread still gets a core in time to read its sockets (the drawing threads that
    // start later inherit this).
    setpriority(PRIO_PROCESS, 0, 4);

    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    // A write to any file fails, the host's standard error among them when that is a file
    // (its messages then reach a terminal or a pipe only): with an error, not a signal.
    setrlimit(RLIMIT_FSIZE, &none);
    signal(SIGXFSZ, SIG_IGN);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // What it may write to: heap and private mappings. Address space it only reserves
    // (the allocator's arenas, the renderer's threads) is not counted. (AddressSanitizer
    // and ThreadSanitizer map far more than any limit allows for their own bookkeeping.)
    rlimit memory{limits.memoryBytes, limits.memoryBytes};
    setrlimit(RLIMIT_DATA, &memory);
#endif
    largestFile = limits.fileBytes;
    // A network of its own, with nothing in it, where unprivileged namespaces are
    // allowed; elsewhere the filter refuses sockets.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) unshare(CLONE_NEWNET);
}

bool enterSandbox(const SandboxLimits&, std::string* problem) {
    armed = true;
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) {
        *problem = "can't set up the system call filter";
        return false;
    }
    const auto refuse = SCMP_ACT_ERRNO(EPERM);
    int rc = 0;
    auto deny = [&](int call) {
        if (rc == 0) rc = seccomp_rule_add(filter, refuse, call, 0);
    };
    // No network, no other program, no other process.
    for (int call : {SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind),
                     SCMP_SYS(listen), SCMP_SYS(accept), SCMP_SYS(accept4), SCMP_SYS(execve),
                     SCMP_SYS(execveat), SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(ptrace),
                     SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(kill),
                     SCMP_SYS(setns), SCMP_SYS(unshare), SCMP_SYS(mount), SCMP_SYS(umount2),
                     SCMP_SYS(chroot), SCMP_SYS(pivot_root), SCMP_SYS(bpf),
                     SCMP_SYS(perf_event_open), SCMP_SYS(userfaultfd), SCMP_SYS(keyctl),
                     SCMP_SYS(add_key), SCMP_SYS(request_key), SCMP_SYS(io_uring_setup),
                     SCMP_SYS(init_module), SCMP_SYS(finit_module), SCMP_SYS(delete_module),
                     SCMP_SYS(kexec_load), SCMP_SYS(reboot), SCMP_SYS(swapon), SCMP_SYS(swapoff)})
        deny(call);
    // No file written, made, moved or removed.
    for (int call : {SCMP_SYS(creat), SCMP_SYS(unlink), SCMP_SYS(unlinkat), SCMP_SYS(rename),
                     SCMP_SYS(renameat), SCMP_SYS(renameat2), SCMP_SYS(mkdir), SCMP_SYS(mkdirat),
                     SCMP_SYS(rmdir), SCMP_SYS(link), SCMP_SYS(linkat), SCMP_SYS(symlink),
                     SCMP_SYS(symlinkat), SCMP_SYS(mknod), SCMP_SYS(mknodat), SCMP_SYS(chmod),
                     SCMP_SYS(fchmodat), SCMP_SYS(chown), SCMP_SYS(lchown), SCMP_SYS(fchownat),
                     SCMP_SYS(truncate), SCMP_SYS(utimes), SCMP_SYS(utimensat),
                     SCMP_SYS(setxattr), SCMP_SYS(lsetxattr), SCMP_SYS(removexattr)})
        deny(call);
    // Threads, but no new process; signals to itself only.
    if (rc == 0)
        rc = seccomp_rule_add(filter, refuse, SCMP_SYS(clone), 1,
                              SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    if (rc == 0) rc = seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    if (rc == 0)
        rc = seccomp_rule_add(filter, refuse, SCMP_SYS(tgkill), 1,
                              SCMP_A0(SCMP_CMP_NE, static_cast<scmp_datum_t>(getpid())));
    // Opened for reading only.
    for (unsigned mask : {unsigned{O_WRONLY}, unsigned{O_RDWR}, unsigned{O_CREAT}, unsigned{O_TRUNC}}) {
        if (rc == 0)
            rc = seccomp_rule_add(filter, refuse, SCMP_SYS(open), 1,
                                  SCMP_A1(SCMP_CMP_MASKED_EQ, mask, mask));
        if (rc == 0)
            rc = seccomp_rule_add(filter, refuse, SCMP_SYS(openat), 1,
                                  SCMP_A2(SCMP_CMP_MASKED_EQ, mask, mask));
    }
    if (rc == 0) rc = seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2), 0);
    if (rc == 0) rc = seccomp_load(filter);
    seccomp_release(filter);
    if (rc != 0) {
        *problem = std::string("can't set up the system call filter: ") + std::strerror(-rc);
        return false;
    }
    return true;
}

}  // namespace worldprocess

// The engine, the image readers and zlib open files through these: each path is
// checked first. Defined in the program, they come before the C library's.
namespace worldprocess {
namespace {

using Open = int (*)(const char*, int, ...);
using OpenAt = int (*)(int, const char*, int, ...);
using FileOpen = FILE* (*)(const char*, const char*);

// The mode an open passes only with flags that create a file.
mode_t modeOf(int flags, va_list* args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(*args, int)) : 0;
}

int checkedOpen(Open real, const char* path, int flags, mode_t mode) {
    if (int why = refusal(path, flags)) {
        errno = why;
        return -1;
    }
    return real(path, flags, mode);
}

FILE* checkedFileOpen(FileOpen real, const char* path, const char* mode) {
    if (int why = refusal(path, modeFlags(mode))) {
        errno = why;
        return nullptr;
    }
    return real(path, mode);
}

}  // namespace
}  // namespace worldprocess

extern "C" {

int open(const char* path, int flags, ...) {
    static auto real = worldprocess::next<worldprocess::Open>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = worldprocess::modeOf(flags, &args);
    va_end(args);
    return worldprocess::checkedOpen(real, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    static auto real = worldprocess::next<worldprocess::Open>("open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = worldprocess::modeOf(flags, &args);
    va_end(args);
    return worldprocess::checkedOpen(real, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    static auto real = worldprocess::next<worldprocess::OpenAt>("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = worldprocess::modeOf(flags, &args);
    va_end(args);
    // Relative to a folder: only the engine's own start-up does that, before arming.
    if (int why = (folder == AT_FDCWD || path[0] == '/') ? worldprocess::refusal(path, flags) : 0) {
        errno = why;
        return -1;
    }
    return real(folder, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode) {
    static auto real = worldprocess::next<worldprocess::FileOpen>("fopen");
    return worldprocess::checkedFileOpen(real, path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    static auto real = worldprocess::next<worldprocess::FileOpen>("fopen64");
    return worldprocess::checkedFileOpen(real, path, mode);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// An allocation the memory limit refuses is noted before the engine, which seldom checks,
// crashes on it. (Under a sanitizer there is no limit, and the allocator is the sanitizer's.)
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* old, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) {
    void* made = __libc_malloc(size);
    if (!made) worldprocess::noteFailedAllocation();
    return made;
}
void* calloc(std::size_t count, std::size_t size) {
    void* made = __libc_calloc(count, size);
    if (!made && count && size) worldprocess::noteFailedAllocation();
    return made;
}
void* realloc(void* old, std::size_t size) {
    void* made = __libc_realloc(old, size);
    if (!made && size) worldprocess::noteFailedAllocation();
    return made;
}
void* memalign(std::size_t alignment, std::size_t size) {
    void* made = __libc_memalign(alignment, size);
    if (!made) worldprocess::noteFailedAllocation();
    return made;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    void* made = __libc_memalign(alignment, size);
    if (!made) {
        worldprocess::noteFailedAllocation();
        return ENOMEM;
    }
    *out = made;
    return 0;
}
#endif

// Built with the sanitizers, what they find in the engine ends the process by a signal,
// as a crash does, so the viewer says "crashed"; a SIGSEGV is left to the kernel.
#if defined(__SANITIZE_ADDRESS__)
__attribute__((visibility("default"))) const char* __asan_default_options() {
    return "abort_on_error=1:handle_segv=0:detect_leaks=0";
}
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
__attribute__((visibility("default"))) const char* __ubsan_default_options() {
    return "abort_on_error=1:print_stacktrace=1";
}
#endif

}  // extern "C"
