// Arbitrary bytes as what a world process writes back to its viewer: the viewer reads
// replies out of them as they come, and takes each apart as every request's answer is
// taken apart. A world process whose engine a world has taken over may write anything;
// nothing it writes may read past what it wrote, or be taken for more than it is.
#include "platform/protocol/Messages.h"
#include "platform/protocol/SceneJoints.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_protocol: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace worldprocess;
    // The bytes arrive in pieces, as reads of a pipe give them: the first byte says how
    // long the first piece is.
    const std::size_t first = size ? data[0] : 0;
    std::string received;
    std::size_t fed = size ? 1 : 0;
    bool firstPiece = true;
    while (true) {
        const std::size_t take = std::min(firstPiece ? first : std::size_t{4096}, size - fed);
        firstPiece = false;
        received.append(reinterpret_cast<const char*>(data) + fed, take);
        fed += take;
        Reply reply;
        long used = parseReply(received.data(), received.size(), &reply);
        if (used < 0) return 0;  // the viewer ends such a process
        if (used == 0) {
            if (fed == size) return 0;
            continue;
        }
        if (static_cast<std::size_t>(used) > received.size()) fail("a reply longer than the bytes");
        if (reply.payload.size() + 8 != static_cast<std::size_t>(used)) fail("a payload of the wrong size");
        if (reply.payload.size() > maxReplyBytes) fail("a payload over the limit");
        received.erase(0, static_cast<std::size_t>(used));
        message::Text text;
        if (readAnswer(reply, &text) && text.text.size() + 4 != reply.payload.size())
            fail("a text that is not the whole payload");
        message::Handle handle;
        if (readAnswer(reply, &handle) && reply.payload.size() != 4) fail("a handle of the wrong size");
        message::EventIn answer;
        if (readAnswer(reply, &answer) &&
            (reply.payload.size() != 12 || static_cast<std::uint32_t>(answer.form) > 2))
            fail("an event-in answer that is not one");
        message::RotationValue value;
        if (readAnswer(reply, &value) && reply.payload.size() != 16) fail("a rotation of the wrong size");
        // A `joints` answer: what is read is exactly what was written, and a tree.
        SceneJoints joints;
        for (const std::string* bytes : {&reply.payload, &text.text})
            if (decodeSceneJoints(*bytes, &joints)) {
                if (encodeSceneJoints(joints) != *bytes) fail("joints that read otherwise than written");
                for (std::size_t i = 0; i < joints.joints.size(); ++i)
                    if (joints.joints[i].parent >= static_cast<int>(i)) fail("a joint's parent after it");
                for (int index : joints.humanoidOrder)
                    if (index < 0 || static_cast<std::size_t>(index) >= joints.joints.size())
                        fail("a Humanoid entry that names no joint");
            }
    }
}
