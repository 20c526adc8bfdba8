#include "platform/worldprocess/Sandbox.h"
#include "platform/protocol/Protocol.h"
#include "platform/worldprocess/View.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <linux/capability.h>
#include <linux/mount.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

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

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

SandboxReport report;

void writeSmallFile(const char* path, const std::string& text) {
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CLOEXEC));
    if (fd < 0) return;
    [[maybe_unused]] const long put = syscall(SYS_write, fd, text.data(), text.size());
    syscall(SYS_close, fd);
}

// Namespaces of its own, while it is one thread (a user namespace can't be entered
// later): a network with nothing in it, and a mount table of its own that nothing it
// mounts leaves. Where unprivileged user namespaces are refused, what a privileged
// process may still make.
void enterNamespaces() {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) == 0) {
        report.userNamespace = report.networkNamespace = report.mountNamespace = true;
        // The same user and group inside as outside, so that the libraries see who they
        // are; the files it may read are the same either way.
        writeSmallFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
        writeSmallFile("/proc/self/setgroups", "deny");
        writeSmallFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    } else if (unshare(CLONE_NEWNET | CLONE_NEWNS) == 0) {
        report.networkNamespace = report.mountNamespace = true;
    } else if (unshare(CLONE_NEWNET) == 0) {
        report.networkNamespace = true;
    }
    if (report.mountNamespace && mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0)
        report.mountNamespace = false;
}

// In its own mount table, once the engine and the renderer have read what they read at
// their start (the processor count, the libraries): the whole file tree read-only, since
// a world's Inlines and textures may lie anywhere a user can read (beside it, above it,
// at an absolute path); and no other process's files (/proc, /dev/shm), no kernel
// settings (/sys), each covered by an empty read-only folder. (The devices stay, for
// the messages: the openers refuse them by name at once.) Under a sanitizer /proc
// stays: its reports read the process's own map.
// The tree is a copy of the mounts, made read-only and entered as the root of every
// thread (they share it): the mounts themselves can't be, while a file on them is open
// for writing (the viewer's standard error, say).
void closeMountTable() {
    if (!report.mountNamespace) return;
    char here[4096];
    const bool knowsWhere = getcwd(here, sizeof here) != nullptr;
    const int tree = static_cast<int>(syscall(SYS_open_tree, AT_FDCWD, "/",
                                              OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE));
    mount_attr readOnly{};
    readOnly.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV;
    report.readOnlyTree =
        tree >= 0 &&
        syscall(SYS_mount_setattr, tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &readOnly, sizeof readOnly) == 0 &&
        syscall(SYS_move_mount, tree, "", AT_FDCWD, "/", MOVE_MOUNT_F_EMPTY_PATH) == 0 &&
        fchdir(tree) == 0 && chroot(".") == 0;
    if (tree >= 0) close(tree);
    // Relative paths of worlds mean what they meant: the same folder, in the copy.
    if ((!knowsWhere || chdir(here) != 0) && chdir("/") != 0) report.readOnlyTree = false;
    const unsigned long empty = MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC;
    bool hidden = true;
    for (const char* folder : {"/proc", "/sys", "/dev/shm"}) {
        struct stat info {};
        if ((sanitized && std::strcmp(folder, "/proc") == 0) || stat(folder, &info) != 0) continue;
        hidden = mount("none", folder, "tmpfs", empty, "size=4k,mode=0555") == 0 && hidden;
    }
    report.systemFoldersHidden = hidden;
}

// What the user namespace gave (every capability in it) is of no use from here on.
void dropCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    syscall(SYS_capset, &header, none);
}

}  // namespace

void limitProcess(const SandboxLimits& limits) {
    // Ends with its viewer, even when the viewer is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (limits.parent > 0 && getppid() != static_cast<pid_t>(limits.parent)) _exit(0);
    close_range(6, ~0u, 0);  // nothing of the viewer's but the three descriptors

    // Below its viewer's host: when many scenes draw at once on a busy machine, the host's
    // one thread still gets a core in time to read its sockets (the drawing threads that
    // start later inherit this).
    setpriority(PRIO_PROCESS, 0, 4);

    enterNamespaces();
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
}

namespace {

// What the process may call once the engine has started. What isn't named fails with
// ENOSYS, which the engine, the renderer and the C library take as "not here" and go on
// without; what only a process taken over by a world would call ends it (SIGSYS).
enum class Verdict : std::uint8_t {
    allow,
    refuse,  // EPERM: harmless to ask, not granted
    absent,  // ENOSYS, said here for why: its arguments can't be looked into
    tooBig,  // ENOMEM: memory the limit would not count
    end,
};

struct Call {
    int number;
    Verdict verdict;
    int conditions = 0;  // then only when the arguments compare as these say
    scmp_arg_cmp condition[2]{};
};

constexpr scmp_datum_t openWrites = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;

Call always(int number, Verdict verdict) { return {number, verdict}; }
Call when(int number, Verdict verdict, scmp_arg_cmp condition) {
    return {number, verdict, 1, {condition, {}}};
}
Call when(int number, Verdict verdict, scmp_arg_cmp first, scmp_arg_cmp second) {
    return {number, verdict, 2, {first, second}};
}

// Shared memory is not counted by RLIMIT_DATA: a shared mapping is the ring's (fd 3) or
// the picture memory's (fd 4), both sized by the host, or none. Anonymous shared memory
// (and a shared map of /dev/zero, which is the same) is refused as over the limit;
// memfd_create, shmget and the files of /dev/shm are out of reach besides (not allowed,
// not in the view).
constexpr scmp_datum_t sharing = MAP_SHARED | MAP_ANONYMOUS;
std::vector<Call> memoryMaps() {
    using V = Verdict;
    const auto shared = SCMP_A3(SCMP_CMP_MASKED_EQ, sharing, MAP_SHARED);
    return {when(SCMP_SYS(mmap), V::allow, SCMP_A3(SCMP_CMP_MASKED_EQ, MAP_SHARED, 0)),
            when(SCMP_SYS(mmap), V::allow, shared, SCMP_A4(SCMP_CMP_EQ, ringFd)),
            when(SCMP_SYS(mmap), V::allow, shared, SCMP_A4(SCMP_CMP_EQ, pictureFd)),
            when(SCMP_SYS(mmap), V::tooBig, SCMP_A3(SCMP_CMP_MASKED_EQ, sharing, sharing)),
            when(SCMP_SYS(mmap), V::tooBig, shared, SCMP_A4(SCMP_CMP_GT, pictureFd)),
            when(SCMP_SYS(mmap), V::tooBig, shared, SCMP_A4(SCMP_CMP_LT, ringFd))};
}

// Found by running every test and every hostile world, plain and under the sanitizers,
// with the process traced (docs/worldprocess.md says how), and by what newer C
// libraries call for the same things.
std::vector<Call> allowList() {
    using V = Verdict;
    const auto self = static_cast<scmp_datum_t>(getpid());
    std::vector<Call> calls = {
        // Memory: the engine's and the renderer's allocations, the shaders the renderer
        // compiles (mapped, then made executable), the ring and the picture memory.
        always(SCMP_SYS(brk), V::allow), always(SCMP_SYS(munmap), V::allow), always(SCMP_SYS(mprotect), V::allow),
        always(SCMP_SYS(mremap), V::allow), always(SCMP_SYS(madvise), V::allow),
        // Threads: the renderer's, waiting for each other and for the ring; a thread's
        // start and end. A new process is refused. clone3 keeps its flags in memory that
        // a filter can't read: the C library then uses clone.
        always(SCMP_SYS(futex), V::allow), always(SCMP_SYS(set_robust_list), V::allow),
        always(SCMP_SYS(rseq), V::allow), always(SCMP_SYS(gettid), V::allow),
        always(SCMP_SYS(sched_yield), V::allow), always(SCMP_SYS(sched_getaffinity), V::allow),
        always(SCMP_SYS(exit), V::allow), always(SCMP_SYS(exit_group), V::allow),
        when(SCMP_SYS(clone), V::allow, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)),
        when(SCMP_SYS(clone), V::refuse, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)),
        always(SCMP_SYS(clone3), V::absent), always(SCMP_SYS(fork), V::refuse),
        always(SCMP_SYS(vfork), V::refuse),
        // Time and waiting.
        always(SCMP_SYS(clock_gettime), V::allow), always(SCMP_SYS(clock_getres), V::allow),
        always(SCMP_SYS(gettimeofday), V::allow), always(SCMP_SYS(time), V::allow),
        always(SCMP_SYS(nanosleep), V::allow), always(SCMP_SYS(clock_nanosleep), V::allow),
        always(SCMP_SYS(restart_syscall), V::allow),
        // Files, for reading only (the openers above check each first): the world, its
        // Inlines and textures, the libraries the engine loads when it first needs them,
        // font settings. Opening for writing ends the process: the openers refuse that
        // before it reaches the kernel. openat2 keeps its flags in memory.
        when(SCMP_SYS(openat), V::allow, SCMP_A2(SCMP_CMP_MASKED_EQ, openWrites, 0)),
        when(SCMP_SYS(open), V::allow, SCMP_A1(SCMP_CMP_MASKED_EQ, openWrites, 0)),
        always(SCMP_SYS(openat2), V::absent),
        always(SCMP_SYS(read), V::allow), always(SCMP_SYS(pread64), V::allow),
        always(SCMP_SYS(readv), V::allow), always(SCMP_SYS(lseek), V::allow),
        always(SCMP_SYS(close), V::allow), always(SCMP_SYS(fcntl), V::allow),
        always(SCMP_SYS(dup), V::allow), always(SCMP_SYS(dup3), V::allow),
        always(SCMP_SYS(fstat), V::allow), always(SCMP_SYS(stat), V::allow),
        always(SCMP_SYS(lstat), V::allow), always(SCMP_SYS(newfstatat), V::allow),
        always(SCMP_SYS(statx), V::allow), always(SCMP_SYS(statfs), V::allow),
        always(SCMP_SYS(fstatfs), V::allow), always(SCMP_SYS(getdents64), V::allow),
        always(SCMP_SYS(readlink), V::allow), always(SCMP_SYS(readlinkat), V::allow),
        always(SCMP_SYS(access), V::allow), always(SCMP_SYS(faccessat), V::allow),
        always(SCMP_SYS(faccessat2), V::allow), always(SCMP_SYS(getcwd), V::allow),
        when(SCMP_SYS(ioctl), V::allow, SCMP_A1(SCMP_CMP_EQ, TCGETS)),  // isatty
        // Writing: replies to the pipe, messages to standard error, and the pipe through
        // which a sanitizer tests whether memory may be read. No file is open for writing.
        always(SCMP_SYS(write), V::allow), always(SCMP_SYS(writev), V::allow),
        always(SCMP_SYS(pipe2), V::allow),
        // Signals: a crash or an abort ends the process by its signal, sent to itself.
        always(SCMP_SYS(rt_sigaction), V::allow), always(SCMP_SYS(rt_sigprocmask), V::allow),
        always(SCMP_SYS(rt_sigreturn), V::allow), always(SCMP_SYS(sigaltstack), V::allow),
        when(SCMP_SYS(tgkill), V::allow, SCMP_A0(SCMP_CMP_EQ, self)),
        when(SCMP_SYS(tgkill), V::refuse, SCMP_A0(SCMP_CMP_NE, self)),
        when(SCMP_SYS(kill), V::allow, SCMP_A0(SCMP_CMP_EQ, self)),
        when(SCMP_SYS(kill), V::refuse, SCMP_A0(SCMP_CMP_NE, self)),
        always(SCMP_SYS(tkill), V::refuse),
        // What it is and may use: the C library's and the renderer's questions. Limits
        // of its own only (another process of the same user would be changed too).
        always(SCMP_SYS(getpid), V::allow), always(SCMP_SYS(getppid), V::allow),
        always(SCMP_SYS(getuid), V::allow), always(SCMP_SYS(geteuid), V::allow),
        always(SCMP_SYS(getgid), V::allow), always(SCMP_SYS(getegid), V::allow),
        always(SCMP_SYS(getresuid), V::allow), always(SCMP_SYS(getresgid), V::allow),
        always(SCMP_SYS(uname), V::allow), always(SCMP_SYS(sysinfo), V::allow),
        always(SCMP_SYS(getrandom), V::allow), always(SCMP_SYS(getrusage), V::allow),
        always(SCMP_SYS(getrlimit), V::allow),
        when(SCMP_SYS(prlimit64), V::allow, SCMP_A0(SCMP_CMP_EQ, 0)),
        when(SCMP_SYS(prlimit64), V::refuse, SCMP_A0(SCMP_CMP_NE, 0)),
        when(SCMP_SYS(prctl), V::allow, SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME)),
        when(SCMP_SYS(prctl), V::allow, SCMP_A0(SCMP_CMP_EQ, PR_GET_NAME)),
        when(SCMP_SYS(prctl), V::allow, SCMP_A0(SCMP_CMP_EQ, PR_GET_DUMPABLE)),
        // The live window (platform/worldprocess/Window.cpp): the display's connection,
        // handed over on the reply socket and kept at displayFd, is spoken to and waited
        // on; no other socket is (the process can make none).
        when(SCMP_SYS(recvmsg), V::allow, SCMP_A0(SCMP_CMP_EQ, replyFd)),
        when(SCMP_SYS(recvmsg), V::allow, SCMP_A0(SCMP_CMP_EQ, displayFd)),
        when(SCMP_SYS(recvfrom), V::allow, SCMP_A0(SCMP_CMP_EQ, displayFd)),
        when(SCMP_SYS(sendmsg), V::allow, SCMP_A0(SCMP_CMP_EQ, displayFd)),
        when(SCMP_SYS(shutdown), V::allow, SCMP_A0(SCMP_CMP_EQ, displayFd)),  // xcb, on an error
        always(SCMP_SYS(poll), V::allow), always(SCMP_SYS(ppoll), V::allow),
        // Never: the network, another program, another process's memory, the kernel's
        // own machinery, a file written, made, moved or removed, the ring or the picture
        // memory cut short under the viewer's feet. Only a taken-over process asks.
    };
    for (int number :
         {SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind),
          SCMP_SYS(listen), SCMP_SYS(accept), SCMP_SYS(accept4), SCMP_SYS(sendto),
          SCMP_SYS(sendmmsg),
          SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv),
          SCMP_SYS(process_vm_writev), SCMP_SYS(pidfd_open), SCMP_SYS(pidfd_getfd),
          SCMP_SYS(pidfd_send_signal), SCMP_SYS(setns), SCMP_SYS(unshare), SCMP_SYS(mount),
          SCMP_SYS(umount2), SCMP_SYS(pivot_root), SCMP_SYS(chroot), SCMP_SYS(mount_setattr),
          SCMP_SYS(open_tree), SCMP_SYS(move_mount), SCMP_SYS(fsopen), SCMP_SYS(fsmount),
          SCMP_SYS(bpf), SCMP_SYS(perf_event_open), SCMP_SYS(userfaultfd),
          SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register),
          SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key), SCMP_SYS(kexec_load),
          SCMP_SYS(kexec_file_load), SCMP_SYS(init_module), SCMP_SYS(finit_module),
          SCMP_SYS(delete_module), SCMP_SYS(reboot), SCMP_SYS(swapon), SCMP_SYS(swapoff),
          SCMP_SYS(open_by_handle_at), SCMP_SYS(name_to_handle_at), SCMP_SYS(creat),
          SCMP_SYS(truncate), SCMP_SYS(ftruncate), SCMP_SYS(fallocate), SCMP_SYS(unlink),
          SCMP_SYS(unlinkat), SCMP_SYS(rename), SCMP_SYS(renameat), SCMP_SYS(renameat2),
          SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(rmdir), SCMP_SYS(link), SCMP_SYS(linkat),
          SCMP_SYS(symlink), SCMP_SYS(symlinkat), SCMP_SYS(mknod), SCMP_SYS(mknodat),
          SCMP_SYS(chmod), SCMP_SYS(fchmod), SCMP_SYS(fchmodat), SCMP_SYS(chown),
          SCMP_SYS(fchown), SCMP_SYS(lchown), SCMP_SYS(fchownat), SCMP_SYS(utimes),
          SCMP_SYS(utimensat), SCMP_SYS(setxattr), SCMP_SYS(lsetxattr), SCMP_SYS(fsetxattr),
          SCMP_SYS(removexattr), SCMP_SYS(lremovexattr), SCMP_SYS(fremovexattr)})
        calls.push_back(always(number, V::end));
    for (scmp_datum_t flag : {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC}) {
        calls.push_back(when(SCMP_SYS(openat), V::end, SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag)));
        calls.push_back(when(SCMP_SYS(open), V::end, SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag)));
    }
    for (const Call& map : memoryMaps()) calls.push_back(map);
    return calls;
}

}  // namespace

namespace {

// Valgrind runs the program's calls as its own, knows no seccomp call and would need
// its own calls let through: under it, the openers, the limits and the namespaces hold,
// not the filter.
bool underValgrind() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "vgpreload") != nullptr;
}

}  // namespace

bool enterSandbox(const SandboxLimits&, const std::string& world, std::string* problem) {
    if (report.mountNamespace) {
        // Its own root where the machine lets it make one; else the whole tree, read-only.
        const std::vector<std::string> named = world.empty() ? std::vector<std::string>() : namedFiles(world, largestFile);
        ViewParts parts;
        if (enterView(world, named, sanitized, &parts, &report.viewProblem)) {
            report.ownRoot = report.systemFoldersHidden = true;
            report.readOnlyTree = parts.treeReadOnly;
            report.namedFiles = parts.named;
        } else {
            closeMountTable();
        }
    }
    armed = true;
    dropCapabilities();
    if (underValgrind()) {
        report.underValgrind = true;
        return true;
    }
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(ENOSYS));
    if (!filter) {
        *problem = "can't set up the system call filter";
        return false;
    }
    // Every thread: the renderer's started with the engine, before the filter.
    int rc = seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1);
    const std::uint32_t end = seccomp_api_get() >= 3 ? SCMP_ACT_KILL_PROCESS : SCMP_ACT_KILL;
    std::set<int> allowed;
    for (const Call& call : allowList()) {
        if (rc != 0) break;
        const std::uint32_t action = call.verdict == Verdict::allow    ? SCMP_ACT_ALLOW
                                     : call.verdict == Verdict::refuse ? SCMP_ACT_ERRNO(EPERM)
                                     : call.verdict == Verdict::absent ? SCMP_ACT_ERRNO(ENOSYS)
                                     : call.verdict == Verdict::tooBig ? SCMP_ACT_ERRNO(ENOMEM)
                                                                       : end;
        if (action == SCMP_ACT_ERRNO(ENOSYS)) continue;  // as every call not named
        rc = call.conditions == 2   ? seccomp_rule_add(filter, action, call.number, 2, call.condition[0],
                                                       call.condition[1])
             : call.conditions == 1 ? seccomp_rule_add(filter, action, call.number, 1, call.condition[0])
                                    : seccomp_rule_add(filter, action, call.number, 0);
        // A call this machine doesn't have (-EDOM, an unknown number) needs no rule.
        if (rc == -EDOM || rc == -EFAULT) rc = 0;
        if (call.verdict == Verdict::allow) allowed.insert(call.number);
    }
    if (rc == 0) rc = seccomp_load(filter);
    seccomp_release(filter);
    if (rc != 0) {
        *problem = std::string("can't set up the system call filter: ") + std::strerror(-rc);
        return false;
    }
    report.filter = true;
    report.allowed = static_cast<int>(allowed.size());
    return true;
}

const SandboxReport& sandboxReport() { return report; }

namespace {

void tryCall(const std::string& name) {
    long rc = 0;
    std::string done = "allowed";
    if (name == "socket") {
        rc = syscall(SYS_socket, AF_INET, SOCK_STREAM, 0);
    } else if (name == "execve") {
        const char* argv[] = {"/bin/true", nullptr};
        rc = syscall(SYS_execve, argv[0], argv, nullptr);
    } else if (name == "write") {  // past the openers, as code a world brought in would
        rc = syscall(SYS_openat, AT_FDCWD, "marionette-world-was-here", O_WRONLY | O_CREAT, 0600);
    } else if (name == "truncate") {  // the picture memory, which the viewer reads
        rc = syscall(SYS_ftruncate, 4, 0);
    } else if (name == "fork") {
        rc = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
        if (rc == 0) _exit(0);
    } else if (name == "unknown") {  // a call no one in the process makes
        rc = syscall(SYS_acct, nullptr);
    } else if (name == "share" || name == "share-zero") {
        // Memory that RLIMIT_DATA does not count: 2 GiB shared, anonymous or of
        // /dev/zero, every page touched.
        const std::size_t bytes = std::size_t{2} << 30;
        const int zero = name == "share" ? -1
                                         : static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/dev/zero", O_RDONLY | O_CLOEXEC));
        void* made = name == "share" || zero >= 0
                         ? mmap(nullptr, bytes, zero < 0 ? PROT_READ | PROT_WRITE : PROT_READ,
                                MAP_SHARED | (zero < 0 ? MAP_ANONYMOUS : 0), zero, 0)
                         : MAP_FAILED;
        rc = made == MAP_FAILED ? -1 : 0;
        if (made != MAP_FAILED) {  // a read of a shared page of /dev/zero makes it too
            volatile char* page = static_cast<volatile char*>(made);
            for (std::size_t at = 0; at < bytes; at += 4096) {
                if (zero < 0) page[at] = 1;
                else (void)page[at];
            }
            munmap(made, bytes);
        }
        const int why = errno;
        if (zero >= 0) close(zero);
        errno = why;
    } else if (name.rfind("read:", 0) == 0) {  // a file, past the openers: what it holds
        const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, name.c_str() + 5, O_RDONLY | O_CLOEXEC));
        rc = fd;
        if (fd >= 0) {
            char chunk[4096];
            const long got = syscall(SYS_read, fd, chunk, sizeof chunk);
            rc = got;
            done = "read " + std::to_string(got < 0 ? 0 : got) + " bytes";
            syscall(SYS_close, fd);
        }
    } else if (name == "spin") {  // threads that burn the machine's cores, as a miner would
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            std::thread([] {
                for (;;) asm volatile("" ::: "memory");
            }).detach();
        done = "a thread a core spins";
    } else if (name == "shout") {  // what a taken-over process might say: escapes, a flood
        std::fputs("marionette-world: \x1b]0;owned\x07\x1b[2J\x1b[31mred\xc2\x9b\xe2\x80\xae\xff\n", stderr);
        const std::string flood(std::size_t{1} << 20, 'A');
        std::fwrite(flood.data(), 1, flood.size(), stderr);
        std::fputs("\n", stderr);
        for (int i = 0; i < 500; ++i) std::fprintf(stderr, "marionette-world: line %d\n", i);
    } else {
        std::fprintf(stderr, "marionette-world: MARIONETTE_WORLD_TRY: no such call to try: %s\n", name.c_str());
        return;
    }
    std::fprintf(stderr, "marionette-world: tried %s: %s\n", name.c_str(), rc < 0 ? std::strerror(errno) : done.c_str());
}

}  // namespace

void tryForbiddenCall() {
    const char* calls = std::getenv("MARIONETTE_WORLD_TRY");
    if (!calls) return;
    const std::string_view list = calls;
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start) tryCall(std::string(list.substr(start, comma - start)));
        start = comma + 1;
    }
}

std::string describe(const SandboxReport& what) {
    std::string text;
    text += std::string("user namespace: ") + (what.userNamespace ? "yes" : "no (not allowed here)") + "\n";
    text += std::string("network namespace: ") +
            (what.networkNamespace ? "yes, with no network in it"
                                   : "no (not allowed here): the filter ends a process that makes a socket") +
            "\n";
    text += "mount namespace: ";
    if (!what.mountNamespace) {
        text += "no (not allowed here): the openers and the filter refuse writing, but every file the user "
                "can read is readable; the environment is still the short list the host gives\n";
    } else {
        if (what.ownRoot) {
            text += what.readOnlyTree ? "yes, a root of its own, every folder read-only: "
                                      : "yes, a root of its own (its mounts below the first writable): ";
            text += "the system's libraries and settings, the world's folder and the files it names; ";
            text += sanitized ? "/proc kept for the sanitizer, " : "";
            text += "no home, no /etc/shadow, no /proc\n";
        } else {
            text += what.readOnlyTree ? "yes, every folder read-only" : "yes, but the folders not read-only";
            const char* folders = sanitized ? "/sys and /dev/shm" : "/proc, /sys and /dev/shm";
            text += std::string(", ") + folders + (what.systemFoldersHidden ? " hidden" : " not hidden");
            text += ", every file the user can read readable";
            if (!what.viewProblem.empty()) text += " (no root of its own: " + what.viewProblem + ")";
            text += "\n";
        }
    }
    text += what.filter ? "system call filter: " + std::to_string(what.allowed) +
                              " kinds of call allowed, the rest refused; network, programs and writing end the process; "
                              "shared memory only the host's (a shared anonymous mapping is refused)\n"
            : what.underValgrind ? std::string("system call filter: none under valgrind, which can't run one\n")
                                 : std::string("system call filter: none\n");
    return text;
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
