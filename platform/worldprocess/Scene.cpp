#include "platform/worldprocess/Scene.h"

#include "platform/protocol/WorldKind.h"

#include <Inventor/SbTime.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SbBox3f.h>
#include <Inventor/SbViewportRegion.h>
#include <Inventor/VRMLnodes/SoVRMLGroup.h>
#include <Inventor/VRMLnodes/SoVRMLImageTexture.h>
#include <Inventor/VRMLnodes/SoVRMLInline.h>
#include <Inventor/VRMLnodes/SoVRMLShape.h>
#include <Inventor/VRMLnodes/SoVRMLTimeSensor.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/engines/SoEngineOutput.h>
#include <Inventor/errors/SoDebugError.h>
#include <Inventor/errors/SoReadError.h>
#include <Inventor/fields/SoFields.h>
#include <Inventor/fields/SoFieldData.h>
#include <Inventor/lists/SoFieldList.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/misc/SoProto.h>
#include <Inventor/misc/SoProtoInstance.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/sensors/SoSensorManager.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_set>

namespace worldviewer::detail {

double sceneTime = 0;
std::uint64_t fileLimit = std::uint64_t{512} << 20;

namespace {

// Coin reports read errors through a global handler; while a world loads, the first
// one is kept for the load's error text. Other messages (warnings about the missing
// window system, for instance) are dropped unless asked for.
// Every one that comes while the read goes on is kept too: in a world that loads they
// are what was left out, said to the user as warnings.
std::string* pendingReadError = nullptr;
std::vector<std::string>* pendingReadErrors = nullptr;
// Why each image the read asked for was not read, by its path (said by our reader).
std::unordered_map<std::string, std::string>* pendingImageFailures = nullptr;
bool showEngineMessages = false;

void onReadError(const SoError* error, void*) {
    if (showEngineMessages) std::fprintf(stderr, "%s\n", error->getDebugString().getString());
    if (pendingReadError && pendingReadError->empty())
        *pendingReadError = error->getDebugString().getString();
    if (pendingReadErrors && pendingReadErrors->size() < 1000)  // bounds a hostile world's
        pendingReadErrors->push_back(error->getDebugString().getString());
}

void onDebugMessage(const SoError* error, void*) {
    if (showEngineMessages) std::fprintf(stderr, "%s\n", error->getDebugString().getString());
    if (!pendingImageFailures || pendingImageFailures->size() >= 1000) return;
    // "image 'PATH' not read: WHY", from readForEngine.
    const std::string text = error->getDebugString().getString();
    const std::string lead = "image '", mid = "' not read: ";
    auto from = text.find(lead);
    auto to = from == std::string::npos ? from : text.find(mid, from + lead.size());
    if (to == std::string::npos) return;
    std::string why = text.substr(to + mid.size());
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    pendingImageFailures->emplace(text.substr(from + lead.size(), to - from - lead.size()), why);
}

SoSFTime* realTime() { return static_cast<SoSFTime*>(SoDB::getGlobalField("realTime")); }

// "Coin read error: WHAT\n\tOccurred at line   N in <memory>" -> "line N: WHAT".
std::string tidyReadError(const std::string& message) {
    std::string text = message;
    const std::string prefix = "Coin read error: ";
    if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
    std::string where;
    auto at = text.find("Occurred at line");
    if (at != std::string::npos) {
        int line = std::atoi(text.c_str() + at + std::strlen("Occurred at line"));
        where = "line " + std::to_string(line) + ": ";
        text.erase(at);
    }
    // A file not found comes with the folders looked in, a line each: which file is enough.
    const std::string lookedIn = " in any of the following directories";
    if (auto list = text.find(lookedIn); list != std::string::npos)
        text.replace(list, std::string::npos, " beside the file that names it");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\t' || text.back() == ' '))
        text.pop_back();
    for (char& c : text)
        if (c == '\n' || c == '\t') c = ' ';
    return where + text;
}

bool isGzip(const std::string& bytes) {
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
           static_cast<unsigned char>(bytes[1]) == 0x8b;
}

// A world is text of modest size: a file or a gzip stream that grows beyond the limit is
// refused rather than exhausting memory.
std::string limitText() {
    char text[32];
    if (fileLimit >= (std::uint64_t{1} << 20))
        std::snprintf(text, sizeof text, "%g MB", static_cast<double>(fileLimit) / (1 << 20));
    else
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(fileLimit));
    return text;
}

// Inflates every member of a gzip stream.

bool gunzip(const std::string& in, std::string* out, std::string* error) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        *error = "can't start decompression";
        return false;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char chunk[1 << 16];
    int rc = Z_OK;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        out->append(chunk, sizeof chunk - z.avail_out);
        if (out->size() > fileLimit) {
            inflateEnd(&z);
            *error = "decompressed world is larger than " + limitText();
            return false;
        }
        if (rc == Z_STREAM_END) {
            if (z.avail_in == 0) break;
            // Another member follows (files joined with cat); padding zeros end it.
            if (static_cast<unsigned char>(*z.next_in) != 0x1f) break;
            if (inflateReset(&z) != Z_OK) break;
        } else if (z.avail_in == 0 && z.avail_out != 0) {
            rc = Z_BUF_ERROR;  // input ended inside the stream
            break;
        }
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        *error = std::string("corrupt gzip data (") + (z.msg ? z.msg : "truncated stream") + ")";
        return false;
    }
    return true;
}

bool readFile(const std::string& path, std::string* bytes, std::string* error) {
    // A FIFO or a device is refused before it is opened: it would block the reader or
    // feed it without end.
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            *error = "is a folder, not a file";
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            *error = "not a regular file (a device, a FIFO or a socket)";
            return false;
        }
        if (static_cast<std::uint64_t>(info.st_size) > fileLimit) {
            *error = "file is larger than " + limitText();
            return false;
        }
    }
    // The world itself is checked here, with messages of its own, not by the process's
    // file openers (platform/worldprocess/Sandbox.cpp), which answer only an errno.
    int fd = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    fcntl(fd, F_SETFL, O_RDONLY);
    char chunk[1 << 16];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = std::string("read error: ") + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        bytes->append(chunk, static_cast<std::size_t>(got));
        if (bytes->size() > fileLimit) {
            ::close(fd);
            *error = "file is larger than " + limitText();
            return false;
        }
    }
    ::close(fd);
    return true;
}

// Every node reachable from the scene: group children, nodes held in node fields, and
// the PROTO instances whose bodies lie in the scene. PROTO definitions are templates
// and hold no nodes of the world.
void collectNames(SoNode* node, std::unordered_set<SoNode*>& seen,
                  std::unordered_map<std::string, SoNode*>& names,
                  std::vector<SoVRMLTimeSensor*>& timeSensors) {
    if (!node || !seen.insert(node).second) return;
    if (node->isOfType(SoVRMLTimeSensor::getClassTypeId()))
        timeSensors.push_back(static_cast<SoVRMLTimeSensor*>(node));
    if (node->isOfType(SoProto::getClassTypeId())) return;
    SbName name = node->getName();
    // The first DEF of a name in file order answers for it.
    if (name.getLength() > 0 && names.emplace(name.getString(), node).second) node->ref();
    if (SoProtoInstance* instance = SoProtoInstance::findProtoInstance(node))
        collectNames(instance, seen, names, timeSensors);
    if (SoChildList* children = node->getChildren())
        for (int i = 0; i < children->getLength(); ++i) collectNames((*children)[i], seen, names, timeSensors);
    SoFieldList fields;
    node->getFields(fields);
    for (int i = 0; i < fields.getLength(); ++i) {
        SoField* field = fields[i];
        if (field->isOfType(SoSFNode::getClassTypeId())) {
            collectNames(static_cast<SoSFNode*>(field)->getValue(), seen, names, timeSensors);
        } else if (field->isOfType(SoMFNode::getClassTypeId())) {
            auto* many = static_cast<SoMFNode*>(field);
            for (int k = 0; k < many->getNum(); ++k) collectNames((*many)[k], seen, names, timeSensors);
        }
    }
}

// Coin starts a TimeSensor when it reads "loop TRUE" without looking at "enabled", so
// a behaviour that the world leaves disabled would run from the start. Setting
// "enabled" again stops it, but stopping sends out the fraction of the moment of
// loading; the routes from the sensor are taken off meanwhile and put back without
// notification, so the scene stays as the file describes it.
void holdStill(SoVRMLTimeSensor* sensor) {
    SoEngineOutput* outputs[] = {&sensor->fraction_changed, &sensor->time, &sensor->isActive,
                                 &sensor->cycleTime};
    SoFieldList routed[4];
    for (int i = 0; i < 4; ++i) {
        outputs[i]->getForwardConnections(routed[i]);
        for (int k = 0; k < routed[i].getLength(); ++k) routed[i][k]->disconnect(outputs[i]);
    }
    sensor->enabled.setValue(FALSE);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < routed[i].getLength(); ++k)
            routed[i][k]->connectFrom(outputs[i], TRUE, TRUE);
}

std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The scene of one file an Inline names, its own Inlines found beside it; nullptr when
// it can't be read, isn't VRML97 or doesn't parse (the next url is tried then).
SoSeparator* readInlined(const std::string& path) {
    std::string bytes, what;
    if (!readFile(path, &bytes, &what)) return nullptr;
    if (isGzip(bytes)) {
        std::string text;
        if (!gunzip(bytes, &text, &what)) return nullptr;
        bytes.swap(text);
    }
    if (!worldprocess::worldHeaderProblem(std::string_view(bytes).substr(0, 256)).empty()) return nullptr;
    SoInput input;
    input.addDirectoryFirst(folderOf(path).c_str());
    input.setBuffer(bytes.data(), bytes.size());
    return SoDB::readAll(&input);
}

// VRML97 tries an Inline's urls in turn until one reads; the engine reads the first
// only, so a figure whose first url is gone would be missing. An Inline left empty gets
// the scene of the first later url that reads, found beside the file that names it as
// the engine finds the first. Inlines within are seen to as well, a few levels deep.
// At most so many files are read so: a world whose Inlines name it again, many to a
// file, would otherwise be read over and over.
void readLaterInlineUrls(SoNode* node, const std::string& folder, int depth,
                         std::unordered_set<SoNode*>& seen, int& reads, std::vector<std::string>& recovered) {
    constexpr int deepest = 8;
    constexpr int mostReads = 64;
    if (!node || depth > deepest || node->isOfType(SoProto::getClassTypeId()) || !seen.insert(node).second)
        return;
    std::string below = folder;
    if (node->isOfType(SoVRMLInline::getClassTypeId())) {
        auto* inlined = static_cast<SoVRMLInline*>(node);
        SoChildList* children = inlined->getChildren();
        if (children && children->getLength() == 0) {
            for (int i = 1; i < inlined->url.getNum() && reads < mostReads; ++i) {
                const std::string url = inlined->url[i].getString();
                if (url.empty() || url.find("://") != std::string::npos) continue;
                const std::string path = url[0] == '/' ? url : folder + url;
                ++reads;
                if (SoSeparator* scene = readInlined(path)) {
                    children->append(scene);
                    recovered.push_back(inlined->url.getNum() > 0 ? inlined->url[0].getString() : "");
                    below = folderOf(path);
                    break;
                }
            }
        } else {
            const std::string full = inlined->getFullURLName().getString();
            if (!full.empty()) below = full[0] == '/' ? folderOf(full) : folder + folderOf(full);
        }
        ++depth;
    }
    if (SoChildList* children = node->getChildren())
        for (int i = 0; i < children->getLength(); ++i)
            readLaterInlineUrls((*children)[i], below, depth, seen, reads, recovered);
}

// The read errors of a world that loaded, as warnings: an Inline that a later url made
// whole is not one; a texture says why it was not read.
std::vector<std::string> readWarnings(const std::vector<std::string>& readErrors,
                                      const std::unordered_map<std::string, std::string>& imageFailures,
                                      const std::vector<std::string>& recovered) {
    std::vector<std::string> warnings;
    std::size_t more = 0;
    for (const std::string& raw : readErrors) {
        std::string text = tidyReadError(raw);
        bool madeWhole = false;
        for (const std::string& url : recovered)
            madeWhole = madeWhole || (!url.empty() && text.find("'" + url + "'") != std::string::npos);
        if (madeWhole) continue;
        const std::string texture = "Could not read texture file: ";
        if (auto at = text.find(texture); at != std::string::npos) {
            const std::string file = text.substr(at + texture.size());
            if (auto why = imageFailures.find(file); why != imageFailures.end()) text += ": " + why->second;
            text += "; its shape is drawn plain";
        }
        if (warnings.size() < mostWarnings) warnings.push_back(text);
        else ++more;
    }
    if (more) warnings.push_back("and " + std::to_string(more) + " more");
    return warnings;
}

}  // namespace

void ensureEngine() {
    static bool started = false;
    if (started) return;
    started = true;
    showEngineMessages = std::getenv("WORLDVIEWER_DEBUG") != nullptr;
    SoDB::init();
    addImageReaders();
    // Textures are read with the world, not by a thread of the engine's once first seen:
    // a picture then shows them whenever it is asked for.
    SoVRMLImageTexture::setDelayFetchURL(FALSE);
    // A picture is the scene's alone: drawn from a cache built in earlier frames, a few
    // edge pixels would come out otherwise than when drawn afresh, so what a picture
    // shows would depend on the frames before it.
    SoSeparator::setNumRenderCaches(0);
    SoVRMLGroup::setNumRenderCaches(0);
    SoVRMLShape::setNumRenderCaches(0);
    SoReadError::setHandlerCallback(onReadError, nullptr);
    SoDebugError::setHandlerCallback(onDebugMessage, nullptr);
    // The host owns the clock: Coin must not move realTime on its own.
    SoDB::enableRealTimeSensor(FALSE);
    realTime()->setValue(SbTime(sceneTime));
}

World::~World() {
    for (auto& entry : names) entry.second->unref();
    for (SoVRMLTimeSensor* sensor : timeSensors) sensor->unref();
    if (root) root->unref();
}

SoNode* World::find(const std::string& name) const {
    auto it = names.find(name);
    return it == names.end() ? nullptr : it->second;
}

std::shared_ptr<World> loadWorld(const std::string& path, std::string* error) {
    ensureEngine();
    auto fail = [&](const std::string& what) {
        *error = "Can't load world '" + path + "': " + what;
        return nullptr;
    };
    if (path.empty()) return fail("no file name given");
    std::string bytes, what;
    if (!readFile(path, &bytes, &what)) return fail(what);
    if (isGzip(bytes)) {
        std::string text;
        if (!gunzip(bytes, &text, &what)) return fail(what);
        bytes.swap(text);
    }
    if (std::string problem = worldprocess::worldHeaderProblem(std::string_view(bytes).substr(0, 256)); !problem.empty()) return fail(problem);
    return worldOf(bytes, path, error);
}

std::shared_ptr<World> worldOf(const std::string& bytes, const std::string& path, std::string* error) {
    auto fail = [&](const std::string& what) {
        *error = "Can't load world '" + path + "': " + what;
        return nullptr;
    };
    SoInput input;
    // Relative URLs in the world (inlines, textures) are found beside it.
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos) input.addDirectoryFirst(path.substr(0, slash + 1).c_str());
    input.setBuffer(bytes.data(), bytes.size());
    std::string readError;
    std::vector<std::string> readErrors;
    std::unordered_map<std::string, std::string> imageFailures;
    pendingReadError = &readError;
    pendingReadErrors = &readErrors;
    pendingImageFailures = &imageFailures;
    SoSeparator* root = SoDB::readAll(&input);
    pendingReadError = nullptr;
    pendingReadErrors = nullptr;
    pendingImageFailures = nullptr;
    if (!root) return fail(readError.empty() ? "can't parse the file" : tidyReadError(readError));

    auto world = std::make_shared<World>();
    world->path = path;
    world->root = root;
    root->ref();
    std::vector<std::string> recovered;
    {
        std::unordered_set<SoNode*> inlinesSeen;
        int reads = 0;
        readLaterInlineUrls(root, slash == std::string::npos ? std::string() : path.substr(0, slash + 1), 0,
                            inlinesSeen, reads, recovered);
    }
    world->warnings = readWarnings(readErrors, imageFailures, recovered);
    std::unordered_set<SoNode*> seen;
    collectNames(root, seen, world->names, world->timeSensors);
    for (SoVRMLTimeSensor* sensor : world->timeSensors) {
        sensor->ref();
        if (!sensor->enabled.getValue()) holdStill(sensor);
    }
    SoGetBoundingBoxAction box(SbViewportRegion(640, 480));
    box.apply(root);
    const SbBox3f bounds = box.getBoundingBox();
    if (!bounds.isEmpty())
        for (int i = 0; i < 3; ++i) {
            world->bounds[i] = bounds.getMin()[i];
            world->bounds[3 + i] = bounds.getMax()[i];
        }
    return world;
}

SoField* findEventIn(SoNode* node, const std::string& name) {
    // Inventor nodes mark every field NORMAL; VRML nodes and PROTO interfaces say which
    // are events.
    bool vrml = (node->getNodeType() & SoNode::VRML2) != 0 ||
                node->isOfType(SoProtoInstance::getClassTypeId());
    auto acceptsEvents = [&](const SoField* field, bool exposedOnly) {
        switch (field->getFieldType()) {
            case SoField::EXPOSED_FIELD: return true;
            case SoField::EVENTIN_FIELD: return !exposedOnly;
            case SoField::NORMAL_FIELD: return !vrml;
            default: return false;
        }
    };
    if (SoField* field = node->getField(SbName(name.c_str())); field && acceptsEvents(field, false))
        return field;
    if (name.size() > 4 && name.compare(0, 4, "set_") == 0) {
        if (SoField* field = node->getField(SbName(name.c_str() + 4)); field && acceptsEvents(field, true))
            return field;
    }
    return nullptr;
}

int fieldTypeCode(const SoField* field) {
    struct Entry { SoType type; int code; };
    static const Entry table[] = {
        {SoSFBool::getClassTypeId(), SFBool},       {SoSFColor::getClassTypeId(), SFColor},
        {SoSFFloat::getClassTypeId(), SFFloat},     {SoSFImage::getClassTypeId(), SFImage},
        {SoSFInt32::getClassTypeId(), SFInt32},     {SoSFNode::getClassTypeId(), SFNode},
        {SoSFRotation::getClassTypeId(), SFRotation}, {SoSFString::getClassTypeId(), SFString},
        {SoSFTime::getClassTypeId(), SFTime},       {SoSFVec2f::getClassTypeId(), SFVec2f},
        {SoSFVec3f::getClassTypeId(), SFVec3f},
    };
    for (const auto& entry : table)
        if (field->getTypeId() == entry.type) return entry.code;
    return field->isOfType(SoMField::getClassTypeId()) ? MFField : 0;
}

void setSceneTime(double seconds) {
    ensureEngine();
    sceneTime = seconds;
    realTime()->setValue(SbTime(seconds));
    SoSensorManager* sensors = SoDB::getSensorManager();
    sensors->processTimerQueue();
    sensors->processDelayQueue(TRUE);
}

void setSceneTimeBack(const World& world, double seconds) {
    std::vector<SoVRMLTimeSensor*> running;
    for (SoVRMLTimeSensor* sensor : world.timeSensors)
        if (sensor->enabled.getValue()) {
            running.push_back(sensor);
            sensor->enabled.setValue(FALSE);
        }
    setSceneTime(seconds);
    for (SoVRMLTimeSensor* sensor : running) sensor->enabled.setValue(TRUE);
    setSceneTime(seconds);  // started again, each is evaluated at this time
}

}  // namespace worldviewer::detail

