// marionette-world: one world, read and drawn in a process of its own, so that whatever
// the world does to the engine ends here. Started by a world viewer with the ring, the
// picture memory and the reply pipe (platform/protocol/Protocol.h); it applies what
// the ring brings, in order, until the viewer lets it go.
#include "platform/protocol/Messages.h"
#include "platform/protocol/Protocol.h"
#include "platform/worldprocess/Sandbox.h"
#include "platform/worldprocess/Scene.h"
#include "platform/worldprocess/Threads.h"
#include "platform/worldprocess/Touch.h"
#include "platform/worldprocess/Window.h"

#include <Inventor/SbRotation.h>
#include <Inventor/SbString.h>
#include <Inventor/SbVec3f.h>
#include <Inventor/fields/SoSFBool.h>
#include <Inventor/fields/SoSFRotation.h>
#include <Inventor/nodes/SoNode.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/sensors/SoNodeSensor.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace worldprocess;
namespace scene = worldviewer::detail;

RingHeader* ring = nullptr;
const char* ringData = nullptr;

void onOutOfMemory() {
    if (ring) ring->outOfMemory.store(1);
    _exit(exitOutOfMemory);
}

[[noreturn]] void badMessage(const char* what) {
    std::fprintf(stderr, "marionette-world: %s\n", what);
    _exit(exitBadMessage);
}

void writeAll(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = write(replyFd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) _exit(0);  // the viewer is gone
        done += static_cast<std::size_t>(put);
    }
}

void reply(Status status, const std::string& payload = {}) {
    std::string bytes;
    Writer(&bytes).put(static_cast<std::uint32_t>(payload.size() + 4)).put(
        static_cast<std::uint32_t>(status));
    bytes += payload;
    writeAll(bytes);
}

template <class Answer>
void reply(Status status, const Answer& answer) {
    reply(status, encode(answer));
}

void replyText(Status status, const std::string& text) { reply(status, message::Text{text}); }

worldprocess::SandboxLimits limits;

void enterSandboxOrEnd(const std::string& world) {
    std::string problem;
    if (!worldprocess::enterSandbox(limits, world, &problem)) {
        std::fprintf(stderr, "marionette-world: %s\n", problem.c_str());
        _exit(exitBadStart);
    }
    if (std::getenv("WORLDVIEWER_DEBUG"))
        std::fprintf(stderr, "marionette-world: sandbox:\n%s",
                     worldprocess::describe(worldprocess::sandboxReport()).c_str());
}

// The one world of this process and what the viewer has been handed of it.
class Scene {
public:
    void handle(Kind kind, Reader& in) {
        if (!dispatch(kind, in, *this)) badMessage("unknown message");
    }

    // What the ring brings (dispatch): one-way messages cut short are dropped; requests
    // cut short end the process, since the host never writes them.
    void shortMessage(Kind kind) {
        if (isRequest(kind)) badMessage("short request");
    }
    void on(const message::Pad&) {}
    void on(const message::Time& m) {
        const bool back = world_ && m.seconds < now_;
        now_ = m.seconds;
        if (releaseAfter_ > 0) letGoOfStale();  // before the time runs the behaviours
        if (back)
            scene::setSceneTimeBack(*world_, m.seconds);
        else
            scene::setSceneTime(m.seconds);
    }
    void on(const message::Rotation& m) {
        if (auto* field = rotationField(m.handle)) {
            if (hold_ || holdNow_) hold(m.handle, field);
            applyRotation(field, m.value);
        }
    }
    void on(const message::Hands& m) {
        hold_ = m.hold != 0;
        releaseAfter_ = std::isfinite(m.releaseAfter) && m.releaseAfter > 0 ? m.releaseAfter : 0;
        if (!hold_) letGo([](const Held&) { return true; });
    }
    void on(const message::Release&) {
        holdNow_ = false;
        letGo([](const Held&) { return true; });
    }
    void on(const message::HoldNow&) { holdNow_ = true; }
    void on(const message::Boolean& m) {
        if (SoSFBool* field = booleanField(m.handle)) field->setValue(m.value != 0);
    }
    void on(const message::Extent& m) {
        extentWidth_ = m.width;
        extentHeight_ = m.height;
    }
    void on(const message::Orbit& m) {
        navigate([&](scene::CameraPose* pose) { scene::orbitCamera(pose, m.yaw, m.pitch); });
    }
    void on(const message::Pan& m) {
        navigate([&](scene::CameraPose* pose) { scene::panCamera(pose, m.dx, m.dy); });
    }
    void on(const message::Zoom& m) {
        navigate([&](scene::CameraPose* pose) { scene::zoomCamera(pose, m.factor); });
    }
    void on(const message::Home&) { goHome(); }
    void on(const message::Camera& m) {
        if (!m.place.valid()) return;  // a saved camera is the host's to check; this is the last word
        navigate([&](scene::CameraPose* pose) {
            std::copy_n(m.place.position, 3, pose->position);
            std::copy_n(m.place.orientation, 4, pose->orientation);
            pose->heightAngle = m.place.heightAngle;
            pose->focalDistance = m.place.focalDistance;
        });
    }
    void on(const message::Viewpoint& m) {
        if (!world_) return;
        scene::CameraPose pose;
        if (!scene::viewpointCamera(*world_, m.index, extentWidth_ > 0 ? extentWidth_ : look_.width,
                                    extentHeight_ > 0 ? extentHeight_ : look_.height, &pose))
            return;
        navigate([&](scene::CameraPose* moved) { *moved = pose; });
    }
    void on(const message::Look& m) {
        for (int i = 0; i < 3; ++i) look_.background[i] = m.background[i];
        look_.headlight = m.headlight != 0;
        look_.width = m.width;
        look_.height = m.height;
        window_.changed();
    }
    void on(const message::Ping&) { reply(Status::ok); }
    void on(const message::Joints&) {
        if (!world_) return replyText(Status::error, "no world is loaded");
        std::string joints = encodeSceneJoints(scene::findJoints(*world_));
        if (joints.size() + 16 > maxReplyBytes)
            return replyText(Status::error, "the world's joints take more than a reply holds");
        reply(Status::ok, message::Text{std::move(joints)});
    }

    bool windowShown() const { return window_.shown(); }
    // The live window's turn: what its display said, a frame when one is due. Answers how
    // long the loop may sleep.
    int serviceWindow() {
        // Drags, the wheel and Home in the window move the camera, as the viewer's moves do.
        PointerMoves moves;
        if (window_.takeMoves(&moves)) {
            if (moves.home) goHome();  // the moves after it start from there
            if (moves.turns())
                navigate([&](scene::CameraPose* pose) {
                    scene::orbitCamera(pose, moves.yaw, moves.pitch);
                    scene::panCamera(pose, moves.panX, moves.panY);
                    scene::zoomCamera(pose, moves.zoom);
                });
        }
        return window_.service([this](int width, int height, std::vector<std::uint8_t>* rgba) {
            std::string error;
            return windowPainter_.draw(world_, look_, width, height, rgba, &error, camera());
        });
    }

    // Requests: each writes its reply.
    void on(const message::Load& m) {
        const std::string& path = m.path;
        if (world_) return replyText(Status::error, "Can't load world '" + path + "': a world is loaded");
        now_ = m.time;
        // The sandbox closes on the world named, before a byte of it is read: one world a process.
        if (sandboxedFor_.empty()) {
            char here[4096];
            sandboxedFor_ = !path.empty() && path[0] == '/' ? path
                            : getcwd(here, sizeof here)     ? std::string(here) + "/" + path
                                                            : "/" + path;
            enterSandboxOrEnd(sandboxedFor_);
        } else {
            return replyText(Status::error, "Can't load world '" + path + "': this process was made for another");
        }
        scene::setSceneTime(m.time);
        worldprocess::tryForbiddenCall();
        std::string error;
        world_ = scene::loadWorld(path, &error);
        if (!world_) return replyText(Status::error, error);
        // A first small picture: a world that crashes the engine when drawn is refused
        // with its pick, not found out by the first frame.
        std::vector<std::uint8_t> first;
        if (!painter_.draw(world_, look_, 32, 24, &first, &error, nullptr))
            return replyText(Status::error, "Can't load world '" + path + "': " + error);
        watchWorld();
        // What the read left out is said, not only when debugging: a figure without its
        // shirt's picture loads, but the user should know why it looks plain.
        for (const std::string& warning : world_->warnings)
            std::fprintf(stderr, "warning: '%s' %s\n", path.c_str(), warning.c_str());
        reply(Status::ok);
    }

    // The connection to the display, made by the host, comes on the reply socket.
    static int receiveConnection() {
        char byte = 0;
        iovec part{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (recvmsg(replyFd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) != 1) return -1;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (!header || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
            header->cmsg_len != CMSG_LEN(sizeof(int)))
            return -1;
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
        struct stat info {};
        if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void on(const message::Window& request) {
        int connection = receiveConnection();
        if (window_.shown()) {  // the window keeps the connection it has
            if (connection >= 0) close(connection);
            window_.raise();
            return reply(Status::ok);
        }
        // Kept at one number, the only one but the replies' that the filter lets speak.
        if (connection >= 0 && connection != displayFd) {
            const int moved = dup3(connection, displayFd, O_CLOEXEC);
            close(connection);
            connection = moved;
        }
        if (connection < 0) return replyText(Status::error, "no connection to the display came with the request");
        std::string error;
        if (!window_.open(connection, request, &error)) return replyText(Status::error, error);
        watchWorld();
        reply(Status::ok);
    }

    // While a window shows, any change in the world's scene (a value, the time moving a
    // behaviour) asks for a frame.
    void watchWorld() {
        if (!world_ || !window_.shown() || changes_) return;
        changes_ = std::make_unique<SoNodeSensor>(
            [](void* window, SoSensor*) { static_cast<LiveWindow*>(window)->changed(); }, &window_);
        changes_->setPriority(0);  // at once, not from a queue that only time runs
        changes_->attach(world_->root);
    }

    void on(const message::GetNode& m) {
        SoNode* node = world_ ? world_->find(m.name) : nullptr;
        if (!node) return reply(Status::invalid);
        auto [at, made] = nodeHandles_.emplace(m.name, static_cast<std::uint32_t>(nodes_.size()));
        if (made) nodes_.push_back(node);
        reply(Status::ok, message::Handle{at->second});
    }

    void on(const message::GetEventIn& m) {
        SoField* field = m.node < nodes_.size() ? scene::findEventIn(nodes_[m.node], m.name) : nullptr;
        if (!field) return reply(Status::invalid);
        const Form form = field->isOfType(SoSFRotation::getClassTypeId()) ? Form::rotation
                          : field->isOfType(SoSFBool::getClassTypeId())   ? Form::boolean
                                                                           : Form::plain;
        auto [at, made] = fieldHandles_.emplace(field, static_cast<std::uint32_t>(fields_.size()));
        if (made) fields_.push_back({field, form});
        reply(Status::ok, message::EventIn{at->second, static_cast<std::int32_t>(scene::fieldTypeCode(field)), form});
    }

    void on(const message::SetText& m) {
        SoField* field = fieldOf(m.handle);
        reply(field && field->set(m.text.c_str()) ? Status::ok : Status::invalid);
    }

    void on(const message::GetText& m) {
        SoField* field = fieldOf(m.handle);
        if (!field) return reply(Status::invalid);
        SbString value;
        field->get(value);
        replyText(Status::ok, value.getString());
    }

    void on(const message::FieldText& m) {
        SoNode* found = world_ ? world_->find(m.node) : nullptr;
        SoField* value = found ? found->getField(SbName(m.field.c_str())) : nullptr;
        if (!value) return reply(Status::invalid);
        SbString written;
        value->get(written);
        replyText(Status::ok, written.getString());
    }

    // setAxis, setAngle and setValueFromQuaternion: the value they make from the one
    // the field holds, applied; the viewer traces it.
    void on(const message::Turn& m) {
        const float* a = m.value;
        SoSFRotation* field = rotationField(m.handle);
        if (!field) return reply(Status::invalid);
        SbVec3f axis;
        float angle;
        field->getValue().getValue(axis, angle);
        float v[4] = {axis[0], axis[1], axis[2], angle};
        switch (m.how) {
            case Turn::axis: v[0] = a[0], v[1] = a[1], v[2] = a[2]; break;
            case Turn::angle: v[3] = a[0]; break;
            case Turn::quaternion:
                SbRotation(a[0], a[1], a[2], a[3]).getValue(axis, angle);
                v[0] = axis[0], v[1] = axis[1], v[2] = axis[2], v[3] = angle;
                break;
            default: return reply(Status::invalid);
        }
        applyRotation(field, v);
        reply(Status::ok, message::RotationValue{{v[0], v[1], v[2], v[3]}});
    }

    void on(const message::Draw& m) {
        const int width = m.width, height = m.height;
        const std::uint64_t mapped = m.mapped;
        std::string error;
        if (!scene::Painter::sizeAllowed(width, height, &error)) return replyText(Status::error, error);
        // Drawn straight into the memory that the host reads.
        if (mapped < static_cast<std::uint64_t>(width) * height * 4 || !mapPicture(mapped))
            return replyText(Status::error, "the picture memory is too small");
        auto rowsDone = [](int rows, void*) {
            ring->pictureRows.store(static_cast<std::uint32_t>(rows), std::memory_order_release);
            futexWake(&ring->pictureRows);
        };
        if (!painter_.draw(world_, look_, width, height, picture_, &error, camera(), rowsDone,
                           nullptr))
            return replyText(Status::error, error);
        reply(Status::ok);
    }

    // Taking the figure by the hand: questions about the last picture drawn for the host.
    void on(const message::PickPixel& m) {
        message::PixelPick answer;
        scene::PixelRay ray;
        if (!world_ || !std::isfinite(m.x) || !std::isfinite(m.y) ||
            !scene::rayAt(painter_, m.x, m.y, &ray))
            return reply(Status::invalid);
        painter_.lastCamera(&answer.width, &answer.height);
        for (int i = 0; i < 3; ++i) {
            answer.origin[i] = ray.origin[i];
            answer.direction[i] = ray.direction[i];
        }
        if (m.pick) {
            scene::PixelPick pick;
            if (scene::pickAt(painter_, *world_, m.x, m.y, namedNodes(m.joints), &pick) && pick.hit) {
                answer.hit = 1;
                answer.joint = pick.joint;
                for (int i = 0; i < 3; ++i) answer.point[i] = pick.point[i];
            }
        }
        reply(Status::ok, answer);
    }

    void on(const message::JointPlace& m) {
        scene::JointPlace place;
        if (!world_ || !scene::jointPlace(*world_, world_->find(m.node), m.axis, &place))
            return reply(Status::invalid);
        message::Place answer;
        for (int i = 0; i < 3; ++i) {
            answer.centre[i] = place.centre[i];
            answer.axis[i] = place.axis[i];
        }
        reply(Status::ok, answer);
    }

    void on(const message::JointParents& m) {
        std::string text;
        if (world_)
            for (int parent : scene::jointParents(*world_, namedNodes(m.joints)))
                text += (text.empty() ? "" : " ") + std::to_string(parent);
        replyText(Status::ok, text);
    }

    void on(const message::Viewpoints&) {
        std::string text;
        if (world_)
            for (std::string name : scene::viewpointNames(*world_, message::Viewpoints::maxViewpoints)) {
                if (name.size() > 200) name.resize(200);  // a world's text, bounded so the reply holds them all
                text += name + '\n';
            }
        replyText(Status::ok, text);
    }
    void on(const message::GetCamera&) {
        if (!world_) return reply(Status::invalid);
        message::CameraPlace answer;
        const int width = extentWidth_ > 0 ? extentWidth_ : look_.width;
        const int height = extentHeight_ > 0 ? extentHeight_ : look_.height;
        const scene::CameraPose pose = navigated_ ? pose_ : scene::homeCamera(*world_, width, height);
        std::copy_n(pose.position, 3, answer.position);
        std::copy_n(pose.orientation, 4, answer.orientation);
        answer.heightAngle = pose.heightAngle;
        answer.focalDistance = pose.focalDistance;
        answer.moved = navigated_ ? 1 : 0;
        reply(Status::ok, answer);
    }

    void on(const message::ProjectPoint& m) {
        message::Projected answer;
        answer.shown = world_ && scene::projectPoint(painter_, m.point, &answer.x, &answer.y);
        reply(Status::ok, answer);
    }

private:
    // The nodes DEF'd by names given one a line (nullptr for a name the world lacks).
    std::vector<SoNode*> namedNodes(const std::string& lines) const {
        std::vector<SoNode*> nodes;
        for (std::size_t at = 0; at < lines.size();) {
            std::size_t end = lines.find('\n', at);
            if (end == std::string::npos) end = lines.size();
            nodes.push_back(world_ ? world_->find(lines.substr(at, end - at)) : nullptr);
            at = end + 1;
        }
        return nodes;
    }

    bool mapPicture(std::uint64_t bytes) {
        if (bytes <= pictureBytes_) return true;
        if (picture_) munmap(picture_, pictureBytes_);
        picture_ = nullptr;
        pictureBytes_ = 0;
        void* made = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, pictureFd, 0);
        if (made == MAP_FAILED) return false;
        picture_ = static_cast<std::uint8_t*>(made);
        pictureBytes_ = bytes;
        return true;
    }

    SoField* fieldOf(std::uint32_t handle) const {
        return handle < fields_.size() ? fields_[handle].field : nullptr;
    }
    // A value's field, of the form found when it was bound: no type test a value.
    SoSFRotation* rotationField(std::uint32_t handle) const {
        return handle < fields_.size() && fields_[handle].form == Form::rotation
                   ? static_cast<SoSFRotation*>(fields_[handle].field)
                   : nullptr;
    }
    SoSFBool* booleanField(std::uint32_t handle) const {
        return handle < fields_.size() && fields_[handle].form == Form::boolean
                   ? static_cast<SoSFBool*>(fields_[handle].field)
                   : nullptr;
    }

    static void applyRotation(SoSFRotation* field, const float* v) {
        // A null axis names no rotation: the joint rests rather than taking a
        // quaternion that is not a rotation.
        if (v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f)
            field->setValue(SbRotation::identity());
        else
            field->setValue(SbVec3f(v[0], v[1], v[2]), v[3]);
    }

    // A joint held by a hand: its field takes no value from the routes that lead to it
    // (the world's behaviours) while the hand holds it; the value given by hand stays.
    struct Held {
        std::uint32_t handle;
        SoSFRotation* field;
        double since;  // scene time of the hand's last value
    };
    void hold(std::uint32_t handle, SoSFRotation* field) {
        for (Held& held : held_)
            if (held.handle == handle) {
                held.since = now_;
                return;
            }
        field->enableConnection(FALSE);
        held_.push_back({handle, field, now_});
    }
    template <class Which>
    void letGo(Which which) {
        std::erase_if(held_, [&](const Held& held) {
            if (!which(held)) return false;
            // Let go where the hand left it: the routes move it with their next event,
            // not with one that came while it was held (enabling pulls from the master).
            const SbRotation kept = held.field->getValue();
            held.field->enableConnection(TRUE);
            held.field->setValue(kept);
            return true;
        });
    }
    void letGoOfStale() {
        if (holdNow_) return;
        letGo([this](const Held& held) { return now_ - held.since >= releaseAfter_; });
    }

    void goHome() {
        navigated_ = false;
        window_.changed();
    }

    // The camera that pictures use: nullptr (the world's own) until the user moves it.
    const scene::CameraPose* camera() const { return navigated_ && world_ ? &pose_ : nullptr; }

    template <class Move>
    void navigate(Move move) {
        if (!world_) return;
        if (!navigated_) {
            const int width = extentWidth_ > 0 ? extentWidth_ : look_.width;
            const int height = extentHeight_ > 0 ? extentHeight_ : look_.height;
            pose_ = scene::homeCamera(*world_, width, height);
            navigated_ = true;
        }
        move(&pose_);
        window_.changed();
    }

    bool hold_ = false;
    bool holdNow_ = false;
    double releaseAfter_ = 0;
    double now_ = 0;
    std::vector<Held> held_;
    worldviewer::State look_;
    std::string sandboxedFor_;  // the world whose view the process has
    std::int32_t extentWidth_ = 0;
    std::int32_t extentHeight_ = 0;
    std::shared_ptr<scene::World> world_;
    bool navigated_ = false;
    scene::CameraPose pose_;
    std::vector<SoNode*> nodes_;
    std::unordered_map<std::string, std::uint32_t> nodeHandles_;
    struct Bound {
        SoField* field;
        Form form;
    };
    std::vector<Bound> fields_;
    std::unordered_map<SoField*, std::uint32_t> fieldHandles_;
    scene::Painter painter_;
    std::uint8_t* picture_ = nullptr;
    std::size_t pictureBytes_ = 0;
    LiveWindow window_{&ring->head, &ring->windowSize};  // wakes the loop where it sleeps
    scene::Painter windowPainter_;    // its own, so its size never changes the pictures'
    std::unique_ptr<SoNodeSensor> changes_;
};

// Waits for messages after tail: spins a moment, then gives the live window its turn and
// sleeps until the viewer (or the window) wakes it. Answers head as the viewer left it.
std::uint32_t waitForMessages(std::uint32_t tail, Scene& world) {
    for (int spin = 0;; ++spin) {
        const std::uint32_t head = ring->head.load(std::memory_order_acquire);
        if (head != tail) {
            if (head - tail > ringBytes || (tail & 7) != 0) badMessage("ring out of order");
            return head;
        }
        if (spin < 200) continue;
        const int sleepMs = world.serviceWindow();
        if (ring->head.load(std::memory_order_acquire) != tail) continue;
        ring->childSleeping.store(1, std::memory_order_seq_cst);
        if (ring->head.load(std::memory_order_seq_cst) == tail) futexWait(&ring->head, tail, sleepMs);
        ring->childSleeping.store(0, std::memory_order_relaxed);
        spin = 0;
    }
}

// The message at tail, checked to lie whole before head.
const MessageHeader* messageAt(std::uint32_t tail, std::uint32_t head) {
    auto* header = reinterpret_cast<const MessageHeader*>(ringData + (tail & (ringBytes - 1)));
    const std::uint32_t toEnd = ringBytes - (tail & (ringBytes - 1));
    if (header->bytes < sizeof(MessageHeader) || header->bytes % 8 != 0 ||
        header->bytes > head - tail || header->bytes > toEnd || header->bytes > maxMessageBytes)
        badMessage("bad message size");
    return header;
}

// Tells the viewer how far the ring is applied (its room to write), waking it when it
// waits for room.
void publish(std::uint32_t tail) {
    ring->tail.store(tail, std::memory_order_seq_cst);
    if (ring->hostWaiting.load(std::memory_order_seq_cst)) futexWake(&ring->tail);
}

std::uint64_t numberArgument(int argc, char** argv, const char* name, std::uint64_t fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::strtoull(argv[i + 1], nullptr, 10);
    return fallback;
}

// The world process's own work, once its limits are set: the ring, the engine (started
// already in a ready process's child) and the messages until the host lets it go.
int serve(bool engineStarted) {
    // Its standard output is the viewer's, where a host's trace lines go: a world process
    // (one a world took over too) says nothing there; its messages go to standard error.
    if (const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC); nothing >= 0) {
        dup2(nothing, STDOUT_FILENO);
        close(nothing);
    }

    void* mapped = mmap(nullptr, ringMappingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, ringFd, 0);
    if (mapped == MAP_FAILED) {
        std::fprintf(stderr,
                     "marionette-world: reads and draws worlds for a world viewer, which starts it; "
                     "it is not run by hand (%s)\n",
                     std::strerror(errno));
        return exitBadStart;
    }
    ring = static_cast<RingHeader*>(mapped);
    ringData = static_cast<const char*>(mapped) + ringHeaderBytes;
    if (ring->magic != magic || ring->version != version) return exitBadStart;
    std::set_new_handler(onOutOfMemory);
    worldprocess::setOutOfMemoryFlag(&ring->outOfMemory);

    // The engine starts before the sandbox closes: it may load what it needs.
    if (!engineStarted) {
        scene::ensureEngine();
        scene::keepSanitizerSettings();
        scene::prepareCanvas();
    }
    // The sandbox is entered with the world's reading (Scene::load): until then only the
    // host's messages are read.

    // Messages are taken in batches: head is read again, and tail written, once the
    // messages before the head last read are applied (or a batch grew long), not for
    // every value; each is a cache line that the viewer's side writes or reads. The room
    // before a request is given back first, since a request may take long.
    constexpr std::uint32_t batchBytes = 16 << 10;
    Scene world;
    std::uint32_t tail = ring->tail.load();
    std::uint32_t head = tail, published = tail;
    for (std::uint32_t handled = 0;; ++handled) {
        if (tail == head) {
            if (published != tail) publish(published = tail);
            head = waitForMessages(tail, world);
        }
        // A stream of values that never lets the ring run dry still gets its frames.
        if (handled % 64 == 63 && world.windowShown()) {
            if (published != tail) publish(published = tail);
            world.serviceWindow();
        }
        const MessageHeader* header = messageAt(tail, head);
        if (isRequest(header->kind) && published != tail) publish(published = tail);
        Reader in(reinterpret_cast<const char*>(header) + sizeof(MessageHeader),
                  header->bytes - sizeof(MessageHeader));
        world.handle(header->kind, in);
        tail += header->bytes;
        if (tail - published >= batchBytes) publish(published = tail);
    }
}

// A child of the ready process: the three descriptors put in their places, the host's
// working folder and environment for this pick, then a world process as any other.
[[noreturn]] void becomeWorld(const ReadyRequest& request, const int* fds, char** argv) {
    close(readyControlFd);
    // Its standard error is a pipe of its own to the host, which shows it as text.
    int high[readyFds];
    for (int i = 0; i < readyFds; ++i) high[i] = fcntl(fds[i], F_DUPFD_CLOEXEC, 10);
    const int places[readyFds] = {ringFd, pictureFd, replyFd, STDERR_FILENO};
    for (int i = 0; i < readyFds; ++i)
        if (high[i] < 0 || dup2(high[i], places[i]) != places[i]) _exit(exitBadStart);
    close_range(6, ~0u, 0);
    if (chdir(request.folder.c_str()) != 0 && chdir("/") != 0) _exit(exitBadStart);
    clearenv();
    for (const std::string& variable : request.environment) putenv(strdup(variable.c_str()));
    // Told apart from the ready process by its command line (same length: in place).
    std::memcpy(argv[1], "--world", 7);
    // Its parent is the host once the process between them has gone (the host reaps
    // the children of its children): until then it can't ask to end with the host.
    for (int waited = 0; getppid() != static_cast<pid_t>(limits.parent); ++waited) {
        if (waited > 20000) _exit(exitBadStart);
        usleep(100);
    }
    limits.memoryBytes = request.memoryBytes;
    limits.fileBytes = request.fileBytes;
    scene::fileLimit = limits.fileBytes;
    worldprocess::limitProcess(limits);
    // The renderer's threads, started anew once it has its namespaces (which need it to
    // be one thread) and before its filter (which then holds on each of them).
    if (worldprocess::restartRendererThreads() < 0) _exit(exitBadStart);
    _exit(serve(true));
}

// A process made ready ahead: the engine, the renderer and their libraries loaded, the
// canvas made and a scene of every kind of shape drawn once (the renderer's shaders for
// them compiled), holding nothing of any world. For each request on its control socket
// it forks a world process for the host, through a process between them that ends at
// once, so that the world process is the host's own child (its exit status the host's
// to read, its life independent of this one's).
int ready(int argc, char** argv) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (limits.parent > 0 && getppid() != static_cast<pid_t>(limits.parent)) _exit(0);
    close_range(readyControlFd + 1, ~0u, 0);
    // The renderer's thread count is its children's: its threads are kept and each child
    // starts them anew (Threads.h). 0 draws on the calling thread.
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer the renderer's condition variables (Threads.cpp) would pass its
    // interceptors by: its children draw on the calling thread.
    const std::uint64_t threads = 0 * numberArgument(argc, argv, "--threads", 0);
#else
    const std::uint64_t threads = numberArgument(argc, argv, "--threads", 0);
#endif
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    worldprocess::keepRendererThreads();
    if (const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC); nothing >= 0) {
        dup2(nothing, STDOUT_FILENO);
        close(nothing);
    }
    scene::ensureEngine();
    scene::keepSanitizerSettings();
    scene::prepareCanvas();
    scene::warmUp();
    for (;;) {
        // The rest of the warm-up while no pick waits: a pick waits for one scene at most.
        for (pollfd control{readyControlFd, POLLIN, 0}; poll(&control, 1, 0) == 0 && scene::warmUpLights();) {
        }
        ReadyRequest request;
        int fds[readyFds] = {-1, -1, -1, -1};
        if (!receiveReadyRequest(readyControlFd, &request, fds)) _exit(0);  // the host is gone
        int report[2] = {-1, -1};
        pid_t world = -1;
        // Forked only while every renderer thread waits: none then holds a lock the child
        // would find taken.
        if (worldprocess::rendererThreadsWaiting() && pipe2(report, O_CLOEXEC) == 0) {
            // The process between shares this one's memory (vfork) and only forks and
            // ends, so the ready process's page tables are copied once a pick, for the
            // world process, not twice. The pid comes through the pipe all the same (a
            // tool that makes vfork a fork then changes nothing).
            const pid_t middle = vfork();
            if (middle == 0) {
                close(report[0]);
                const pid_t made = fork();
                if (made == 0) {
                    close(report[1]);
                    becomeWorld(request, fds, argv);
                }
                [[maybe_unused]] const ssize_t put = write(report[1], &made, sizeof made);
                _exit(0);
            }
            close(report[1]);
            if (middle > 0) {
                if (read(report[0], &world, sizeof world) != sizeof world) world = -1;
                int status = 0;
                while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
                }
            }
            close(report[0]);
        }
        for (int fd : fds) close(fd);
        const std::int64_t answer = world;
        if (send(readyControlFd, &answer, sizeof answer, MSG_NOSIGNAL) != sizeof answer) _exit(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // What of the sandbox this machine gives, entered as a world process enters it.
    const bool reportOnly = argc == 2 && std::strcmp(argv[1], "--sandbox") == 0;
    // The renderer's shader cache is the user's, on disk: no world process writes it (nor
    // reads what another wrote). The host leaves it out of the environment too.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    limits.memoryBytes = numberArgument(argc, argv, "--memory", std::uint64_t{4} << 30);
    limits.fileBytes = numberArgument(argc, argv, "--file-size", std::uint64_t{512} << 20);
    limits.parent = static_cast<long>(numberArgument(argc, argv, "--parent", 0));
    scene::fileLimit = limits.fileBytes;
    if (argc >= 2 && std::strcmp(argv[1], "--ready") == 0) return ready(argc, argv);
    worldprocess::limitProcess(limits);
    if (reportOnly) {
        scene::ensureEngine();
        scene::prepareCanvas();
        std::string problem;
        const bool entered = worldprocess::enterSandbox(limits, "", &problem);
        std::printf("%s%s", worldprocess::describe(worldprocess::sandboxReport()).c_str(),
                    entered ? "" : ("(" + problem + ")\n").c_str());
        std::fflush(stdout);
        // Ended as a world process ends: a leak checker at exit would need what the
        // sandbox refuses (another process to stop this one).
        _exit(entered ? 0 : exitBadStart);
    }
    return serve(false);
}
