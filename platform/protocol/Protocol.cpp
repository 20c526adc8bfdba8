/*
 * Does the byte work between the two processes: cuts replies out of a received stream, sleeps and
 * wakes on a shared word, and passes start requests with descriptors over a socket.
 * sendReadyRequest lays the fields out with Writer and leaves the sending to sendWithDescriptors;
 * receiveReadyRequest must read them back in that same order. Nothing is kept between calls, so
 * holding on to a partial reply is the caller's job.
 */
#include "platform/protocol/Protocol.h"

#include <linux/futex.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace worldprocess {

long parseReply(const char* data, std::size_t size, Reply* reply) {
    Reader header(data, size);
    std::uint32_t bytes = 0, status = 0;
    if (!header.get(&bytes)) return 0;
    if (bytes < 4 || bytes > maxReplyBytes) return -1;
    // bytes counts the status and the payload but not itself: a payload of 5 gives bytes 9, and 13
    // are needed and returned. The subtraction can't wrap, since the first get proved size is at
    // least 4.
    if (size - 4 < bytes) return 0;
    header.get(&status);
    if (status > static_cast<std::uint32_t>(Status::invalid)) return -1;
    reply->status = static_cast<Status>(status);
    reply->payload.assign(data + 8, bytes - 4);
    return static_cast<long>(bytes) + 4;
}

// Returns at once if word no longer holds expected. The result is dropped, so a caller can't tell
// a wake from a timeout or a signal and has to look at the word again. A negative timeoutMs waits
// without limit; 1500 becomes 1 s and 500000000 ns.
void futexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, int timeoutMs) {
    timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, expected,
            timeoutMs >= 0 ? &timeout : nullptr, nullptr, 0);
}

void futexWake(std::atomic<std::uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

bool sendReadyRequest(int socket, const ReadyRequest& request, const int fds[readyFds]) {
    std::string bytes;
    Writer out(&bytes);
    out.put(request.memoryBytes).put(request.fileBytes).text(request.folder);
    out.put(static_cast<std::uint32_t>(request.environment.size()));
    for (const std::string& variable : request.environment) out.text(variable);
    // The receiver's buffer is exactly this long, so a longer request would arrive cut off.
    if (bytes.size() > maxReadyRequestBytes) return false;
    return sendWithDescriptors(socket, bytes.data(), bytes.size(), fds, readyFds);
}

bool sendWithDescriptors(int socket, const void* bytes, std::size_t size, const int* fds, std::size_t count) {
    // Keeps the descriptors within control, which has room for readyFds of them.
    if (count == 0 || count > static_cast<std::size_t>(readyFds)) return false;
    iovec part{const_cast<void*>(bytes), size};
    alignas(cmsghdr) char control[CMSG_SPACE(readyFds * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(count * sizeof(int));
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE includes; the receiver compares
    // this length exactly.
    header->cmsg_len = CMSG_LEN(count * sizeof(int));
    std::memcpy(CMSG_DATA(header), fds, count * sizeof(int));
    ssize_t sent;
    // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE that could end the
    // process.
    while ((sent = sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent == static_cast<ssize_t>(size);
}

bool receiveReadyRequest(int socket, ReadyRequest* request, int fds[readyFds]) {
    std::string bytes(maxReadyRequestBytes, '\0');
    iovec part{bytes.data(), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(readyFds * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    while ((got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (got <= 0) return false;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    const bool handed = header && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
                        header->cmsg_len == CMSG_LEN(readyFds * sizeof(int));
    // Copied out before the bytes are parsed, so that a bad request can still have its descriptors
    // closed below.
    if (handed) std::memcpy(fds, CMSG_DATA(header), readyFds * sizeof(int));
    Reader in(bytes.data(), static_cast<std::size_t>(got));
    std::uint32_t count = 0;
    bool whole = handed && !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) && in.get(&request->memoryBytes) &&
                 in.get(&request->fileBytes) && in.text(&request->folder, 4096) && in.get(&count);
    // A huge count can't keep this running: each text takes at least its 4-byte length, so the
    // loop stops when the bytes run out. Variables are appended, so request should come in empty.
    for (std::uint32_t i = 0; whole && i < count; ++i) {
        std::string variable;
        whole = in.text(&variable, maxReadyRequestBytes);
        request->environment.push_back(std::move(variable));
    }
    if (!whole && handed)
        for (int i = 0; i < readyFds; ++i) close(fds[i]);
    return whole;
}

}  // namespace worldprocess
