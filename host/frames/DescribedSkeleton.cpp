/*
 * Copies the joints that describeWorld finds into the caller's list in the same order, so that
 * parent indices still hold; a failed description returns false before that list is cleared.
 */
#include "host/describe/Describe.h"
#include "host/frames/BvhTake.h"

#include <algorithm>

bool describedSkeleton(const std::string& world, std::vector<SkeletonJoint>* joints, std::string* why) {
    describe::Figure figure;
    if (!describe::describeWorld(world, &figure, why)) return false;
    joints->clear();
    for (const describe::Joint& joint : figure.joints) {
        SkeletonJoint& made = joints->emplace_back();
        made.defName = joint.defName;
        made.parent = joint.parent;
        std::copy(joint.centre, joint.centre + 3, made.centre);
        std::copy(joint.frame, joint.frame + 9, made.frame);
    }
    return true;
}
