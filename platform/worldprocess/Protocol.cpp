/*
 * Frames and decodes the child's replies, and sleeps or wakes on shared words. parseReply must
 * first fill a Reply; each payload reader then walks it with a fresh Reader, so no state is kept
 * between calls.
 */
#include "platform/worldprocess/Protocol.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace worldprocess {

long parseReply(const char* data, std::size_t size, Reply* reply) {
    Reader header(data, size);
    std::uint32_t bytes = 0, status = 0;
    if (!header.get(&bytes)) return 0;
    if (bytes < 4 || bytes > maxReplyBytes) return -1;
    // The count excludes its own four bytes, and the successful get proves size is at least 4, so
    // the subtraction can't wrap.
    if (size - 4 < bytes) return 0;
    header.get(&status);
    if (status > static_cast<std::uint32_t>(Status::invalid)) return -1;
    reply->status = static_cast<Status>(status);
    // With bytes = 12, the payload is 8 bytes from offset 8, and 16 are used.
    reply->payload.assign(data + 8, bytes - 4);
    return static_cast<long>(bytes) + 4;
}

bool replyText(const Reply& reply, std::string* text) {
    Reader in(reply.payload.data(), reply.payload.size());
    return in.text(text) && in.left() == 0;
}

bool replyHandle(const Reply& reply, std::uint32_t* handle) {
    Reader in(reply.payload.data(), reply.payload.size());
    return in.get(handle) && in.left() == 0;
}

bool replyEventIn(const Reply& reply, EventInAnswer* answer) {
    Reader in(reply.payload.data(), reply.payload.size());
    std::uint32_t form = 0;
    // On failure, handle and type may already be overwritten.
    if (!(in.get(&answer->handle) && in.get(&answer->type) && in.get(&form) && in.left() == 0))
        return false;
    if (form > static_cast<std::uint32_t>(Form::boolean)) return false;
    answer->form = static_cast<Form>(form);
    return true;
}

bool replyRotation(const Reply& reply, float value[4]) {
    Reader in(reply.payload.data(), reply.payload.size());
    return in.get(&value[0]) && in.get(&value[1]) && in.get(&value[2]) && in.get(&value[3]) &&
           in.left() == 0;
}

void futexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, int timeoutMs) {
    // 1500 ms becomes 1 s and 500000000 ns.
    timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
    // Sleeps only while the word still equals expected; the result is dropped, so callers must
    // recheck the word. A negative timeout waits without limit.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, expected,
            timeoutMs >= 0 ? &timeout : nullptr, nullptr, 0);
}

void futexWake(std::atomic<std::uint32_t>* word) {
    // Wakes at most one waiter.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

}  // namespace worldprocess
