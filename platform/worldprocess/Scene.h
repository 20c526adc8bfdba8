// Inside the world process: the Coin scene of the loaded world, the engine's start-up
// and the clock. Nothing here is seen by the host.
// Threads: the world process's one thread (OSMesa's own drawing threads aside).
#pragma once

#include "platform/protocol/SceneTypes.h"
#include "platform/protocol/SceneJoints.h"

#include <cstdint>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class SoNode;
class SoField;
class SoSeparator;
class SoVRMLTimeSensor;
class SoPerspectiveCamera;

namespace worldviewer::detail {

// Starts Coin once (scene database, clock held at the host's time, messages caught).
void ensureEngine();

// A loaded world. Coin's name registry is global and outlives worlds, so each world
// keeps its own table of the names DEF'd in it.
struct World {
    std::string path;
    SoSeparator* root = nullptr;                      // one reference held
    std::unordered_map<std::string, SoNode*> names;   // each with one reference held
    std::vector<SoVRMLTimeSensor*> timeSensors;       // each with one reference held
    // The bounds of the world as read (min x, y, z, max x, y, z; min above max: empty).
    // Pictures fit their depth range to these, so a picture depends on the scene and
    // the camera only, not on the poses drawn before it.
    float bounds[6] = {1, 1, 1, -1, -1, -1};
    // What the read passed over and left out (a texture or an Inline that could not be
    // read): "line N: WHAT", at most `mostWarnings` of them, then how many more.
    std::vector<std::string> warnings;

    World() = default;
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    ~World();

    SoNode* find(const std::string& name) const;
};

inline constexpr std::size_t mostWarnings = 20;

// Reads a .wrl, or a gzip-compressed .wrz or .gz, file. On failure answers nullptr and
// sets error to "Can't load world 'PATH': WHAT".
// A world out of the text of one, its relative URLs beside path.
std::shared_ptr<World> worldOf(const std::string& bytes, const std::string& path, std::string* error);
std::shared_ptr<World> loadWorld(const std::string& path, std::string* error);

// The field behind event-in `name` of node: an eventIn or exposed field of that name,
// or for "set_x" the exposed field x. nullptr when there is none.
SoField* findEventIn(SoNode* node, const std::string& name);

// The joints of world (Joints.cpp): instances of a PROTO named Joint and Transforms DEF'd
// "hanim_...", depth first, with the Humanoid's `joints` list where there is one.
worldprocess::SceneJoints findJoints(const World& world);

// The FieldType code of a field.
int fieldTypeCode(const SoField* field);

// Where a camera is and where it looks: position, orientation (a quaternion x, y, z, w
// turning the camera's -z onto its view direction), vertical field of view in radians,
// and the distance to the point it looks at, which navigation turns about.
struct CameraPose {
    float position[3] = {0, 0, 0};
    float orientation[4] = {0, 0, 0, 1};
    float heightAngle = 0.785398f;
    float focalDistance = 5;
};

// The camera that world's first Viewpoint gives, or one that shows the whole world; it
// looks at the centre of the world's bounds. width x height: the picture it is for.
CameraPose homeCamera(const World& world, int width, int height);
// The descriptions of the world's Viewpoints (line breaks made spaces), depth first, at
// most most of them.
std::vector<std::string> viewpointNames(const World& world, std::size_t most);
// The camera at the world's Viewpoint of that index, looking at the centre of the world's
// bounds; false when there is none of that index.
bool viewpointCamera(const World& world, std::size_t index, int width, int height, CameraPose* pose);
// Turns the camera about the point it looks at: yaw about the world's up axis, pitch
// about the camera's own horizontal axis (radians; positive pitch looks down on it).
void orbitCamera(CameraPose* pose, float yaw, float pitch);
// Moves the camera and the point it looks at across the view, in view heights at that
// point: dx to the right, dy up.
void panCamera(CameraPose* pose, float dx, float dy);
// Multiplies the distance to the point the camera looks at by factor (kept above 0).
void zoomCamera(CameraPose* pose, float factor);

// Draws a control's pictures through OSMesa. What a picture needs from the world (its
// Background, NavigationInfo and Viewpoint, its bounds, the camera and headlight) and
// the render action are kept from one picture to the next, looked up again only when
// the world, the size or the camera changes.
class Painter {
public:
    Painter();
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    // Draws world (or, when nullptr, only the background) at width x height straight
    // into rgba, resized only when the size changes: RGBA bytes, rows top first, alpha
    // 255. camera nullptr: the world's own.
    bool draw(const std::shared_ptr<const World>& world, const State& state, int width,
              int height, std::vector<std::uint8_t>* rgba, std::string* error,
              const CameraPose* camera = nullptr);
    // The same straight into pixels, which hold width x height x 4 bytes (the picture
    // memory that the host reads, say). The picture arrives there in bands of rows, top
    // first; rowsDone, when given, is told after each how many rows are there.
    bool draw(const std::shared_ptr<const World>& world, const State& state, int width,
              int height, std::uint8_t* pixels, std::string* error,
              const CameraPose* camera = nullptr,
              void (*rowsDone)(int rows, void* context) = nullptr, void* rowsContext = nullptr);
    // Whether a picture may be width x height; error says why not.
    static bool sizeAllowed(int width, int height, std::string* error);
    // Lets go of the world drawn last.
    void forget();

    // The camera of the last picture with a world, as Coin's perspective camera takes it.
    struct Camera {
        float position[3];
        float orientation[4];  // quaternion x, y, z, w
        float heightAngle;
        float nearDistance;
        float farDistance;
    };
    bool camera(Camera* camera) const;  // false: no picture of a world yet
    // The camera node of the last picture of a world and that picture's size, for
    // questions about its pixels; nullptr before one.
    const SoPerspectiveCamera* lastCamera(int* width, int* height) const;

private:
    struct Kept;
    std::unique_ptr<Kept> kept_;
};

// Keeps the sanitizers' suppressions of this library in the program (see Sanitizer.cpp).
void keepSanitizerSettings();

// Draws one picture of nothing: OSMesa and its threads start now, not at the first
// picture of a world.
void prepareCanvas();
// A scene of this program's own with every kind of shape and look a world may have (lit,
// unlit, per-vertex colours, lines, points, a texture, transparency), drawn once: the
// renderer compiles its shaders for them, here, ahead of any world (a ready process).
void warmUp();
// Draws the next of a list of scenes of this program's own, each lit otherwise (lights of
// each kind, one to four, fog), with the headlight and without: the renderer compiles a
// program of its own for each set of lights and a material's look under them, 20-40 ms
// each, which a world's first picture would pay. False once all are drawn.
bool warmUpLights();

// The scene time that the host last set.
extern double sceneTime;
// Sets it: runs the timers and sensors that are due.
void setSceneTime(double seconds);
// Sets it to a time before it (a take scrubbed back): a running sensor counts its cycles
// on from the one it reached and would stand before its cycle's start, so each starts
// again from its start time and stands where a world run from that time on has it.
void setSceneTimeBack(const World& world, double seconds);

// An image file for the engine's textures, decoded: width x height pixels of components
// bytes each (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA), the bottom row first.
struct DecodedImage {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<std::uint8_t> bytes;
};
// Reads a PNG or JPEG file (told by its first bytes, not its name). false: why says why
// not (not such an image, damaged, larger than fileLimit or too many pixels).
bool readImageFile(const std::string& path, DecodedImage* image, std::string* why);
// Gives the engine readImageFile for the images that worlds name (done by ensureEngine).
void addImageReaders();

// The most a world file may hold, and what its gzip data may inflate to.
extern std::uint64_t fileLimit;

}  // namespace worldviewer::detail
