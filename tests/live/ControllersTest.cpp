// Controllers as performers own them, against the real program: float faders scaled to
// an input's range, the mapping file's addresses, and feedback to real liblo receivers
// that sent before, from every door (OSC, the web panel).
#include "live/LiveChild.h"
#include "support/Support.h"

#include <lo/lo.h>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace {

using live::Child;

std::vector<std::string> rotations(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.rfind("set_rotation ", 0) == 0) found.push_back(line);
    return found;
}

// A controller: a liblo server on a loopback port of its own, which sends from that port
// (as a surface does) and keeps every message that comes back.
class Surface {
public:
    struct Message {
        std::string path;
        char type;
        double value;
    };
    Surface() : server_(lo_server_new_with_proto(nullptr, LO_UDP, nullptr)) {
        lo_server_add_method(server_, nullptr, nullptr, &Surface::take, this);
    }
    ~Surface() {
        if (to_) lo_address_free(to_);
        lo_server_free(server_);
    }
    int port() const { return lo_server_get_port(server_); }
    void sendTo(int port, const char* path, float value) { send(port, path, "f", value); }
    void sendTo(int port, const char* path, int value) { send(port, path, "i", value); }
    // What came back within seconds, until there are at least `count` messages.
    std::vector<Message> receive(std::size_t count, double seconds = 10) {
        live::waitFor([&] {
            lo_server_recv_noblock(server_, 5);
            return messages_.size() >= count;
        }, seconds);
        return messages_;
    }
    // Everything that came in a moment now: what it may still get.
    std::vector<Message> settle(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) lo_server_recv_noblock(server_, 5);
        return messages_;
    }

private:
    template <class T>
    void send(int port, const char* path, const char* type, T value) {
        if (!to_) to_ = lo_address_new("127.0.0.1", std::to_string(port).c_str());
        ASSERT_GT(lo_send_from(to_, server_, LO_TT_IMMEDIATE, path, type, value), 0);
    }
    static int take(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* self) {
        auto* s = static_cast<Surface*>(self);
        if (argc == 1 && (types[0] == 'f' || types[0] == 'i'))
            s->messages_.push_back({path, types[0], types[0] == 'f' ? argv[0]->f : argv[0]->i});
        return 0;
    }
    lo_server server_;
    lo_address to_ = nullptr;
    std::vector<Message> messages_;
};

class Controllers : public ::testing::Test {
protected:
    void SetUp() override {
        network = live::makeRobotNetwork(dir.path(""));
        shoulder = 4;  // "robot left shoulder"
    }
    // "http://HOST:PORT" of the panel, once the run says it.
    std::string panelBase(Child& child) {
        std::string base;
        live::waitFor([&] {
            const std::string err = child.err();
            const std::size_t at = err.find("panel on http://");
            if (at == std::string::npos) return !child.running();
            const std::size_t end = err.find('/', at + 16);
            base = err.substr(at + 9, end - at - 9);
            return true;
        });
        return base;
    }
    int post(const std::string& base, int input, int value) {
        const std::string command = "curl -s -f -o /dev/null -X POST -H 'content-type: application/json' -d '{\"value\": " +
                                    std::to_string(value) + "}' '" + base + "/api/modules/m/inputs/" +
                                    std::to_string(input) + "'";
        const int raw = std::system(command.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    support::TempDir dir;
    std::string network;
    int shoulder = 0;
};

TEST_F(Controllers, AFloatFadersEndsAndMiddleLandOnTheJointsWholeRange) {
    Child child({"live", network, "--osc-port", "0", "--open", "--trace"}, dir.path(""));
    const int port = child.waitUntilListening();
    ASSERT_GT(port, 0) << child.err();
    // oscsend, liblo's own sender, as a fader's floats: 0, the middle, the top, then an int
    // as it is, and a top input's press.
    for (const char* message : {"/m/4 f 0", "/m/4 f 0.5", "/m/robot_left_shoulder f 1", "/m/4 i 1234",
                                "/m/4 f -0.5", "/m/4 f 7"})
        ASSERT_EQ(live::oscsend(port, message), 0);
    const std::vector<std::string> expected = rotations(live::sessionTrace(
        dir.path(""), "send m 4 0\nsend m 4 32768\nsend m 4 65535\nsend m 4 1234\nsend m 4 0\nsend m 4 65535\n"));
    ASSERT_EQ(expected.size(), 6u);
    EXPECT_TRUE(live::waitFor([&] { return rotations(live::linesOf(child.out())).size() >= expected.size(); }))
        << child.out();
    child.signal(SIGTERM);
    ASSERT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(rotations(live::linesOf(child.out())), expected);
    EXPECT_EQ(live::summaryValue(child.out(), "messages delivered"), 6);
}

TEST_F(Controllers, AMappedFaderDrivesTheShoulderAndUnknownAddressesAreSaidOnce) {
    dir.write("touch.map",
              "# the first page of a surface's default layout\n"
              "/1/fader1 m robot_left_shoulder\n"
              "/1/fader2 m \"robot neck\" range 16384 49152 reverse\n");
    Child child({"live", network, "--osc-port", "0", "--open", "--trace", "--map", dir.path("touch.map")},
                dir.path(""));
    const int port = child.waitUntilListening();
    ASSERT_GT(port, 0) << child.err();
    for (const char* message : {"/1/fader1 f 0.5", "/1/fader2 f 0.25", "/1/fader3 f 0.5", "/1/fader3 f 0.7",
                                "/1/fader1 i 40000"})
        ASSERT_EQ(live::oscsend(port, message), 0);
    // 0.25 of the neck's 49152 down to 16384: 40960.
    const std::vector<std::string> expected = rotations(
        live::sessionTrace(dir.path(""), "send m 4 32768\nsend m \"robot neck\" 40960\nsend m 4 40000\n"));
    EXPECT_TRUE(live::waitFor([&] { return rotations(live::linesOf(child.out())).size() >= expected.size(); }))
        << child.out() << child.err();
    child.signal(SIGTERM);
    ASSERT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(rotations(live::linesOf(child.out())), expected);
    EXPECT_EQ(live::summaryValue(child.out(), "messages rejected"), 2);
    const std::string err = child.err();
    const std::string said = "\"/1/fader3\": no module named '1'";
    EXPECT_NE(err.find(said), std::string::npos) << err;
    EXPECT_EQ(err.find(said), err.rfind(said)) << "said once: " << err;
}

TEST_F(Controllers, AMappedButtonRecallsAPoseWhenPressedNotWhenLetGo) {
    const std::string posed = live::makeNetwork(dir.path(""), "posed.net", live::posedSends);
    dir.write("touch.map", "/1/push1 m pose:up\n/1/push2 m pose:down\n");
    Child child({"live", posed, "--osc-port", "0", "--open", "--trace", "--map", dir.path("touch.map")},
                dir.path(""));
    const int port = child.waitUntilListening();
    ASSERT_GT(port, 0) << child.err();
    const std::size_t before = rotations(live::linesOf(child.out())).size();  // the value it comes back with
    for (const char* message : {"/1/push1 f 0", "/1/push1 f 1", "/1/push2 i 1"}) ASSERT_EQ(live::oscsend(port, message), 0);
    // Every joint of the pose, as the session's `pose` gives them (after its two sends).
    std::vector<std::string> expected = rotations(live::sessionTrace(dir.path(""), live::posedSends + "pose m up\n"));
    expected.erase(expected.begin(), expected.begin() + 2);
    EXPECT_TRUE(live::waitFor([&] { return child.err().find("no pose named 'down'") != std::string::npos; }))
        << child.err();
    child.signal(SIGTERM);
    ASSERT_EQ(child.wait(), 0) << child.err();
    std::vector<std::string> got = rotations(live::linesOf(child.out()));
    got.erase(got.begin(), got.begin() + static_cast<long>(before));
    EXPECT_EQ(got, expected) << child.out();
    EXPECT_EQ(live::summaryValue(child.out(), "messages delivered"), 2);  // the let-go and the press
    EXPECT_NE(child.err().find("\"/1/push2\": mapped at " + dir.path("touch.map") + ":2, but "), std::string::npos)
        << child.err();
}

// The robot network with a "controls" section of these mapping lines (written as the
// format writes one: after the first line, before the figure).
std::string networkWithControls(support::TempDir& dir, const std::string& name, const std::vector<std::string>& lines) {
    std::string text = live::readFile(live::makeRobotNetwork(dir.path("")));
    std::string section = "module \"controls\" JControlMap\n  x number 0\n  y number 0\n  width number 60\n"
                          "  height number 30\n";
    for (std::size_t i = 0; i < lines.size(); ++i)
        section += "  line_" + std::to_string(i + 1) + " text \"" + lines[i] + "\"\n";
    section += "end\n";
    text = "marionette-network 3\n" + section + text.substr(text.find('\n') + 1);
    // The closing line counts the modules: one more.
    const std::size_t end = text.rfind("end-network ") + 12;
    const std::size_t count = text.find(' ', end);
    text.replace(end, count - end, std::to_string(std::stoi(text.substr(end, count - end)) + 1));
    dir.write(name, text);
    return dir.path(name);
}

TEST_F(Controllers, MappingsKeptWithTheNetworkDriveItAndAreSavedAgain) {
    const std::string kept = networkWithControls(dir, "kept.net", {"/1/fader1 m robot_left_shoulder", "midi cc 1 7 m 4 reverse"});
    Child child({"live", kept, "--osc-port", "0", "--open", "--trace"}, dir.path(""));
    const int port = child.waitUntilListening();
    ASSERT_GT(port, 0) << child.err();
    ASSERT_EQ(live::oscsend(port, "/1/fader1 f 0.25"), 0);
    const std::vector<std::string> expected = rotations(live::sessionTrace(dir.path(""), "send m 4 16384\n"));
    EXPECT_TRUE(live::waitFor([&] { return rotations(live::linesOf(child.out())).size() >= expected.size(); }))
        << child.out() << child.err();
    child.signal(SIGTERM);
    ASSERT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(rotations(live::linesOf(child.out())), expected);
    // Read and saved again by the session: the section comes back as it was, the file version 3.
    dir.write("again.session", "load " + kept + "\nsave again.net\n");
    const live::Ran again = live::runHost("run " + dir.path("again.session"), dir.path(""));
    ASSERT_EQ(again.status, 0) << again.err;
    const std::string saved = live::readFile(dir.path("again.net"));
    EXPECT_EQ(saved.rfind("marionette-network 3\n", 0), 0u) << saved;
    EXPECT_NE(saved.find("module \"controls\" JControlMap\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("  line_1 text \"/1/fader1 m robot_left_shoulder\"\n  line_2 text \"midi cc 1 7 m 4 reverse\"\n"),
              std::string::npos)
        << saved;
    // A line the section holds that can't be used stops the run as a mapping file's does.
    const std::string wrong = networkWithControls(dir, "wrong.net", {"/1/fader1 m 4", "/1/fader2 m robot_tail"});
    const live::Ran r = live::runHost("live " + wrong + " --osc-port 0 --duration 5", dir.path(""));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("--map: " + wrong + " (controls):2: 'm': no input labelled 'robot_tail'"), std::string::npos)
        << r.err;
}

TEST_F(Controllers, AWrongMappingFileStopsTheRunWithItsFileAndLine) {
    dir.write("bad.map", "/1/fader1 m 4\n/1/fader2 m robot_tail\n");
    dir.write("worse.map", "/1/fader1 m 4\nmidi cc 0 7 m 4\n");
    for (const auto& [file, said] : std::vector<std::pair<std::string, std::string>>{
             {"bad.map", "bad.map:2: 'm': no input labelled 'robot_tail'"},
             {"worse.map", "worse.map:2: a MIDI channel is a whole number from 1 to 16, not '0'"},
             {"none.map", "none.map: can't read it: No such file or directory"}}) {
        const live::Ran r = live::runHost("live " + network + " --osc-port 0 --duration 5 --map " + dir.path(file),
                                          dir.path(""));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("marionette-host: live: --map: " + dir.path(said)), std::string::npos) << r.err;
    }
}

TEST_F(Controllers, FeedbackReachesEverySenderSeenInItsOwnFormButNeverTheValuesOwnSender) {
    dir.write("touch.map", "/1/fader1 m robot_left_shoulder\n");
    Surface fixed;  // a surface that listens on a port of its own, given with --osc-send
    Child child({"live", network, "--osc-port", "0", "--open", "--http", "0", "--fps", "25", "--map",
                 dir.path("touch.map"), "--osc-send", "127.0.0.1:" + std::to_string(fixed.port())},
                dir.path(""));
    const int port = child.waitUntilListening();
    ASSERT_GT(port, 0) << child.err();
    const std::string base = panelBase(child);
    ASSERT_FALSE(base.empty()) << child.err();

    Surface faders, numbers;  // one sends floats to a mapped address, one ints by number
    faders.sendTo(port, "/1/fader1", 0.5f);
    ASSERT_EQ(numbers.receive(1, 0.3).size(), 0u);  // the value of another, nothing yet: it sent nothing
    numbers.sendTo(port, "/m/4", 30000);
    // The fader gets the other's value at its own address as a position; the int sender
    // gets nothing of its own.
    std::vector<Surface::Message> got = faders.receive(1);
    ASSERT_EQ(got.size(), 1u) << child.err();
    EXPECT_EQ(got[0].path, "/1/fader1");
    EXPECT_EQ(got[0].type, 'f');
    EXPECT_NEAR(got[0].value, 30000.0 / 65535, 1e-6);

    // A value from the web panel reaches both, each in its form.
    ASSERT_EQ(post(base, shoulder, 50000), 0);
    got = faders.receive(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].path, "/1/fader1");
    EXPECT_NEAR(got[1].value, 50000.0 / 65535, 1e-6);
    std::vector<Surface::Message> gotInts = numbers.receive(1);
    ASSERT_EQ(gotInts.size(), 1u);
    EXPECT_EQ(gotInts[0].path, "/m/4");
    EXPECT_EQ(gotInts[0].type, 'i');
    EXPECT_EQ(gotInts[0].value, 50000);

    // A burst: at most one message an input a frame, the last value last.
    for (int i = 1; i <= 200; ++i) numbers.sendTo(port, "/m/4", 10000 + i);
    got = faders.receive(3);
    ASSERT_GE(got.size(), 3u);
    live::waitFor([&] { return std::lround(faders.receive(0).back().value * 65535) == 10200; });
    got = faders.settle(0.2);
    EXPECT_EQ(std::lround(got.back().value * 65535), 10200);
    EXPECT_LE(got.size(), 2u + 10u) << "a burst of 200 in a few frames";
    EXPECT_EQ(numbers.settle(0.1).size(), 1u) << "nothing of its own came back";

    // The fixed destination got every flush: the input's own address as an int, and the
    // mapped address as a position.
    std::vector<Surface::Message> all = fixed.receive(2);
    live::waitFor([&] {
        all = fixed.receive(0);
        return all.size() >= 2 && all[all.size() - 2].value == 10200;
    });
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].path, "/m/robot_left_shoulder");
    EXPECT_EQ(all[all.size() - 2].type, 'i');
    EXPECT_EQ(all[all.size() - 2].value, 10200);
    EXPECT_EQ(all.back().path, "/1/fader1");
    EXPECT_NEAR(all.back().value, 10200.0 / 65535, 1e-6);
    for (const Surface::Message& m : all) EXPECT_TRUE(m.path == "/m/robot_left_shoulder" || m.path == "/1/fader1") << m.path;

    child.signal(SIGTERM);
    ASSERT_EQ(child.wait(), 0) << child.err();
    EXPECT_GE(live::summaryValue(child.out(), "feedback messages sent"), 6);
    EXPECT_EQ(live::summaryValue(child.out(), "feedback messages not sent"), 0);
}

TEST_F(Controllers, AnOscSendDestinationThatIsNoAddressIsRefused) {
    for (const auto& [to, said] : std::vector<std::pair<std::string, std::string>>{
             {"nowhere", "--osc-send nowhere: give HOST:PORT"},
             {"127.0.0.1:0", "the port is a number from 1 to 65535"},
             {"127.0.0.1:99999", "the port is a number from 1 to 65535"},
             {"[::1]:9000", "--osc-send [::1]:9000: no IPv4 address"}}) {
        const live::Ran r = live::runHost("live " + network + " --osc-port 0 --duration 5 --osc-send " + to,
                                          dir.path(""));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    }
}

}  // namespace
