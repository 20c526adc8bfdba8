// Pictures without a display: Coin draws into an OSMesa buffer.
//
// Coin is linked against the vendor-neutral GL libraries, whose entry points forward to
// whatever context GLX or EGL made current, and an OSMesa context is neither. Two things
// make Coin's drawing land in OSMesa:
//  - core gl* calls: the program names OSMesa ahead of Coin, so in the breadth-first
//    symbol search OSMesa's gl* definitions come before those of libOpenGL (a
//    dependency of Coin, one level further down);
//  - functions that Coin looks up at run time (buffer objects, multitexturing...):
//    Coin asks glXGetProcAddress, found through the process's global scope. The
//    program defines it: while an OSMesa context is current it answers OSMesa's
//    functions, otherwise it passes the question on to the real one.
// Both hold when the program links OSMesa ahead of Coin and names no GL library ahead
// of it. A picture checks this and is refused, with a text that says so, rather than
// drawing nothing.
#include "platform/worldprocess/Scene.h"

#include <GL/osmesa.h>
#include <GL/glext.h>
#include <sys/mman.h>
#include <Inventor/SbViewportRegion.h>
#include <Inventor/VRMLnodes/SoVRMLBackground.h>
#include <Inventor/VRMLnodes/SoVRMLNavigationInfo.h>
#include <Inventor/VRMLnodes/SoVRMLViewpoint.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoGetMatrixAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/elements/SoGLCacheContextElement.h>
#include <Inventor/lists/SoPathList.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

using GLProc = void (*)();

extern "C" {
__attribute__((visibility("default"))) GLProc glXGetProcAddress(const GLubyte* name);
__attribute__((visibility("default"))) GLProc glXGetProcAddressARB(const GLubyte* name);
}

namespace {

GLProc forwardLookup(const char* symbol, const GLubyte* name) {
    using Lookup = GLProc (*)(const GLubyte*);
    auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, symbol));
    return next ? next(name) : nullptr;
}

// While OSMesa draws, gl* functions are OSMesa's (or absent); glX* questions always go
// on, so Coin's probing of the window system sees the real answers.
GLProc lookupForOSMesa(const GLubyte* name, const char* symbol) {
    const char* text = reinterpret_cast<const char*>(name);
    if (text && OSMesaGetCurrentContext() && std::strncmp(text, "glX", 3) != 0)
        return reinterpret_cast<GLProc>(OSMesaGetProcAddress(text));
    return forwardLookup(symbol, name);
}

}  // namespace

extern "C" GLProc glXGetProcAddress(const GLubyte* name) {
    return lookupForOSMesa(name, "glXGetProcAddress");
}

extern "C" GLProc glXGetProcAddressARB(const GLubyte* name) {
    return lookupForOSMesa(name, "glXGetProcAddressARB");
}

namespace worldviewer::detail {

namespace {

constexpr int maxSide = 8192;
constexpr int bands = 16;  // of a picture read back

std::string libraryOf(const void* address) {
    Dl_info info{};
    if (!address || !dladdr(address, &info) || !info.dli_fname) return "nowhere";
    return info.dli_fname;
}

// Empty when Coin's GL calls and lookups reach OSMesa; else what goes wrong.
std::string glBindingProblem() {
    Dl_info mesa{};
    dladdr(reinterpret_cast<void*>(&OSMesaCreateContextExt), &mesa);
    auto fromMesa = [&](void* address) {
        Dl_info info{};
        return address && dladdr(address, &info) && info.dli_fbase == mesa.dli_fbase;
    };
    const std::string advice =
        "; the program must link OSMesa ahead of Coin and of any OpenGL library";
    void* clear = dlsym(RTLD_DEFAULT, "glClear");
    if (!fromMesa(clear)) return "OpenGL calls go to " + libraryOf(clear) + ", not to OSMesa" + advice;
    void* process = dlopen(nullptr, RTLD_LAZY);
    void* getString = process ? dlsym(process, "glGetString") : nullptr;
    void* lookup = process ? dlsym(process, "glXGetProcAddress") : nullptr;
    if (process) dlclose(process);
    if (!fromMesa(getString))
        return "OpenGL lookups go to " + libraryOf(getString) + ", not to OSMesa" + advice;
    if (lookup && lookup != reinterpret_cast<void*>(&glXGetProcAddress))
        return "OpenGL extension lookups go to " + libraryOf(lookup) + advice;
    return {};
}

// OSMesa draws into a buffer of its own and copies it into the one it was made current
// with when GL is flushed. Pictures are read out of OSMesa's buffer instead, a band of
// rows at a time, so that a reader of the caller's memory (the host) may take each band
// while the next is read; the buffer OSMesa is handed is address space that nothing
// flushes into (reserved, never touched, so it holds no memory).
struct Canvas {
    OSMesaContext context = nullptr;
    std::uint32_t cacheContext = 0;
    void* unused = nullptr;
    std::size_t unusedBytes = 0;

    // Current, drawing width x height.
    bool target(int width, int height, std::string* error) {
        const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
        if (bytes > unusedBytes) {
            if (unused) munmap(unused, unusedBytes);
            unusedBytes = 0;
            unused = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (unused == MAP_FAILED) {
                unused = nullptr;
                *error = std::string("no address space for a picture: ") + std::strerror(errno);
                return false;
            }
            unusedBytes = bytes;
        }
        if (!OSMesaMakeCurrent(context, unused, GL_UNSIGNED_BYTE, width, height)) {
            *error = "can't draw into a " + std::to_string(width) + "x" + std::to_string(height) +
                     " OSMesa buffer";
            return false;
        }
        OSMesaPixelStore(OSMESA_Y_UP, 0);  // row 0 at the top
        return true;
    }
};

Canvas* canvas(std::string* error) {
    static Canvas* made = nullptr;
    static std::string failure;
    if (made) return made;
    if (!failure.empty()) {
        *error = failure;
        return nullptr;
    }
    failure = glBindingProblem();
    if (failure.empty()) {
        OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 8, 0, nullptr);
        if (!context) {
            failure = "can't create an OSMesa context";
        } else {
            made = new Canvas;
            made->context = context;
            made->cacheContext = SoGLCacheContextElement::getUniqueCacheContext();
            return made;
        }
    }
    *error = failure;
    return nullptr;
}

template <class NodeType>
NodeType* firstOf(SoNode* root, SoPath** path = nullptr) {
    SoSearchAction search;
    search.setType(NodeType::getClassTypeId());
    search.setInterest(SoSearchAction::FIRST);
    search.setSearchingAll(TRUE);
    search.apply(root);
    SoPath* found = search.getPath();
    if (!found) return nullptr;
    if (path) {
        *path = found;
        found->ref();
    }
    return static_cast<NodeType*>(found->getTail());
}

// Near and far planes for a world whose bounds, as read, are box: room is left for a
// figure that moves its limbs within twice the sphere around that box, since the
// bounds are taken once per world, not every frame.
void fitDepth(SoPerspectiveCamera* camera, const SbBox3f& box) {
    float nearest = 0.1f, farthest = 100.0f;
    if (!box.isEmpty()) {
        SbVec3f direction;
        camera->orientation.getValue().multVec(SbVec3f(0, 0, -1), direction);
        const SbVec3f eye = camera->position.getValue();
        const float centre = (box.getCenter() - eye).dot(direction);
        const float reach = (box.getMax() - box.getMin()).length();  // twice the radius
        const float dmax = centre + reach;
        if (dmax > 0) {
            farthest = dmax * 1.05f + 0.01f;
            nearest = std::max((centre - reach) * 0.95f, farthest / 5000.0f);
        }
    }
    camera->nearDistance = nearest;
    camera->farDistance = farthest;
}

// Puts camera where viewpoint, in the coordinate system that matrix gives it, is.
void setFromViewpoint(SoPerspectiveCamera* camera, const SoVRMLViewpoint* viewpoint,
                      const SbMatrix& matrix) {
    SbVec3f position, translation, scale;
    SbRotation rotation, scaleOrientation;
    matrix.multVecMatrix(viewpoint->position.getValue(), position);
    matrix.getTransform(translation, rotation, scale, scaleOrientation);
    camera->position = position;
    camera->orientation = viewpoint->orientation.getValue() * rotation;
    camera->heightAngle = viewpoint->fieldOfView.getValue();
}

// Puts camera where the world's first Viewpoint is, or where it shows the whole world.
void placeWorldCamera(SoNode* scene, const SbViewportRegion& viewport,
                      SoPerspectiveCamera* camera) {
    SoPath* path = nullptr;
    if (auto* viewpoint = firstOf<SoVRMLViewpoint>(scene, &path)) {
        // The viewpoint lies in the coordinate system of the groups above it.
        SoGetMatrixAction matrixAction(viewport);
        matrixAction.apply(path);
        setFromViewpoint(camera, viewpoint, matrixAction.getMatrix());
        path->unref();
        return;
    }
    camera->heightAngle = 0.785398f;
    camera->viewAll(scene, viewport);
}

SbVec3f positionOf(const CameraPose& pose) {
    return SbVec3f(pose.position[0], pose.position[1], pose.position[2]);
}
SbRotation orientationOf(const CameraPose& pose) {
    return SbRotation(pose.orientation[0], pose.orientation[1], pose.orientation[2],
                      pose.orientation[3]);
}
void setPose(CameraPose* pose, const SbVec3f& position, const SbRotation& orientation) {
    for (int i = 0; i < 3; ++i) pose->position[i] = position[i];
    const float* q = orientation.getValue();
    for (int i = 0; i < 4; ++i) pose->orientation[i] = q[i];
}
SbVec3f along(const SbRotation& orientation, const SbVec3f& axis) {
    SbVec3f turned;
    orientation.multVec(axis, turned);
    return turned;
}

}  // namespace

namespace {

// The pose of camera, looking at the centre of the world's bounds as far along its view as
// that lies (what navigation turns about).
CameraPose poseLookingIn(const World& world, const SbViewportRegion& viewport, const SoPerspectiveCamera* camera) {
    SoGetBoundingBoxAction bounds(viewport);
    bounds.apply(world.root);
    const SbBox3f box = bounds.getBoundingBox();
    const SbRotation orientation = camera->orientation.getValue();
    const SbVec3f eye = camera->position.getValue();
    float focal = camera->focalDistance.getValue();
    if (!box.isEmpty()) {
        const float d = (box.getCenter() - eye).dot(along(orientation, SbVec3f(0, 0, -1)));
        if (d > 1e-4f) focal = d;
    }
    CameraPose pose;
    setPose(&pose, eye, orientation);
    pose.heightAngle = camera->heightAngle.getValue();
    pose.focalDistance = focal > 1e-4f ? focal : 5.0f;
    return pose;
}

SbViewportRegion viewportOf(int width, int height) {
    return SbViewportRegion(static_cast<short>(std::clamp(width, 1, maxSide)),
                            static_cast<short>(std::clamp(height, 1, maxSide)));
}

// Every Viewpoint of the world, depth first, as paths (each referenced once).
SoPathList viewpointPaths(SoNode* root) {
    SoSearchAction search;
    search.setType(SoVRMLViewpoint::getClassTypeId());
    search.setInterest(SoSearchAction::ALL);
    search.setSearchingAll(TRUE);
    search.apply(root);
    return search.getPaths();
}

}  // namespace

CameraPose homeCamera(const World& world, int width, int height) {
    ensureEngine();
    const SbViewportRegion viewport = viewportOf(width, height);
    SoPerspectiveCamera* camera = new SoPerspectiveCamera;
    camera->ref();
    placeWorldCamera(world.root, viewport, camera);
    const CameraPose pose = poseLookingIn(world, viewport, camera);
    camera->unref();
    return pose;
}

std::vector<std::string> viewpointNames(const World& world, std::size_t most) {
    ensureEngine();
    const SoPathList paths = viewpointPaths(world.root);
    std::vector<std::string> names;
    for (int i = 0; i < paths.getLength() && names.size() < most; ++i) {
        const auto* viewpoint = static_cast<const SoVRMLViewpoint*>(paths[i]->getTail());
        std::string name = viewpoint->description.getValue().getString();
        for (char& c : name)
            if (c == '\n' || c == '\r') c = ' ';
        names.push_back(std::move(name));
    }
    return names;
}

bool viewpointCamera(const World& world, std::size_t index, int width, int height, CameraPose* pose) {
    ensureEngine();
    const SoPathList paths = viewpointPaths(world.root);
    if (index >= static_cast<std::size_t>(paths.getLength())) return false;
    const SbViewportRegion viewport = viewportOf(width, height);
    SoPath* path = paths[static_cast<int>(index)];
    SoGetMatrixAction matrixAction(viewport);
    matrixAction.apply(path);
    SoPerspectiveCamera* camera = new SoPerspectiveCamera;
    camera->ref();
    setFromViewpoint(camera, static_cast<const SoVRMLViewpoint*>(path->getTail()), matrixAction.getMatrix());
    *pose = poseLookingIn(world, viewport, camera);
    camera->unref();
    return true;
}

void orbitCamera(CameraPose* pose, float yaw, float pitch) {
    const SbRotation orientation = orientationOf(*pose);
    const SbVec3f eye = positionOf(*pose);
    const SbVec3f forward = along(orientation, SbVec3f(0, 0, -1));
    const SbVec3f centre = eye + forward * pose->focalDistance;
    // Straight over or under the centre the horizontal axis would flip: the elevation
    // (how far the camera looks down) stops short of a right angle.
    const float limit = 1.5608f;  // 89.4 degrees
    const float elevation = std::asin(std::clamp(-forward[1], -1.0f, 1.0f));
    pitch = std::clamp(elevation + pitch, -limit, limit) - std::clamp(elevation, -limit, limit);
    // Pitch about the camera's horizontal axis, then yaw about the world's up axis (a
    // turn about +y takes a camera on +z towards +x, its right); the same turn moves the
    // camera's frame and its offset from the centre.
    const SbRotation turn = SbRotation(along(orientation, SbVec3f(1, 0, 0)), -pitch) *
                            SbRotation(SbVec3f(0, 1, 0), yaw);
    SbVec3f offset;
    turn.multVec(eye - centre, offset);
    setPose(pose, centre + offset, orientation * turn);
}

void panCamera(CameraPose* pose, float dx, float dy) {
    const SbRotation orientation = orientationOf(*pose);
    const float height = 2.0f * pose->focalDistance * std::tan(pose->heightAngle / 2.0f);
    const SbVec3f shift = along(orientation, SbVec3f(1, 0, 0)) * (dx * height) +
                          along(orientation, SbVec3f(0, 1, 0)) * (dy * height);
    setPose(pose, positionOf(*pose) + shift, orientation);
}

void zoomCamera(CameraPose* pose, float factor) {
    if (!(factor > 0) || !std::isfinite(factor)) return;
    const SbRotation orientation = orientationOf(*pose);
    const SbVec3f direction = along(orientation, SbVec3f(0, 0, -1));
    const SbVec3f centre = positionOf(*pose) + direction * pose->focalDistance;
    const float distance = std::clamp(pose->focalDistance * factor, 1e-3f, 1e6f);
    pose->focalDistance = distance;
    setPose(pose, centre - direction * distance, orientation);
}

struct Painter::Kept {
    // Root: camera, headlight, and the world's scene while a picture is drawn (only then:
    // held there, every value set in the world would notify one level more than the
    // world's own root, which a scene drawn by itself does not have).
    SoSeparator* root = nullptr;
    SoPerspectiveCamera* camera = nullptr;
    SoDirectionalLight* light = nullptr;
    SoGLRenderAction* render = nullptr;
    int width = 0, height = 0;

    // Found once per world.
    std::shared_ptr<const World> world;
    SoVRMLBackground* sky = nullptr;
    SoVRMLNavigationInfo* navigation = nullptr;
    SoPath* viewpoint = nullptr;
    SbBox3f bounds;

    // What the camera was placed for: a pose of the user's, else the world's own.
    bool placed = false;
    bool posed = false;
    CameraPose pose;
    SbMatrix viewpointMatrix;

    Kept() {
        root = new SoSeparator;
        root->ref();
        camera = new SoPerspectiveCamera;
        light = new SoDirectionalLight;
        // The headlight of VRML97: white, intensity 1, along the view direction.
        light->intensity = 1.0f;
        root->addChild(camera);
        root->addChild(light);
    }
    ~Kept() {
        forgetWorld();
        delete render;
        root->unref();
    }

    void forgetWorld() {
        if (viewpoint) viewpoint->unref();
        for (SoNode* node : {static_cast<SoNode*>(sky), static_cast<SoNode*>(navigation)})
            if (node) node->unref();
        sky = nullptr;
        navigation = nullptr;
        viewpoint = nullptr;
        world.reset();
        placed = false;
    }

    void takeWorld(const std::shared_ptr<const World>& next) {
        forgetWorld();
        world = next;
        if (!world) return;
        SoNode* scene = world->root;
        if ((sky = firstOf<SoVRMLBackground>(scene))) sky->ref();
        if ((navigation = firstOf<SoVRMLNavigationInfo>(scene))) navigation->ref();
        firstOf<SoVRMLViewpoint>(scene, &viewpoint);
        bounds.makeEmpty();
        const float* b = world->bounds;
        if (b[0] <= b[3]) bounds.setBounds(b[0], b[1], b[2], b[3], b[4], b[5]);
    }

    // The camera for this frame. The search, the bounds and the fit are done only when
    // the world, the size or the user's pose changed, or the groups above the world's
    // viewpoint moved it.
    void placeCamera(const CameraPose* user, const SbViewportRegion& viewport) {
        SbMatrix matrix = SbMatrix::identity();
        if (!user && viewpoint) {
            SoGetMatrixAction matrixAction(viewport);
            matrixAction.apply(viewpoint);
            matrix = matrixAction.getMatrix();
        }
        const bool same = placed && posed == (user != nullptr) &&
                          (user ? std::memcmp(user, &pose, sizeof pose) == 0
                                : matrix == viewpointMatrix);
        if (same) return;
        placed = true;
        posed = user != nullptr;
        if (user) pose = *user;
        viewpointMatrix = matrix;
        if (user) {
            camera->position = positionOf(*user);
            camera->orientation = orientationOf(*user);
            camera->heightAngle = user->heightAngle;
            camera->focalDistance = user->focalDistance;
            fitDepth(camera, bounds);
        } else if (viewpoint) {
            setFromViewpoint(camera, static_cast<SoVRMLViewpoint*>(viewpoint->getTail()), matrix);
            fitDepth(camera, bounds);
        } else {
            camera->heightAngle = 0.785398f;
            camera->viewAll(world->root, viewport);
        }
        SbVec3f direction;
        camera->orientation.getValue().multVec(SbVec3f(0, 0, -1), direction);
        light->direction = direction;
    }
};

Painter::Painter() = default;
Painter::~Painter() = default;

void Painter::forget() { kept_.reset(); }

bool Painter::camera(Camera* camera) const {
    if (!kept_ || !kept_->world || !kept_->placed) return false;
    const SoPerspectiveCamera* used = kept_->camera;
    const SbVec3f position = used->position.getValue();
    const float* q = used->orientation.getValue().getValue();
    for (int i = 0; i < 3; ++i) camera->position[i] = position[i];
    for (int i = 0; i < 4; ++i) camera->orientation[i] = q[i];
    camera->heightAngle = used->heightAngle.getValue();
    camera->nearDistance = used->nearDistance.getValue();
    camera->farDistance = used->farDistance.getValue();
    return true;
}

const SoPerspectiveCamera* Painter::lastCamera(int* width, int* height) const {
    if (!kept_ || !kept_->world || !kept_->placed) return nullptr;
    *width = kept_->width;
    *height = kept_->height;
    return kept_->camera;
}

bool Painter::draw(const std::shared_ptr<const World>& world, const State& state, int width,
                   int height, std::vector<std::uint8_t>* rgba, std::string* error,
                   const CameraPose* pose) {
    if (!sizeAllowed(width, height, error)) return false;
    // Resized only when the size changes, and not cleared: the clear overwrites every pixel.
    rgba->resize(static_cast<std::size_t>(width) * height * 4);
    return draw(world, state, width, height, rgba->data(), error, pose);
}

bool Painter::sizeAllowed(int width, int height, std::string* error) {
    if (width >= 1 && height >= 1 && width <= maxSide && height <= maxSide) return true;
    *error = "picture size " + std::to_string(width) + "x" + std::to_string(height) +
             " outside 1..8192";
    return false;
}

bool Painter::draw(const std::shared_ptr<const World>& world, const State& state, int width,
                   int height, std::uint8_t* pixels, std::string* error, const CameraPose* pose,
                   void (*rowsDone)(int rows, void* context), void* rowsContext) {
    ensureEngine();
    if (!sizeAllowed(width, height, error)) return false;
    Canvas* target = canvas(error);
    if (!target) return false;
    if (!target->target(width, height, error)) return false;

    if (!kept_) kept_ = std::make_unique<Kept>();
    Kept& kept = *kept_;
    const SbViewportRegion viewport(static_cast<short>(width), static_cast<short>(height));
    if (!kept.render) {
        kept.render = new SoGLRenderAction(viewport);
        kept.render->setCacheContext(target->cacheContext);
    }
    if (width != kept.width || height != kept.height) {
        kept.render->setViewportRegion(viewport);
        kept.width = width;
        kept.height = height;
        kept.placed = false;  // the camera's fit depends on the picture's shape
    }
    if (kept.world != world) kept.takeWorld(world);

    SbColor background(state.background[0], state.background[1], state.background[2]);
    bool headlight = state.headlight;
    if (world) {
        if (kept.sky && kept.sky->skyColor.getNum() > 0) background = kept.sky->skyColor[0];
        if (kept.navigation) headlight = headlight && kept.navigation->headlight.getValue();
        kept.placeCamera(pose, viewport);
        if (kept.light->on.getValue() != headlight) kept.light->on = headlight;
    }

    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(background[0], background[1], background[2], 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (world) {
        // Alpha stays as the clear left it, opaque, whatever the world blends.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
        glEnable(GL_DEPTH_TEST);
        kept.root->addChild(world->root);
        kept.render->apply(kept.root);
        kept.root->removeChild(2);
    }
    // Read back bottom band first in GL's rows, which is the top band in the caller's
    // (rows top first): each band is turned over as it is read.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const int band = std::max(1, (height + bands - 1) / bands);
    for (int top = 0; top < height; top += band) {
        const int rows = std::min(band, height - top);
        glReadPixels(0, height - top - rows, width, rows, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels + static_cast<std::size_t>(top) * rowBytes);
        if (rowsDone) rowsDone(top + rows, rowsContext);
    }
    glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
    return true;
}

void prepareCanvas() {
    Painter painter;
    std::vector<std::uint8_t> rgba;
    std::string error;
    painter.draw(nullptr, State{}, 1, 1, &rgba, &error);
}

void warmUp() {
    static const char* const scene = R"(#VRML V2.0 utf8
Background { skyColor 0.2 0.3 0.4 }
Transform { children [
  Shape { appearance Appearance { material Material { diffuseColor 0.8 0.2 0.2 specularColor 1 1 1 shininess 0.6 } }
          geometry Box {} }
  Shape { appearance Appearance { material Material { diffuseColor 0.2 0.8 0.2 transparency 0.5 } }
          geometry Sphere {} }
  Shape { appearance Appearance { material Material { emissiveColor 0 0 1 } } geometry Cylinder {} }
  Shape { appearance Appearance { material Material {} } geometry Cone {} }
  Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 ]
                                    color Color { color [ 1 0 0, 0 1 0, 0 0 1 ] } solid FALSE } }
  Shape { appearance Appearance { material Material { diffuseColor 1 1 0 } }
          geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 ]
                                    normal Normal { vector [ 0 0 1 ] } normalPerVertex FALSE } }
  Shape { geometry IndexedLineSet { coord Coordinate { point [ 0 0 0, 1 1 1 ] } coordIndex [ 0 1 -1 ] } }
  Shape { geometry PointSet { coord Coordinate { point [ 0 0 0 ] } } }
  Shape { appearance Appearance { material Material {} texture PixelTexture { image 2 2 3 0xff0000 0x00ff00 0x0000ff 0xffffff } }
          geometry Box {} }
  Shape { geometry Box {} }
] }
)";
    std::string error;
    std::shared_ptr<World> world = worldOf(scene, "warm-up", &error);
    if (!world) return;
    Painter painter;
    std::vector<std::uint8_t> rgba;
    for (bool headlight : {true, false}) {
        State state;
        state.headlight = headlight;
        painter.draw(world, state, 32, 24, &rgba, &error);
    }
}

bool warmUpLights() {
    // D, P and S: a directional, point and spot light, in this order after the headlight
    // (the renderer's program depends on each light's kind and place in the list), the
    // likeliest first; f and F: linear and exponential fog.
    static const char* const sets[] = {"D", "DD", "P", "S", "DDD", "DP", "f", "F"};
    static std::size_t next = 0;  // a set and the headlight on or off
    if (next >= 2 * std::size(sets)) return false;
    std::string scene = "#VRML V2.0 utf8\n";
    for (const char* kind = sets[next / 2]; *kind; ++kind) {
        switch (*kind) {
            case 'D': scene += "DirectionalLight { direction 0 -1 -1 }\n"; break;
            case 'P': scene += "PointLight { location 0 2 2 radius 100 }\n"; break;
            case 'S': scene += "SpotLight { location 0 2 2 direction 0 -1 -1 radius 100 }\n"; break;
            case 'f': scene += "Fog { visibilityRange 50 }\n"; break;
            case 'F': scene += "Fog { fogType \"EXPONENTIAL\" visibilityRange 50 }\n"; break;
        }
    }
    // The lit looks that the renderer's program tells apart: a material (shininess above 0
    // and 0), colours per vertex under a material, a texture under a material.
    scene += R"(Transform { children [
  Shape { appearance Appearance { material Material { diffuseColor 0.8 0.2 0.2 } } geometry Box {} }
  Shape { appearance Appearance { material Material { specularColor 1 1 1 shininess 0 } } geometry Sphere {} }
  Shape { appearance Appearance { material Material {} }
          geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 ]
                                    color Color { color [ 1 0 0, 0 1 0, 0 0 1 ] } } }
  Shape { appearance Appearance { material Material {} texture PixelTexture { image 2 2 3 0xff0000 0x00ff00 0x0000ff 0xffffff } }
          geometry Cone {} }
] }
)";
    State state;
    state.headlight = next % 2 == 0;
    ++next;
    std::string error;
    if (std::shared_ptr<World> world = worldOf(scene, "warm-up", &error)) {
        std::vector<std::uint8_t> rgba;
        Painter().draw(world, state, 32, 24, &rgba, &error);
    }
    return true;
}

}  // namespace worldviewer::detail
