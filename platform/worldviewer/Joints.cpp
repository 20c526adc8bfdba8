// A world's joints, read in a world process of its own: started and limited as a pick's,
// so a world given to `describe` can do no more to the host than one picked in a viewer.
#include "platform/protocol/Messages.h"
#include "platform/worldviewer/Link.h"
#include "platform/worldviewer/WorldViewer.h"

#include <algorithm>

namespace worldviewer {

bool readWorldJoints(const std::string& path, worldprocess::SceneJoints* joints, std::string* error) {
    using namespace worldprocess;
    const std::string refused = "The world could not be read: the reader ";
    detail::Link link;
    if (!link.alive()) {
        *error = refused + link.stopCause();
        return false;
    }
    // A reply's text, or what to say without one.
    auto said = [](const Reply& reply, const char* otherwise) {
        message::Text text;
        return readAnswer(reply, &text) ? text.text : std::string(otherwise);
    };
    Reply reply;
    const int readMs = static_cast<int>(std::min(detail::limits().readSeconds * 1000, 2e9));
    if (!link.request(message::Load{time(), path}, &reply, readMs)) {
        *error = refused + link.stopCause();
        return false;
    }
    if (reply.status != Status::ok) {
        *error = said(reply, ("Can't load world '" + path + "'").c_str());
        return false;
    }
    if (!link.request(message::Joints{}, &reply)) {
        *error = "The world's joints could not be read: the reader " + link.stopCause();
        return false;
    }
    message::Text answer;
    if (reply.status != Status::ok) {
        *error = "The world's joints could not be read: " + said(reply, "no answer");
        return false;
    }
    if (!readAnswer(reply, &answer) || !decodeSceneJoints(answer.text, joints)) {
        *error = "The world's joints could not be read: the reader's answer is damaged";
        return false;
    }
    return true;
}

}  // namespace worldviewer
