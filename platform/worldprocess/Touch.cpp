/*
 * Turns pixels of the last picture into world rays and hits, world points back into pixels, and
 * joints into pivots, axes and parent indices. The pixel functions start from painter.lastCamera
 * and give false while it has none; the joint functions need only the world's root. Joints are
 * first swapped for the nodes that lie in the graph, because they are matched by node pointer
 * against Open Inventor paths. Nothing is kept between calls.
 */
#include "platform/worldprocess/Touch.h"

#include <Inventor/SbLine.h>
#include <Inventor/SbViewVolume.h>
#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoPickedPoint.h>
#include <Inventor/VRMLnodes/SoVRMLTransform.h>
#include <Inventor/actions/SoGetMatrixAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/misc/SoProtoInstance.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>

#include <cmath>
#include <unordered_map>

namespace worldviewer::detail {

namespace {

// The view volume the picture was drawn with: the camera fits its height angle to the
// picture's shape as a camera that adjusts to its viewport does.
bool viewVolume(const Painter& painter, SbViewVolume* volume, int* width, int* height) {
    const SoPerspectiveCamera* camera = painter.lastCamera(width, height);
    if (!camera) return false;
    const float aspect = static_cast<float>(*width) / static_cast<float>(*height);
    *volume = camera->getViewVolume(aspect);
    // A picture 300 wide and 600 high has aspect 0.5, so the volume is scaled by 2: its width then
    // spans what the height angle gave. Without this, rays in upright pictures would miss what was
    // drawn.
    if (aspect < 1.0f) volume->scale(1.0f / aspect);
    return true;
}

// A PROTO instance is named in the world, but what lies in the scene graph is its body's
// root node.
const SoNode* inGraph(const SoNode* node) {
    if (node && node->isOfType(SoProtoInstance::getClassTypeId()))
        return const_cast<SoProtoInstance*>(static_cast<const SoProtoInstance*>(node))->getRootNode();
    return node;
}

SbVec2f normalised(double x, double y, int width, int height) {
    // Inventor's normalised points run from 0 to 1 with y upward, so y is flipped: in a picture
    // 200 high, y = 50 gives 0.75.
    return SbVec2f(static_cast<float>(x / width), static_cast<float>(1.0 - y / height));
}

}  // namespace

bool rayAt(const Painter& painter, double x, double y, PixelRay* ray) {
    SbViewVolume volume;
    int width = 0, height = 0;
    if (!viewVolume(painter, &volume, &width, &height)) return false;
    SbLine line;
    volume.projectPointToLine(normalised(x, y, width, height), line);
    const SbVec3f& from = line.getPosition();
    const SbVec3f& along = line.getDirection();
    for (int i = 0; i < 3; ++i) {
        ray->origin[i] = from[i];
        ray->direction[i] = along[i];
    }
    return true;
}

bool projectPoint(const Painter& painter, const float world[3], double* x, double* y) {
    SbViewVolume volume;
    int width = 0, height = 0;
    if (!viewVolume(painter, &volume, &width, &height)) return false;
    const SbVec3f point(world[0], world[1], world[2]);
    // Behind the eye a projection folds over: refuse it.
    const SbVec3f toPoint = point - volume.getProjectionPoint();
    if (toPoint.dot(volume.getProjectionDirection()) <= 0) return false;
    SbVec3f screen;
    volume.projectToScreen(point, screen);
    *x = screen[0] * width;
    *y = (1.0 - screen[1]) * height;
    // A point off to the side still gives true: x and y then lie outside the picture, and the
    // caller must compare them with its size.
    return true;
}

bool pickAt(const Painter& painter, const World& world, double x, double y,
            const std::vector<SoNode*>& joints, PixelPick* pick) {
    int width = 0, height = 0;
    const SoPerspectiveCamera* camera = painter.lastCamera(&width, &height);
    if (!camera || !world.root) return false;
    *pick = PixelPick{};
    // The picture's own graph: its camera, then the world.
    SoSeparator* scene = new SoSeparator;
    // A new node has no references; without this one, the action's own ref and unref would delete
    // the scene.
    scene->ref();
    scene->addChild(const_cast<SoPerspectiveCamera*>(camera));
    scene->addChild(world.root);
    SoRayPickAction action(SbViewportRegion(static_cast<short>(width), static_cast<short>(height)));
    action.setNormalizedPoint(normalised(x, y, width, height));
    action.setRadius(0.5f);
    action.apply(scene);
    if (const SoPickedPoint* picked = action.getPickedPoint()) {
        pick->hit = true;
        const SbVec3f& point = picked->getPoint();
        for (int i = 0; i < 3; ++i) pick->point[i] = point[i];
        std::unordered_map<const SoNode*, int> wanted;
        for (std::size_t i = 0; i < joints.size(); ++i)
            wanted.emplace(inGraph(joints[i]), static_cast<int>(i));
        const SoPath* path = picked->getPath();
        // From the geometry hit up towards the root, so the deepest listed joint wins: with upper
        // arm and forearm listed, a hit on the hand gives the forearm.
        for (int i = path->getLength() - 1; i >= 0 && pick->joint < 0; --i) {
            const auto found = wanted.find(path->getNode(i));
            if (found != wanted.end()) pick->joint = found->second;
        }
    }
    scene->removeAllChildren();
    scene->unref();
    return true;
}

std::vector<int> jointParents(const World& world, const std::vector<SoNode*>& joints) {
    std::vector<int> parents(joints.size(), -1);
    if (!world.root) return parents;
    std::unordered_map<const SoNode*, int> listed;
    for (std::size_t i = 0; i < joints.size(); ++i)
        if (joints[i]) listed.emplace(inGraph(joints[i]), static_cast<int>(i));
    for (std::size_t i = 0; i < joints.size(); ++i) {
        const SoNode* node = inGraph(joints[i]);
        if (!node) continue;
        SoSearchAction search;
        search.setNode(const_cast<SoNode*>(node));
        search.setInterest(SoSearchAction::FIRST);
        // Also looks into children a traversal would skip, such as a Switch's unchosen ones, so a
        // joint hidden just now is still found.
        search.setSearchingAll(TRUE);
        search.apply(world.root);
        const SoPath* path = search.getPath();
        if (!path) continue;
        // Starts just above the joint itself, which ends the path. With joints {ankle, hip} and
        // the path root, hip, knee, ankle, k goes from 2 (knee, not listed) to 1 (hip), so
        // parents[0] becomes 1.
        for (int k = path->getLength() - 2; k >= 0 && parents[i] < 0; --k) {
            const auto found = listed.find(path->getNode(k));
            if (found != listed.end()) parents[i] = found->second;
        }
    }
    return parents;
}

bool jointPlace(const World& world, SoNode* joint, const float axis[3], JointPlace* place) {
    if (!world.root || !joint) return false;
    joint = const_cast<SoNode*>(inGraph(joint));
    // Tested again, since inGraph hands on whatever root a PROTO instance gives, null included.
    if (!joint) return false;
    SoSearchAction search;
    search.setNode(joint);
    search.setInterest(SoSearchAction::FIRST);
    search.setSearchingAll(TRUE);
    search.apply(world.root);
    SoPath* path = search.getPath();
    if (!path) return false;
    path->ref();
    const SbViewportRegion viewport;
    SbMatrix parent = SbMatrix::identity();
    if (path->getLength() > 1) {
        SoPath* above = path->copy(0, path->getLength() - 1);
        above->ref();
        SoGetMatrixAction matrix(viewport);
        matrix.apply(above);
        parent = matrix.getMatrix();
        above->unref();
    }
    SbVec3f pivot(0, 0, 0);
    SbMatrix frame = parent;
    if (joint->isOfType(SoVRMLTransform::getClassTypeId())) {
        const auto* transform = static_cast<const SoVRMLTransform*>(joint);
        // A Transform turns about its centre and then translates, so this point stays put whatever
        // the rotation: translation (0, 1, 0) and centre (0, 0.5, 0) give (0, 1.5, 0).
        pivot = transform->translation.getValue() + transform->center.getValue();
    } else {
        SoGetMatrixAction whole(viewport);
        whole.apply(path);
        frame = whole.getMatrix();
    }
    path->unref();
    SbVec3f centre, direction;
    frame.multVecMatrix(pivot, centre);
    // Uses parent even where frame differs, because axis is given in the parent's coordinates.
    // Scaling above the joint can change the length, hence the normalising that follows.
    parent.multDirMatrix(SbVec3f(axis[0], axis[1], axis[2]), direction);
    direction.normalize();
    for (int i = 0; i < 3; ++i) {
        place->centre[i] = centre[i];
        place->axis[i] = direction[i];
    }
    return true;
}

}  // namespace worldviewer::detail
