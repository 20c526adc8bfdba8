/*
 * Decides whether a file may be written at a path and opens the folder it goes into. beneath opens
 * the allowed folders once; write and start then hand each path to place, which matches it by
 * spelling and opens its parent beneath the matching descriptor. They get back an open folder and
 * a bare file name, so the write no longer goes by the path's spelling. A scope without folders
 * skips all this and passes the path on unchecked. Copies of a scope share the open folders, which
 * close with the last copy.
 */
#include "host/core/WriteScope.h"

#include "host/core/Host.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

// The descriptor goes on meaning the same folder if that is renamed during the run; the spellings
// serve only to match paths against it.
struct WriteScope::Folder {
    std::string given;                 // as the run named it
    std::vector<fs::path> spellings;   // absolute as given, and with its links resolved
    int fd = -1;
    ~Folder() {
        if (fd >= 0) close(fd);
    }
};

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The path of what lies beneath root, or empty when path is not beneath it (both
// absolute and lexically normal).
fs::path beneathOf(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
        if (r->empty()) continue;  // root's trailing separator ("." made absolute ends in one): no element of path
        // Whole elements are compared, so /w/takes/a.wrl is not beneath /w/take, while
        // /w/take/out/a.wrl gives out/a.wrl. A path equal to root gives an empty rest, the same
        // answer as no match.
        if (p == path.end() || *p != *r) return {};
        ++p;
    }
    fs::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    return rest;
}

// Opens relative (no "..", lexically normal) as a folder beneath the folder open as root;
// -1 with errno (EXDEV: it would lead out) when it can't.
int openBeneath(int root, const fs::path& relative) {
    // A duplicate, so that the caller can close the answer without closing root.
    if (relative.empty()) return fcntl(root, F_DUPFD_CLOEXEC, 0);
    open_how how{};
    how.flags = folderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    // No openat2 here (an old kernel, a filter that forbids it): a component at a time,
    // following no link at all.
    int at = fcntl(root, F_DUPFD_CLOEXEC, 0);
    for (const fs::path& part : relative) {
        if (at < 0) return -1;
        if (part == "..") {
            close(at);
            errno = EXDEV;
            return -1;
        }
        const int next = openat(at, part.c_str(), folderFlags | O_NOFOLLOW);
        // Kept before close, which may change errno.
        const int error = errno;
        close(at);
        if (next < 0) {
            errno = error == ELOOP ? EXDEV : error;
            return -1;
        }
        at = next;
    }
    return at;
}

std::string quoted(const std::vector<std::string>& folders) {
    std::string list;
    for (const std::string& f : folders) list += (list.empty() ? "'" : ", '") + f + "'";
    return list;
}

}  // namespace

WriteScope WriteScope::beneath(const std::vector<std::string>& folders) {
    // An empty list leaves folders_ empty, which anywhere() reads as no limit: a caller that wants
    // one names at least one folder.
    WriteScope scope;
    for (const std::string& given : folders) {
        auto folder = std::make_shared<Folder>();
        folder->given = given.empty() ? "." : given;
        folder->fd = open(folder->given.c_str(), folderFlags);
        if (folder->fd < 0)
            throw SessionError("can't write in the folder '" + folder->given + "': " + std::strerror(errno));
        folder->spellings.push_back(fs::absolute(folder->given).lexically_normal());
        // A path may be spelled with the folder's links already resolved; without this second
        // spelling it would count as outside.
        if (char* real = realpath(folder->given.c_str(), nullptr)) {
            folder->spellings.emplace_back(real);
            std::free(real);
        }
        scope.folders_.push_back(std::move(folder));
    }
    return scope;
}

std::vector<std::string> WriteScope::folders() const {
    std::vector<std::string> given;
    for (const auto& folder : folders_) given.push_back(folder->given);
    return given;
}

int WriteScope::place(const std::string& path, std::string* name, std::string* why) const {
    if (path.empty()) {
        *why = "no file name given";
        return -1;
    }
    const fs::path whole = fs::absolute(path).lexically_normal();
    for (const auto& folder : folders_)
        for (const fs::path& spelling : folder->spellings) {
            const fs::path rest = beneathOf(whole, spelling);
            // The folder itself, or a path ending in a separator, names no file.
            if (rest.empty() || rest.filename().empty()) continue;
            const int at = openBeneath(folder->fd, rest.parent_path());
            // The first spelling that matches decides: a parent that can't be opened ends the
            // search, even if a later folder would match too.
            if (at < 0) {
                const int error = errno;
                *why = error == EXDEV || error == ELOOP
                           ? "its folder leads out of '" + folder->given + "' through a link"
                           : "its folder '" + rest.parent_path().string() + "' in '" + folder->given +
                                 "' can't be opened: " + std::strerror(error);
                return -1;
            }
            *name = rest.filename().string();
            return at;
        }
    *why = "it is outside the folders this script may write in (" + quoted(folders()) +
           "); name one with --out DIR, or allow any with --allow-writes-anywhere";
    return -1;
}

std::string WriteScope::start(wholefile::Pending& file, const std::string& path) const {
    if (anywhere()) return file.start(path, wholefile::named);  // as the user asked
    std::string name, why;
    const int at = place(path, &name, &why);
    if (at < 0) return why;
    std::string problem = file.startAt(at, name, path);
    close(at);
    return problem;
}

std::string WriteScope::write(const std::string& path, const wholefile::Fill& fill) const {
    if (anywhere()) return wholefile::write(path, fill, wholefile::named);
    std::string name, why;
    const int at = place(path, &name, &why);
    if (at < 0) return why;
    std::string problem = wholefile::writeAt(at, name, path, fill);
    close(at);
    return problem;
}

std::string WriteScope::write(const std::string& path, std::string_view bytes) const {
    // The view is not copied: its bytes must stay as they are until write returns.
    return write(path, [bytes](int fd) { return wholefile::writeAll(fd, bytes.data(), bytes.size()); });
}
