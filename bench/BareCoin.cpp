/*
 * Reads a VRML world with Coin and draws it into a memory buffer through an OSMesa context. The
 * constructor does what is needed once: it reads the scene, takes sky colour and headlight from
 * it, and builds a root of camera, optional light and scene. draw() then binds the buffer, clears
 * it and applies the stored render action.
 */
#include "BareCoin.h"

#include <GL/osmesa.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SbViewportRegion.h>
#include <Inventor/VRMLnodes/SoVRMLBackground.h>
#include <Inventor/VRMLnodes/SoVRMLNavigationInfo.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/elements/SoGLCacheContextElement.h>
#include <Inventor/misc/SoProtoInstance.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>

#include <stdexcept>

namespace bare {

namespace {

// A name, when given, wins and the type is ignored. The path goes with the action on return; the
// node lives on because the scene holds it.
SoNode* search(SoNode* root, SoType type, const char* name) {
    SoSearchAction search;
    if (name)
        search.setName(name);
    else
        search.setType(type);
    search.setInterest(SoSearchAction::FIRST);
    search.setSearchingAll(TRUE);
    search.apply(root);
    return search.getPath() ? search.getPath()->getTail() : nullptr;
}

}  // namespace

Picture::Picture(const std::string& world, int width, int height, const Camera& camera)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height * 4) {
    SoDB::init();
    SoInput input;
    if (!input.openFile(world.c_str())) throw std::runtime_error("can't open " + world);
    SoSeparator* scene = SoDB::readAll(&input);
    if (!scene) throw std::runtime_error("can't read " + world);
    scene_ = scene;
    // Must come before the first search: an action refs and unrefs its root, which would destroy a
    // scene with a count of zero.
    scene_->ref();
    context_ = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    if (!context_) throw std::runtime_error("can't create an OSMesa context");

    bool headlight = true;
    if (auto* sky = static_cast<SoVRMLBackground*>(
            search(scene_, SoVRMLBackground::getClassTypeId(), nullptr));
        sky && sky->skyColor.getNum() > 0)
        sky->skyColor[0].getValue(sky_[0], sky_[1], sky_[2]);
    if (auto* navigation = static_cast<SoVRMLNavigationInfo*>(
            search(scene_, SoVRMLNavigationInfo::getClassTypeId(), nullptr)))
        headlight = navigation->headlight.getValue();

    root_ = new SoSeparator;
    root_->ref();
    auto* eye = new SoPerspectiveCamera;
    eye->position.setValue(camera.position);
    eye->orientation.setValue(camera.orientation);
    eye->heightAngle = camera.heightAngle;
    eye->nearDistance = camera.nearDistance;
    eye->farDistance = camera.farDistance;
    root_->addChild(eye);
    if (headlight) {
        auto* light = new SoDirectionalLight;
        SbVec3f direction;
        // A camera looks along its own -z, so the light shines where the eye looks: a quarter turn
        // about y gives (-1, 0, 0).
        eye->orientation.getValue().multVec(SbVec3f(0, 0, -1), direction);
        light->direction = direction;
        root_->addChild(light);
    }
    // Added last, since camera and light affect only the siblings after them.
    root_->addChild(scene_);
    render_ = new SoGLRenderAction(SbViewportRegion(static_cast<short>(width), static_cast<short>(height)));
    // GL caches belong to one context; an id of its own keeps this picture from reusing another's.
    render_->setCacheContext(SoGLCacheContextElement::getUniqueCacheContext());
}

Picture::~Picture() {
    delete render_;
    if (root_) root_->unref();
    if (scene_) scene_->unref();
    if (context_) OSMesaDestroyContext(static_cast<OSMesaContext>(context_));
}

SoNode* Picture::node(const char* name) const {
    if (SoNode* plain = search(scene_, SoType::badType(), name)) return plain;
    // A PROTO instance carries its DEF name itself, beside the graph.
    SoSearchAction all;
    // Derived types match too, so this finds every node.
    all.setType(SoNode::getClassTypeId());
    all.setInterest(SoSearchAction::ALL);
    all.setSearchingAll(TRUE);
    all.apply(scene_);
    const SoPathList& paths = all.getPaths();
    for (int i = 0; i < paths.getLength(); ++i)
        if (SoProtoInstance* instance = SoProtoInstance::findProtoInstance(paths[i]->getTail());
            instance && instance->getName() == name)
            return instance;
    return nullptr;
}

const std::vector<std::uint8_t>& Picture::draw() {
    // Bound on each frame, as another Picture may have made its context current; the pixel store
    // call below acts on the current one.
    OSMesaMakeCurrent(static_cast<OSMesaContext>(context_), pixels_.data(), GL_UNSIGNED_BYTE,
                      width_, height_);
    OSMesaPixelStore(OSMESA_Y_UP, 0);
    glClearColor(sky_[0], sky_[1], sky_[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    render_->apply(root_);
    // Drawing must be complete before the caller reads the buffer, which the next draw()
    // overwrites.
    glFinish();
    return pixels_;
}

}  // namespace bare
