/*
 * Replaces files by way of a temporary: outputTarget or startAt vets what is at the target, create
 * opens a randomly named file in the same folder, the caller's bytes go into it, and finish
 * renames it over the target. write, writeAt and writeUnsynced run that sequence on a local
 * Pending, so returning early with a problem removes the temporary through its destructor. Reading
 * checks the opened descriptor in openBounded, and read then counts the bytes again as they
 * arrive.
 */
#include "platform/files/WholeFile.h"

#include "platform/host/JSaveSeam.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

// Takes the place of ::write in writeAll while it is set; null means the system call. Nothing
// locks it, so set it while no other thread is writing.
jsaveseam::Writer seamWriter = nullptr;

std::string because(const std::string& step, int error) { return step + ": " + std::strerror(error); }

// Works on the text alone: "out/a.txt" gives "out", "/a.txt" gives "/" and a bare "a.txt" gives
// ".".
std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The mode a new file gets from the process's umask.
mode_t freshMode() {
    const mode_t mask = umask(0);
    umask(mask);
    // A umask of 022 gives 0644 here. create() applies the result with fchmod, which the umask
    // does not affect.
    return 0666 & ~mask;
}

const char* const linkRefused =
    "it is a link (name the file it leads to, or the link itself on the command line or in a dialog)";

std::string readOnlyRefused(mode_t mode) {
    char octal[8];
    // The mask leaves at most four octal digits, so the buffer is large enough: a st_mode of
    // 0100444 prints as 0444.
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
    return std::string("it is read-only (mode ") + octal + "): its owner made it so; make it writable to replace it";
}

std::string tooLarge(std::size_t limit) {
    return "cannot read the file: it is larger than " + std::to_string(limit) + " bytes";
}

}  // namespace

void jsaveseam::setWriter(Writer writer) { seamWriter = writer; }

namespace wholefile {

const char* kindOf(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a directory";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
    default: return "not a file";
    }
}

std::string writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        // A write may take only part of what is left, so each turn resumes at done.
        const ssize_t n = seamWriter ? seamWriter(fd, bytes + done, size - done)
                                     : ::write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return because("writing failed", errno);
        }
        // Zero bytes taken sets no errno and would keep the loop turning forever, so it is
        // reported as an I/O error.
        if (n == 0) return because("writing failed", EIO);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::string write(const std::string& path, std::string_view bytes, Asked asked) {
    // The lambda only borrows the caller's bytes, which is enough because the fill runs before
    // write returns.
    return write(path, [bytes](int fd) { return writeAll(fd, bytes.data(), bytes.size()); }, asked);
}

std::string writeUnsynced(const std::string& path, std::string_view bytes) {
    Pending file;
    if (std::string problem = file.start(path); !problem.empty()) return problem;
    if (std::string problem = writeAll(file.fd(), bytes.data(), bytes.size()); !problem.empty()) return problem;
    return file.finish(false);
}

// Follows links, and answers false when the path is missing or can't be looked at. It tests the
// owner's write bit, not whether this process could write: 0464 counts as read-only whoever runs
// it.
bool readOnly(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

// The two outputs are set only on success; a refusal leaves them as the caller had them.
std::string outputTarget(const std::string& path, std::string* targetOut, unsigned* modeOut, Asked asked) {
    if (path.empty()) return "no file name given";
    // What exists at path decides where the bytes go. When nothing is there (or it can't
    // be looked at) the create that follows says why it can't be written.
    std::string target = path;
    mode_t mode = freshMode();
    struct stat st {};
    // lstat sees the link itself; stat would follow it, and the byLink rule would never apply.
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            if (!asked.byLink) return linkRefused;
            // Over the link's target, so the link stays.
            char* real = realpath(path.c_str(), nullptr);
            // This stat refills st from the link's target, so the kind, read-only and mode steps
            // below judge the file that will be replaced.
            if (real == nullptr || stat(real, &st) != 0) {
                const int error = errno;
                std::free(real);
                return because("it is a link that leads to no file", error);
            }
            target = real;
            std::free(real);
        }
        if (!S_ISREG(st.st_mode))
            return std::string("it exists and is not a regular file (") + kindOf(st.st_mode) + ")";
        if (!asked.overReadOnly && (st.st_mode & S_IWUSR) == 0) return readOnlyRefused(st.st_mode);
        // The rename puts a new file in the old one's place, so the old permissions have to be
        // carried over: 0600 stays 0600.
        mode = st.st_mode & 07777;
    }
    *targetOut = target;
    *modeOut = mode;
    return {};
}

std::string Pending::start(const std::string& path, Asked asked) {
    // Drops whatever an earlier start left unfinished, so one Pending can be used again.
    abandon();
    std::string target;
    unsigned mode = 0;
    if (std::string problem = outputTarget(path, &target, &mode, asked); !problem.empty()) return problem;
    const std::string folder = directoryOf(target);
    // create() takes over this descriptor. The temporary and the rename both go through it, so
    // they stay in one folder even if its path is renamed meanwhile.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return because("cannot create a temporary file in '" + folder + "'", errno);
    const std::size_t slash = target.rfind('/');
    return create(dir, folder, slash == std::string::npos ? target : target.substr(slash + 1), mode);
}

std::string Pending::startAt(int dir, const std::string& name, const std::string& shown, Asked asked) {
    abandon();
    // What passes can only be an entry directly in dir, so the later openat and renameat can't
    // lead out of it.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return "'" + shown + "' names no file in its folder";
    struct stat st {};
    mode_t mode = freshMode();
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Refused whatever asked.byLink says, unlike in outputTarget.
        if (S_ISLNK(st.st_mode)) return "it is a link, and a file here is never written through one";
        if (!S_ISREG(st.st_mode))
            return std::string("it exists and is not a regular file (") + kindOf(st.st_mode) + ")";
        if (!asked.overReadOnly && (st.st_mode & S_IWUSR) == 0) return readOnlyRefused(st.st_mode);
        mode = st.st_mode & 07777;
    }
    // abandon() closes dir_, so it needs a duplicate or it would close the caller's descriptor.
    const int own = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return because("cannot hold the folder of '" + shown + "'", errno);
    return create(own, directoryOf(shown), name, mode);
}

std::string Pending::create(int dir, const std::string& folder, const std::string& name, unsigned mode) {
    // Stored before anything can fail, so that abandon() closes the folder on each error path
    // below.
    dir_ = dir;
    folder_ = folder;
    target_ = name;
    // An exclusive create under a name of its own: a link planted beside the target is
    // never followed, and two writers never share a temporary.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    // Only a name already taken earns another try; another error ends the loop at once. Six picks
    // from 62 characters give about 57 billion names.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        std::string candidate = name + ".saving-";
        for (int i = 0; i < 6; ++i) candidate += letters[random() % (sizeof letters - 1)];
        const int fd = openat(dir_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fd_ = fd;
            temporary_ = candidate;
        } else if (errno != EEXIST) {
            // Saved first, because the close and unlink in abandon() may change errno.
            const int error = errno;
            abandon();
            return because("cannot create a temporary file in '" + folder + "'", error);
        }
    }
    if (fd_ < 0) {
        abandon();
        return because("cannot create a temporary file in '" + folder + "'", EEXIST);
    }
    // The file was 0600 until now, closed to other users. The descriptor is already open for
    // writing, so a final mode of 0444 does not stop the fill.
    if (fchmod(fd_, mode) != 0) {
        const int error = errno;
        abandon();
        return because("cannot set the temporary file's mode", error);
    }
    return {};
}

std::string Pending::finish(bool synced) {
    if (fd_ < 0) return "no file is being written";
    const auto fail = [this](const std::string& step, int error) {
        abandon();
        return because(step, error);
    };
    // The flush has to come before the rename, or a crash could leave the target's name on
    // contents that never reached the device.
    if (synced && fsync(fd_) != 0) return fail("cannot flush the file to its device", errno);
    const int fd = fd_;
    // Cleared before the close, so abandon() can't close the same number again after another
    // thread has been given it.
    fd_ = -1;
    if (close(fd) != 0) return fail("closing the temporary file failed", errno);
    if (renameat(dir_, temporary_.c_str(), dir_, target_.c_str()) != 0) return fail("cannot replace the file", errno);
    // The temporary's name is gone after the rename; with it cleared, abandon() below unlinks
    // nothing and just closes the folder.
    temporary_.clear();
    // Make the rename itself durable; the file is in place whatever this answers.
    if (synced) fsync(dir_);
    abandon();
    return {};
}

// Each field is reset as it is released, so a second call does nothing. The unlink comes before
// the folder is closed because the name is relative to it.
void Pending::abandon() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temporary_.empty() && dir_ >= 0) ::unlinkat(dir_, temporary_.c_str(), 0);
    temporary_.clear();
    if (dir_ >= 0) close(dir_);
    dir_ = -1;
}

Pending::~Pending() { abandon(); }

std::string write(const std::string& path, const Fill& fill, Asked asked) {
    Pending file;
    if (std::string problem = file.start(path, asked); !problem.empty()) return problem;
    if (std::string problem = fill(file.fd()); !problem.empty()) return problem;
    return file.finish();
}

std::string writeAt(int dir, const std::string& name, const std::string& shown, const Fill& fill,
                    Asked asked) {
    Pending file;
    if (std::string problem = file.startAt(dir, name, shown, asked); !problem.empty()) return problem;
    if (std::string problem = fill(file.fd()); !problem.empty()) return problem;
    return file.finish();
}

int openBounded(const std::string& path, std::size_t limit, std::string* problem) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer that never comes.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *problem = because("cannot open the file", errno);
        return -1;
    }
    struct stat st {};
    // Asks the open descriptor rather than the path, so the file checked is the one that will be
    // read even if the path is replaced.
    if (fstat(fd, &st) != 0) {
        *problem = because("cannot read the file", errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *problem = std::string("cannot read the file: it is ") + kindOf(st.st_mode) + ", not a regular file";
        close(fd);
        return -1;
    }
    if (static_cast<unsigned long long>(st.st_size) > limit) {
        *problem = tooLarge(limit);
        close(fd);
        return -1;
    }
    // Non-blocking mode was needed only for the open; the caller gets an ordinary blocking
    // descriptor.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// *bytes is assigned only once the whole file is in, so a failure leaves the caller's string as it
// was.
std::string read(const std::string& path, std::size_t limit, std::string* bytes) {
    std::string problem;
    const int fd = openBounded(path, limit, &problem);
    if (fd < 0) return problem;
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            close(fd);
            return because("cannot read the file", error);
        }
        if (n == 0) break;
        // A file that grows while it is read is held to the same limit.
        if (text.size() + static_cast<std::size_t>(n) > limit) {
            close(fd);
            return tooLarge(limit);
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    *bytes = std::move(text);
    return {};
}

}  // namespace wholefile
