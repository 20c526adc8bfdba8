// Motion as live sources in the real program: a BVH clip by the wall clock, and a VMC
// stream from a real liblo sender, with what is dropped counted in the summary.
#include "live/LiveChild.h"
#include "support/Support.h"

#include <gtest/gtest.h>
#include <lo/lo.h>

#include <cmath>
#include <csignal>
#include <memory>
#include <sstream>

namespace {

// The angles a node was sent, in order.
std::vector<double> anglesOf(const std::string& trace, const std::string& node) {
    std::vector<double> angles;
    for (const std::string& line : live::linesOf(trace)) {
        std::istringstream in(line);
        std::string call, name;
        double x, y, z, angle;
        if (in >> call >> name >> x >> y >> z >> angle && call == "set_rotation" && name == node) angles.push_back(angle);
    }
    return angles;
}

TEST(LiveMotion, AClipPlaysByTheClockAndLoops) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    // 26 frames of 0.04 s: past more than once in 3 s with --loop, once without. The run's
    // time counts from its start, the clip's from the figure's pick: a slow machine (a
    // sanitizer's build, two cores) may take a second and more to pick.
    for (const bool loop : {false, true}) {
        std::vector<std::string> arguments = {"live", network, "--osc-port", "0", "--open", "--trace",
                                              "--bvh", support::fixture("motion/swing.bvh"), "--duration",
                                              "3"};
        if (loop) arguments.push_back("--loop");
        live::Child child(arguments, dir.path(""));
        ASSERT_EQ(child.wait(), 0) << child.err();
        const std::string out = child.out();
        const long long played = live::summaryValue(out, "bvh frames played");
        const long long skipped = live::summaryValue(out, "bvh frames skipped");
        if (loop) {
            EXPECT_GE(played + skipped, 30) << out;
        } else {
            EXPECT_EQ(played + skipped, 26) << out;
        }
        const std::vector<double> shoulder = anglesOf(out, "l_shoulder");
        ASSERT_EQ(static_cast<long long>(shoulder.size()), played);
        // The top of the swing, 75 degrees, came by unless the machine skipped it.
        double highest = 0;
        for (double a : shoulder) highest = std::max(highest, a);
        EXPECT_GT(highest, 60 * M_PI / 180);
        EXPECT_NE(child.err().find("live --bvh swing.bvh: no joint of 'm' for LeftShoulder RightShoulder"),
                  std::string::npos);
    }
}

// A liblo sender of VMC bundles.
class VmcSender {
public:
    explicit VmcSender(int port) : address_(lo_address_new("127.0.0.1", std::to_string(port).c_str()), lo_address_free) {}
    // A bundle of bones, each (name, the sender's quaternion x y z w), with /VMC/Ext/OK when ok.
    struct Bone {
        const char* name;
        float q[4];
    };
    void bundle(bool ok, const std::vector<Bone>& bones, bool malformed = false) {
        lo_bundle b = lo_bundle_new(LO_TT_IMMEDIATE);
        if (ok) {
            lo_message m = lo_message_new();
            lo_message_add_int32(m, 1);
            lo_bundle_add_message(b, "/VMC/Ext/OK", m);
        }
        lo_message t = lo_message_new();
        lo_message_add_float(t, 1.5f);
        lo_bundle_add_message(b, "/VMC/Ext/T", t);
        for (const Bone& bone : bones) {
            lo_message m = lo_message_new();
            lo_message_add_string(m, bone.name);
            for (int i = 0; i < 3; ++i) lo_message_add_float(m, 0.1f);
            for (int i = 0; i < (malformed ? 3 : 4); ++i) lo_message_add_float(m, bone.q[i]);
            lo_bundle_add_message(b, "/VMC/Ext/Bone/Pos", m);
        }
        EXPECT_GT(lo_send_bundle(address_.get(), b), 0);
        lo_bundle_free_recursive(b);
    }

private:
    std::unique_ptr<std::remove_pointer_t<lo_address>, void (*)(lo_address)> address_;
};

TEST(LiveMotion, VmcBundlesFromARealSenderTurnTheFigure) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    live::Child child({"live", network, "--osc-port", "0", "--open", "--trace", "--vmc", "0"}, dir.path(""));
    int port = 0;
    ASSERT_TRUE(live::waitFor([&] {
        const std::string err = child.err();
        const std::size_t at = err.find("vmc on osc.udp://127.0.0.1:");
        if (at == std::string::npos) return !child.running();
        port = std::atoi(err.c_str() + at + 27);
        return true;
    }));
    ASSERT_GT(port, 0) << child.err();
    VmcSender sender(port);
    // In the sender's left-handed frame the left arm goes out by a turn of -30 degrees
    // about z; the elbow bends by -40 degrees about x.
    const float s30 = static_cast<float>(std::sin(-M_PI / 12)), c30 = static_cast<float>(std::cos(M_PI / 12));
    const float s40 = static_cast<float>(std::sin(-M_PI / 9)), c40 = static_cast<float>(std::cos(M_PI / 9));
    sender.bundle(false, {{"LeftUpperArm", {0, 0, -0.5f, 0.866f}}});  // no OK: dropped
    sender.bundle(true, {{"LeftUpperArm", {0, 0, 0, 1}}}, true);      // a bone of 6 floats: dropped
    sender.bundle(true, {{"LeftUpperArm", {0, 0, s30, c30}}, {"LeftLowerArm", {s40, 0, 0, c40}}, {"Tail", {0, 0, 0, 1}}});
    ASSERT_TRUE(live::waitFor([&] { return anglesOf(child.out(), "l_elbow").size() == 1; }));
    child.signal(SIGINT);
    ASSERT_EQ(child.wait(), 0) << child.err();
    const std::string out = child.out();
    const std::vector<double> shoulder = anglesOf(out, "l_shoulder"), elbow = anglesOf(out, "l_elbow");
    ASSERT_EQ(shoulder.size(), 1u) << out;
    EXPECT_NEAR(shoulder[0], M_PI / 6, 1 / 10435.0);  // out to the figure's left
    ASSERT_EQ(elbow.size(), 1u);
    EXPECT_NEAR(elbow[0], -2 * M_PI / 9, 1 / 20871.0);
    EXPECT_EQ(live::summaryValue(out, "vmc bundles"), 3);
    EXPECT_EQ(live::summaryValue(out, "vmc frames applied"), 2);
    EXPECT_EQ(live::summaryValue(out, "vmc bundles without OK"), 1);
    EXPECT_EQ(live::summaryValue(out, "vmc malformed messages"), 1);
    EXPECT_NE(child.err().find("live --vmc: no joint of 'm' for Tail"), std::string::npos) << child.err();
}

}  // namespace
