#include "platform/worldprocess/View.h"
#include "platform/worldprocess/Threads.h"

#include <fcntl.h>
#include <poll.h>
#include <seccomp.h>
#include <signal.h>
#include <linux/mount.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <set>

namespace worldprocess {

namespace {

constexpr std::size_t maxNamed = 1024;
constexpr std::size_t maxScanned = 256;
constexpr std::size_t maxScanBytes = std::size_t{64} << 20;
constexpr std::size_t maxNameBytes = 4096;

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// Whether path is folder or lies inside it (both lexically normal and absolute).
bool within(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path == folder || (startsWith(path, folder) && path[folder.size()] == '/');
}

std::string normal(const std::string& path) {
    std::string made = std::filesystem::path(path).lexically_normal().string();
    while (made.size() > 1 && made.back() == '/') made.pop_back();
    return made;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The first bytes of what the engine reads: a world (plain or gzip'd) or a texture (PNG,
// JPEG). Other files a world names are not put in its view.
bool readableKind(const char* head, std::size_t size) {
    const std::string_view bytes(head, size);
    return startsWith(bytes, "#VRML") || startsWith(bytes, "\x1f\x8b") || startsWith(bytes, "\x89PNG") ||
           startsWith(bytes, "\xff\xd8\xff");
}

bool regularFile(const std::string& path, std::uint64_t limit) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_size) <= limit;
}

// Up to `limit` bytes of a regular file, gzip inflated (to the same bound).
std::string readStart(const std::string& path, std::size_t limit) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return bytes;
    char chunk[1 << 16];
    for (ssize_t got; bytes.size() < limit && (got = read(fd, chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, static_cast<std::size_t>(got));
    close(fd);
    if (bytes.size() > limit) bytes.resize(limit);
    if (!startsWith(bytes, "\x1f\x8b")) return bytes;
    std::string text;
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return text;
    z.next_in = reinterpret_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    int rc = Z_OK;
    while (rc == Z_OK && text.size() < limit) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        text.append(chunk, sizeof chunk - z.avail_out);
    }
    inflateEnd(&z);
    return text;
}

// The helper's filter: reading files, memory, its answer on `out`, its end. Anything
// else ends it.
bool filterHelper(int out) {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!filter) return false;
    constexpr scmp_datum_t writes = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
    int rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(openat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, writes, 0));
    rc |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(open), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, writes, 0));
    rc |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(write), 1,
                           SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(out)));
    for (int call : {SCMP_SYS(read), SCMP_SYS(close), SCMP_SYS(getcwd), SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(stat),
                     SCMP_SYS(lstat), SCMP_SYS(statx), SCMP_SYS(lseek), SCMP_SYS(brk), SCMP_SYS(mmap),
                     SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise), SCMP_SYS(futex),
                     SCMP_SYS(rt_sigreturn), SCMP_SYS(exit), SCMP_SYS(exit_group)})
        rc |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
    if (rc == 0) rc = seccomp_load(filter);
    seccomp_release(filter);
    return rc == 0;
}

// The scan itself, in the helper: the world, then each world it names, breadth first.
std::string scan(const std::string& world, std::uint64_t fileBytes) {
    const std::string home = folderOf(world);
    char here[4096];
    const std::string cwd = getcwd(here, sizeof here) ? here : "/";
    std::set<std::string> found{world};
    std::deque<std::string> queue{world};
    std::string answer;
    for (std::size_t scanned = 0; !queue.empty() && scanned < maxScanned; ++scanned) {
        const std::string file = queue.front();
        queue.pop_front();
        const std::string text = readStart(file, maxScanBytes);
        if (!startsWith(text, "#VRML")) continue;
        for (const std::string& name : quotedNames(text)) {
            // As the engine looks for them: beside the file that names them, beside the
            // world, in the working folder.
            std::vector<std::string> candidates;
            if (name[0] == '/') candidates.push_back(normal(name));
            else
                for (const std::string& base : {folderOf(file), home, cwd}) candidates.push_back(normal(base + "/" + name));
            for (const std::string& candidate : candidates) {
                if (found.size() >= maxNamed) break;
                if (!regularFile(candidate, fileBytes) || !found.insert(candidate).second) continue;
                answer += candidate;
                answer += '\0';
                queue.push_back(candidate);
            }
        }
    }
    return answer;
}

// The names the helper gave, checked: absolute, regular, within the file limit, of a
// kind the engine reads (by their first bytes, read here: no more of them).
std::vector<std::string> checked(const std::string& answer, std::uint64_t fileBytes) {
    std::vector<std::string> files;
    std::size_t start = 0;
    for (std::size_t end; (end = answer.find('\0', start)) != std::string::npos && files.size() < maxNamed;
         start = end + 1) {
        const std::string name = answer.substr(start, end - start);
        if (name.empty() || name[0] != '/' || name.size() > maxNameBytes || normal(name) != name) continue;
        if (!regularFile(name, fileBytes)) continue;
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        char head[8];
        const ssize_t got = read(fd, head, sizeof head);
        close(fd);
        if (got > 0 && readableKind(head, static_cast<std::size_t>(got))) files.push_back(name);
    }
    return files;
}

}  // namespace

std::vector<std::string> quotedNames(std::string_view text) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '#') {  // a comment, to the end of its line
            at = text.find('\n', at);
            if (at == std::string_view::npos) break;
            continue;
        }
        if (text[at] != '"') continue;
        std::string name;
        bool whole = false;
        for (++at; at < text.size(); ++at) {
            if (text[at] == '\\' && at + 1 < text.size()) {
                name += text[++at];
            } else if (text[at] == '"') {
                whole = true;
                break;
            } else {
                name += text[at];
            }
        }
        if (!whole) break;
        if (startsWith(name, "file://")) name.erase(0, 7);
        else if (startsWith(name, "file:")) name.erase(0, 5);
        if (const std::size_t fragment = name.find('#'); fragment != std::string::npos) name.resize(fragment);
        if (name.empty() || name.size() > maxNameBytes || name.find("://") != std::string::npos ||
            startsWith(name, "urn:") || name.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos)
            continue;
        names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> namedFiles(const std::string& world, std::uint64_t fileBytes) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return {};
    // Forked while the renderer's threads wait, so that none holds a lock of the
    // allocator (a sanitizer's is not taken across a fork) that the helper would need.
    rendererThreadsWaiting();
    const pid_t helper = fork();
    if (helper < 0) {
        close(ends[0]);
        close(ends[1]);
        return {};
    }
    if (helper == 0) {
        const int out = ends[1];
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Nothing of the world process's but the answer's pipe: not the ring, not the
        // replies' socket.
        if (out > 0) close_range(0, static_cast<unsigned>(out - 1), 0);
        close_range(static_cast<unsigned>(out + 1), ~0u, 0);
        if (!filterHelper(out)) _exit(1);
        const std::string answer = scan(world, fileBytes);
        for (std::size_t done = 0; done < answer.size();) {
            const ssize_t put = write(out, answer.data() + done, answer.size() - done);
            if (put <= 0) _exit(1);
            done += static_cast<std::size_t>(put);
        }
        _exit(0);
    }
    close(ends[1]);
    // Bounded in time and size: a helper that hangs or floods is ended, and the view then
    // holds the world's folder alone.
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{ends[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[1 << 14];
        const ssize_t got = read(ends[0], chunk, sizeof chunk);
        if (got <= 0) break;
        answer.append(chunk, static_cast<std::size_t>(got));
        if (answer.size() > maxNamed * (maxNameBytes + 1)) break;
    }
    close(ends[0]);
    kill(helper, SIGKILL);
    int status = 0;
    while (waitpid(helper, &status, 0) < 0 && errno == EINTR) {
    }
    return checked(answer, fileBytes);
}

const std::vector<std::string>& systemPaths() {
    // The libraries (loaded at the start, and the few the engine loads later), the
    // loader's cache, font settings, the renderer's settings, the time zone, and the
    // devices a world may name (refused by name: the view is mounted nodev).
    static const std::vector<std::string> paths = {
        "/usr", "/lib", "/lib32", "/lib64", "/libx32", "/bin", "/sbin",
        "/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/fonts", "/etc/alternatives",
        "/etc/drirc", "/etc/localtime",
        "/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom"};
    return paths;
}

namespace {

// Folders a world's folder may not bring in whole (it would bring all or the secrets
// of the system): there the world file alone is bound.
bool tooWide(const std::string& folder) {
    return folder == "/" || folder == "/etc" || within(folder, "/proc") || within(folder, "/sys") ||
           within(folder, "/dev");
}

bool makeParents(const std::string& path) {
    std::error_code ignored;
    std::filesystem::create_directories(folderOf(path), ignored);
    return std::filesystem::is_directory(folderOf(path));
}

// A mount point for source at target: a folder for a folder, an empty file otherwise, a
// link for a link (the libraries' /lib is one on most systems).
bool makeMountPoint(const std::string& source, const std::string& target, bool* isLink) {
    struct stat info {};
    if (lstat(source.c_str(), &info) != 0 || !makeParents(target)) return false;
    *isLink = S_ISLNK(info.st_mode);
    if (*isLink) {
        char to[4096];
        const ssize_t got = readlink(source.c_str(), to, sizeof to - 1);
        if (got <= 0) return false;
        to[got] = '\0';
        return symlink(to, target.c_str()) == 0 || errno == EEXIST;
    }
    if (S_ISDIR(info.st_mode)) return mkdir(target.c_str(), 0755) == 0 || errno == EEXIST;
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// source at target, with every mount below it, read-only, nosuid and nodev. The new
// mount calls do it for the whole tree at once; before Linux 5.12, the top mount only.
bool bindReadOnly(const std::string& source, const std::string& target, bool* wholeTree) {
    const int tree = static_cast<int>(syscall(SYS_open_tree, AT_FDCWD, source.c_str(),
                                              OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE));
    if (tree >= 0) {
        mount_attr readOnly{};
        readOnly.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV;
        const bool set =
            syscall(SYS_mount_setattr, tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &readOnly, sizeof readOnly) == 0;
        const bool moved = set && syscall(SYS_move_mount, tree, "", AT_FDCWD, target.c_str(), MOVE_MOUNT_F_EMPTY_PATH) == 0;
        close(tree);
        if (moved) return true;
    }
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
    // A remount keeps the flags the mount had and can't lose (noexec, the atime ones).
    struct statvfs had {};
    unsigned long flags = MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV;
    if (statvfs(target.c_str(), &had) == 0) {
        if (had.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
        if (had.f_flag & ST_NOATIME) flags |= MS_NOATIME;
        if (had.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
        if (had.f_flag & ST_RELATIME) flags |= MS_RELATIME;
    }
    if (mount(nullptr, target.c_str(), nullptr, flags, nullptr) != 0) return false;
    *wholeTree = false;
    return true;
}

}  // namespace

bool enterView(const std::string& world, const std::vector<std::string>& named, bool keepProc, ViewParts* parts,
               std::string* why) {
    // Built on a tmpfs mounted where no source lies (/sys is never one), then made the
    // root; the old root is let go.
    const std::string stage = "/sys";
    if (mount("none", stage.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=1m") != 0) {
        *why = std::string("can't make a root of its own: ") + std::strerror(errno);
        return false;
    }
    auto fail = [&](const std::string& what) {
        *why = what + ": " + std::strerror(errno);
        umount2(stage.c_str(), MNT_DETACH);
        return false;
    };

    struct Bind {
        std::string source;
        bool required;
    };
    std::vector<Bind> binds;
    for (const std::string& path : systemPaths()) binds.push_back({path, path == "/usr"});
    if (keepProc) binds.push_back({"/proc", true});
    const std::string folder = world.empty() ? std::string() : folderOf(world);
    auto system = [&](const std::string& path) {
        for (const std::string& shown : systemPaths())
            if (within(path, shown)) return true;
        return false;
    };
    auto covered = [&](const std::string& path) {
        return system(path) || (!folder.empty() && !tooWide(folder) && within(path, folder));
    };
    if (!folder.empty()) {
        if (tooWide(folder)) binds.push_back({world, true});
        else if (!system(folder)) binds.push_back({folder, true});
    }
    int extra = 0;
    for (const std::string& file : named)
        if (!covered(file) && file != world) binds.push_back({file, false}), ++extra;

    // The working folder, so that relative paths mean what they meant: a folder in the
    // view (what it holds is there only as far as it is bound).
    char here[4096];
    const std::string cwd = getcwd(here, sizeof here) ? here : "/";
    {
        std::error_code ignored;
        std::filesystem::create_directories(stage + cwd, ignored);
        std::filesystem::create_directories(stage + "/tmp", ignored);
    }
    bool wholeTree = true;
    for (const Bind& bind : binds) {
        struct stat info {};
        if (lstat(bind.source.c_str(), &info) != 0) {
            if (bind.required) return fail("can't see " + bind.source);
            continue;
        }
        bool isLink = false;
        const std::string target = stage + bind.source;
        if (!makeMountPoint(bind.source, target, &isLink)) {
            if (bind.required) return fail("can't make room for " + bind.source);
            continue;
        }
        if (!isLink && !bindReadOnly(bind.source, target, &wholeTree) && bind.required)
            return fail("can't show " + bind.source);
    }

    // The view is moved onto / and becomes the root of every thread (they share it); the
    // old root lies beneath it, out of reach (no capability to leave a root is kept, no
    // descriptor of a folder is open). Moved, not pivoted: letting the old root go would
    // wait for the kernel's grace period, up to tens of milliseconds a pick.
    if (chdir(stage.c_str()) != 0) return fail("can't enter its root");
    if (mount(".", "/", nullptr, MS_MOVE, nullptr) != 0 || chroot(".") != 0) {
        const int refused = errno;
        if (chdir(cwd.c_str()) != 0 && chdir("/") != 0) {
        }
        errno = refused;
        return fail("can't make its root the root");
    }
    if (chdir("/") != 0) return false;
    mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr);
    if (chdir(cwd.c_str()) != 0 && chdir("/") != 0) return false;
    parts->made = true;
    parts->treeReadOnly = wholeTree;
    parts->named = extra;
    return true;
}

}  // namespace worldprocess
