#include "platform/protocol/Protocol.h"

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
    if (size - 4 < bytes) return 0;
    header.get(&status);
    if (status > static_cast<std::uint32_t>(Status::invalid)) return -1;
    reply->status = static_cast<Status>(status);
    reply->payload.assign(data + 8, bytes - 4);
    return static_cast<long>(bytes) + 4;
}

void futexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, int timeoutMs) {
    timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, expected,
            timeoutMs >= 0 ? &timeout : nullptr, nullptr, 0);
}

void futexWake(std::atomic<std::uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

}  // namespace worldprocess
