// The joints of a loaded world, found the way a figure is built: instances of a PROTO
// named Joint, and Transforms whose DEF names carry H-Anim's "hanim_" prefix, walked
// depth first through groups, prototype bodies and Inlines, with the matrix of every
// Transform on the way, so each joint's centre comes out in world coordinates.
#include "platform/worldprocess/Scene.h"

#include <Inventor/SbMatrix.h>
#include <Inventor/SbRotation.h>
#include <Inventor/SbVec3f.h>
#include <Inventor/VRMLnodes/SoVRMLInline.h>
#include <Inventor/VRMLnodes/SoVRMLTransform.h>
#include <Inventor/fields/SoMFFloat.h>
#include <Inventor/fields/SoMFNode.h>
#include <Inventor/fields/SoSFRotation.h>
#include <Inventor/fields/SoSFString.h>
#include <Inventor/fields/SoSFVec3f.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/misc/SoProto.h>
#include <Inventor/misc/SoProtoInstance.h>
#include <Inventor/nodes/SoSeparator.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace worldviewer::detail {

namespace {

// The test against this is case-sensitive and covers only the start of the name: "hanim_l_knee"
// passes, "l_knee" and "hanim" do not.
constexpr const char* hanimPrefix = "hanim_";

// The type is checked before the cast, because a PROTO may declare a field of the same name with
// another type. A null node, an absent field and a field of the wrong type all give null, so
// callers need one test.
template <class Field>
const Field* fieldOf(SoNode* node, const char* name) {
    SoField* field = node ? node->getField(SbName(name)) : nullptr;
    return field && field->isOfType(Field::getClassTypeId()) ? static_cast<const Field*>(field) : nullptr;
}

// Values that are not finite are dropped and the later ones move up. The cap counts the values
// kept, not the entries read.
std::vector<float> floatsOf(SoNode* node, const char* name) {
    std::vector<float> values;
    if (const auto* field = fieldOf<SoMFFloat>(node, name))
        for (int i = 0; i < field->getNum() && values.size() < worldprocess::maxLimitValues; ++i)
            if (std::isfinite((*field)[i])) values.push_back((*field)[i]);
    return values;
}

// An absent field and an empty one both give an empty string. Text from the world is cut to a
// bounded length.
std::string textOf(SoNode* node, const char* name) {
    const auto* field = fieldOf<SoSFString>(node, name);
    std::string text = field ? field->getValue().getString() : "";
    if (text.size() > worldprocess::maxJointText) text.resize(worldprocess::maxJointText);
    return text;
}

// The DEF name may sit on the node in the scene or on the PROTO instance it stands for. The node's
// own name wins, and node must not be null.
std::string defNameOf(SoNode* node, SoProtoInstance* instance) {
    std::string name = node->getName().getString();
    if (name.empty() && instance) name = instance->getName().getString();
    if (name.size() > worldprocess::maxJointText) name.resize(worldprocess::maxJointText);
    return name;
}

bool finite3(const SbVec3f& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

class Walk {
public:
    explicit Walk(const World& world) : world_(world) {}

    // Takes the matrix, parent index and Inline depth by value, so what one branch changes never
    // reaches its siblings. A parent of -1 means no joint above.
    void visit(SoNode* node, const SbMatrix& toWorld, int parent, int inlines) {
        // Prototype definitions are skipped. A node reached again through USE is not walked twice,
        // so it keeps the place where it was met first, and a loop in the graph ends here.
        if (!node || node->isOfType(SoProto::getClassTypeId()) || !seen_.insert(node).second) return;
        if (found_.joints.size() >= worldprocess::maxSceneJoints) return;
        SoProtoInstance* instance = SoProtoInstance::findProtoInstance(node);
        const std::string protoName = instance ? instance->getProtoName().getString() : "";
        // Only the first Humanoid met supplies the joint order.
        if (protoName == "Humanoid" && !humanoid_) humanoid_ = instance;

        SbMatrix below = toWorld;
        if (node->isOfType(SoVRMLTransform::getClassTypeId())) {
            auto* transform = static_cast<SoVRMLTransform*>(node);
            // Rotation and scale act about center, so that point is moved by the translation
            // alone: translation 0 1 0 with center 0 0.5 0 puts the pivot at 0 1.5 0 in the
            // parent's coordinates.
            const SbVec3f centre = transform->translation.getValue() + transform->center.getValue();
            SbMatrix local;
            local.setTransform(transform->translation.getValue(), transform->rotation.getValue(),
                               transform->scale.getValue(), transform->scaleOrientation.getValue(),
                               transform->center.getValue());
            below = local;
            below.multRight(toWorld);  // row vectors: the local matrix first
            const std::string def = defNameOf(node, instance);
            // The prefix counts only on a Transform that is not the body of a PROTO instance; an
            // instance must be of the PROTO named Joint, whatever its DEF name.
            const bool joint = protoName == "Joint" ||
                               (!instance && def.compare(0, std::strlen(hanimPrefix), hanimPrefix) == 0);
            // The centre is in the parent's coordinates, hence toWorld and not below. The new
            // index becomes the parent of the joints underneath.
            if (joint) parent = addJoint(node, instance, def, toWorld, centre, parent, inlines);
        } else if (protoName == "Joint") {
            // A Joint whose body is not a Transform has nothing to turn; it is listed so the
            // host can say why it is skipped.
            parent = addJoint(node, instance, defNameOf(node, instance), toWorld, SbVec3f(0, 0, 0),
                              parent, inlines);
        }
        // Raised after the node itself was handled, so only what lies inside the Inline counts as
        // one deeper.
        if (node->isOfType(SoVRMLInline::getClassTypeId())) ++inlines;
        if (SoChildList* children = node->getChildren())
            for (int i = 0; i < children->getLength(); ++i) visit((*children)[i], below, parent, inlines);
    }

    // Call once, after the walk: it needs the full index and moves the result out.
    worldprocess::SceneJoints finish() {
        if (humanoid_) {
            if (const auto* list = fieldOf<SoMFNode>(humanoid_, "joints")) {
                found_.humanoid = true;
                std::unordered_set<int> listed;
                // With joints A (index 0) and B (index 2), a list of A, B, A and a null entry
                // gives the order 0, 2 and one unknown entry; the repeat is dropped.
                for (int i = 0; i < list->getNum(); ++i) {
                    SoNode* entry = (*list)[i];
                    auto at = index_.find(entry);
                    // The list may name the body's node or the instance, so both are tried.
                    if (at == index_.end() && entry)
                        if (SoProtoInstance* instance = SoProtoInstance::findProtoInstance(entry))
                            at = index_.find(instance);
                    if (at == index_.end()) {
                        ++found_.humanoidEntriesUnknown;
                    } else if (listed.insert(at->second).second) {
                        found_.humanoidOrder.push_back(at->second);
                    }
                }
            }
        }
        return std::move(found_);
    }

private:
    int addJoint(SoNode* node, SoProtoInstance* instance, const std::string& def,
                 const SbMatrix& toWorld, const SbVec3f& centre, int parent, int inlines) {
        worldprocess::SceneJoint joint;
        joint.defName = def;
        joint.nodeType = instance ? "Joint" : "Transform";
        joint.parent = parent;
        joint.inlineDepth = inlines;
        SbVec3f world;
        toWorld.multVecMatrix(centre, world);
        // A centre that overflowed is not copied, and the joint keeps its initial one.
        if (finite3(world))
            for (int i = 0; i < 3; ++i) joint.centre[i] = world[i];
        // The frame its rotation turns in is its parent's (the rotation field replaces its own).
        for (int c = 0; c < 3; ++c) {
            SbVec3f direction;
            // Axis c fills frame[c * 3] to frame[c * 3 + 2]. Under a quarter turn about z and a
            // scale of 2, the x axis becomes 0 2 0, and dividing by its length stores 0 1 0. An
            // axis scaled to nothing has no direction and is left as it was.
            toWorld.multDirMatrix(SbVec3f(c == 0, c == 1, c == 2), direction);
            const float length = direction.length();
            if (finite3(direction) && length > 0)
                for (int i = 0; i < 3; ++i) joint.frame[c * 3 + i] = std::clamp(direction[i] / length, -1.0f, 1.0f);
        }
        // A PROTO's interface fields belong to the instance, not to the Transform in its body.
        SoNode* fields = instance ? static_cast<SoNode*>(instance) : node;
        joint.name = textOf(fields, "name");
        joint.jointType = textOf(fields, "jointType");
        if (const auto* axis = fieldOf<SoSFVec3f>(fields, "jointAxis"); axis && finite3(axis->getValue())) {
            joint.hasJointAxis = true;
            for (int i = 0; i < 3; ++i) joint.jointAxis[i] = axis->getValue()[i];
        }
        joint.llimit = floatsOf(fields, "llimit");
        joint.ulimit = floatsOf(fields, "ulimit");
        // What binding will find under the name: the first node DEF'd so, and its event-in.
        SoNode* named = def.empty() ? nullptr : world_.find(def);
        // True when the name leads to some node other than this joint, as when two joints share a
        // DEF name.
        joint.nameTaken = named && named != node && named != instance;
        // Looked up on the node the name leads to, which is not this joint when nameTaken is set.
        SoField* turn = named ? findEventIn(named, "set_rotation") : nullptr;
        joint.hasRotation = turn && turn->isOfType(SoSFRotation::getClassTypeId());
        const int index = static_cast<int>(found_.joints.size());
        found_.joints.push_back(std::move(joint));
        // Both keys lead to the same joint, which lets finish() resolve either kind of entry.
        index_.emplace(node, index);
        if (instance) index_.emplace(instance, index);
        return index;
    }

    // Held by reference, so the world must outlive the walk.
    const World& world_;
    worldprocess::SceneJoints found_;
    std::unordered_set<SoNode*> seen_;
    std::unordered_map<const SoNode*, int> index_;
    SoProtoInstance* humanoid_ = nullptr;
};

}  // namespace

worldprocess::SceneJoints findJoints(const World& world) {
    Walk walk(world);
    walk.visit(world.root, SbMatrix::identity(), -1, 0);
    return walk.finish();
}

}  // namespace worldviewer::detail
