// MIDI controllers against the real program: a JACK server on its dummy back end (no
// sound card), a fader box of this test's own (RtMidi ports on that server) that sends
// control changes, a 14-bit pair, pitch bend and a note, and takes feedback back.
#include "live/Jack.h"
#include "live/LiveChild.h"
#include "support/Support.h"

#include <rtmidi/RtMidi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "host/midi/SanitizerSuppressions.h"  // the fader box runs RtMidi on JACK too

namespace {

using live::Child;

std::vector<std::string> sceneCalls(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.rfind("set_rotation ", 0) == 0 || line.rfind("set_enabled ", 0) == 0) found.push_back(line);
    return found;
}

// The fader box: a port that sends, and one that takes what comes back.
class FaderBox {
public:
    FaderBox() : out_(RtMidi::UNIX_JACK, "faderbox"), in_(RtMidi::UNIX_JACK, "faderbox-motors") {
        out_.openVirtualPort("faders");
        in_.openVirtualPort("motors");
        in_.setCallback(
            [](double, std::vector<unsigned char>* bytes, void* self) {
                auto* box = static_cast<FaderBox*>(self);
                std::lock_guard lock(box->mutex_);
                box->got_.push_back(*bytes);
            },
            this);
    }
    void send(std::vector<unsigned char> bytes) { out_.sendMessage(&bytes); }
    std::vector<std::vector<unsigned char>> got() {
        std::lock_guard lock(mutex_);
        return got_;
    }

private:
    RtMidiOut out_;
    RtMidiIn in_;
    std::mutex mutex_;
    std::vector<std::vector<unsigned char>> got_;
};

class Midi : public ::testing::Test {
protected:
    void SetUp() override {
        if (system("command -v jackd >/dev/null") != 0) {
            if (getenv("CI")) FAIL() << "jackd is not installed (scripts/setup.sh installs jackd2)";
            GTEST_SKIP() << "jackd is not installed (scripts/setup.sh installs jackd2)";
        }
        jack = std::make_unique<live::JackServer>();
        ASSERT_TRUE(jack->up()) << "the JACK server on its dummy back end did not start";
        box = std::make_unique<FaderBox>();
        network = live::makeRobotNetwork(dir.path(""));
        dir.write("box.map",
                  "midi cc 1 7 m robot_left_shoulder\n"
                  "midi cc14 1 1 m robot_neck\n"
                  "midi bend 2 m robot_waist reverse\n"
                  "midi note 1 60 m behavior_1\n");
    }
    // Sends the fader at 0 every 20 ms until the program has taken one; how many it took.
    int primed(Child& child) {
        live::waitFor([&] {
            box->send({0xB0, 7, 0});
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return !sceneCalls(live::linesOf(child.out())).empty() || !child.running();
        }, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // one that was on its way
        return static_cast<int>(sceneCalls(live::linesOf(child.out())).size());
    }
    std::unique_ptr<Child> start() {
        auto child = std::make_unique<Child>(
            std::vector<std::string>{"live", network, "--osc-port", "0", "--open", "--trace", "--map",
                                     dir.path("box.map"), "--midi-api", "jack", "--midi", "faderbox"},
            dir.path(""));
        port = child->waitUntilListening();
        live::waitFor([&] {  // the whole line: standard error comes a piece at a time
            const std::string err = child->err();
            const std::size_t at = err.find("midi from ");
            return (at != std::string::npos && err.find('\n', at) != std::string::npos) || !child->running();
        });
        return child;
    }

    support::TempDir dir;
    std::unique_ptr<live::JackServer> jack;
    std::unique_ptr<FaderBox> box;
    std::string network;
    int port = 0;
};

TEST_F(Midi, ControlChangesAPairBendAndANoteMoveTheFigure) {
    std::unique_ptr<Child> child = start();
    ASSERT_GT(port, 0) << child->err() << child->out();
    ASSERT_NE(child->err().find("midi from faderbox:faders, feedback to faderbox-motors:motors"), std::string::npos)
        << child->err();
    // JACK puts a new connection in its graph at a cycle's start: the fader at 0 until
    // the program has one (what went before that cycle is not delivered).
    const int primes = primed(*child);
    ASSERT_GT(primes, 0) << child->err();
    box->send({0xB0, 7, 64});
    box->send({0xB0, 7, 127});
    box->send({0xB0, 1, 64});   // the pair's coarse part: 8192 of 16383
    box->send({0xB0, 33, 127});  // its fine part: 8319
    box->send({0xE1, 0x7F, 0x7F});  // bend on channel 2 at the top, reversed: 0
    box->send({0x90, 60, 100});     // the note: behaviour 1
    box->send({0x80, 60, 0});       // let go: nothing
    box->send({0xB0, 8, 1});        // a control the file does not give
    box->send({0xB0, 8, 2});
    const std::vector<std::string> expected = sceneCalls(live::sessionTrace(
        dir.path(""), "send m 4 0\nsend m 4 33026\nsend m 4 65535\nsend m robot_neck 32770\n"
                      "send m robot_neck 33278\nsend m robot_waist 0\nsend m behavior_1 1\n"));
    ASSERT_EQ(expected.size(), 7u);
    const std::size_t calls = expected.size() - 1 + static_cast<std::size_t>(primes);
    EXPECT_TRUE(live::waitFor([&] { return sceneCalls(live::linesOf(child->out())).size() >= calls; }, 20))
        << child->out() << child->err();
    child->signal(SIGTERM);
    ASSERT_EQ(child->wait(), 0) << child->err();
    std::vector<std::string> got = sceneCalls(live::linesOf(child->out()));
    ASSERT_EQ(got.size(), calls);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + primes),
              std::vector<std::string>(static_cast<std::size_t>(primes), expected[0]));
    got.erase(got.begin(), got.begin() + primes - 1);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(live::summaryValue(child->out(), "midi messages received"), 9 + primes);
    EXPECT_EQ(live::summaryValue(child->out(), "midi messages delivered"), 6 + primes);
    EXPECT_EQ(live::summaryValue(child->out(), "midi messages unmapped"), 2);
    const std::string err = child->err();
    const std::string said = "midi cc 1 8: not in the mapping file";
    EXPECT_NE(err.find(said), std::string::npos) << err;
    EXPECT_EQ(err.find(said), err.rfind(said)) << err;
}

TEST_F(Midi, ValuesFromElsewhereGoBackToTheDeviceButNotItsOwn) {
    std::unique_ptr<Child> child = start();
    ASSERT_GT(port, 0) << child->err();
    ASSERT_GT(primed(*child), 0) << child->err();  // the box's own values: not sent back
    ASSERT_EQ(live::oscsend(port, "/m/4 i 40000"), 0);         // 77.5 of 127: 78
    ASSERT_EQ(live::oscsend(port, "/m/robot_neck i 49152"), 0);  // 0.75 of 16383: 12287
    ASSERT_EQ(live::oscsend(port, "/m/robot_waist f 0.25"), 0);  // reversed: 0.75 again
    ASSERT_TRUE(live::waitFor([&] { return box->got().size() >= 4; }, 20)) << child->err();
    // Each input's once; values that came in different frames go back in different frames,
    // so only a pair's coarse part before its fine one is in a set order.
    std::vector<std::vector<unsigned char>> expected = {
        {0xB0, 7, 78}, {0xE1, 12287 & 0x7F, 12287 >> 7}, {0xB0, 1, 12287 >> 7}, {0xB0, 33, 12287 & 0x7F}};
    std::vector<std::vector<unsigned char>> got = box->got();
    const auto coarse = std::find(got.begin(), got.end(), expected[2]);
    const auto fine = std::find(got.begin(), got.end(), expected[3]);
    EXPECT_LT(coarse - got.begin(), fine - got.begin());
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    child->signal(SIGTERM);
    ASSERT_EQ(child->wait(), 0) << child->err();
    EXPECT_EQ(live::summaryValue(child->out(), "midi feedback messages sent"), 4);
}

TEST_F(Midi, ANoteRecallsAPoseAndTheFadersFollowIt) {
    // The fixture's network again, its figure keeping a pose.
    network = live::makeNetwork(dir.path(""), "net.txt", live::posedSends);
    dir.write("box.map", "midi cc 1 7 m robot_left_shoulder\nmidi note 1 36 m pose:up\n");
    std::unique_ptr<Child> child = start();
    ASSERT_GT(port, 0) << child->err();
    ASSERT_GT(primed(*child), 0) << child->err();  // the fader at 0, its own: not sent back
    box->send({0x90, 36, 127});
    // The pose's shoulder back on the fader: 40000 of 65535 is 78 of 127.
    ASSERT_TRUE(live::waitFor([&] { return !box->got().empty(); }, 20)) << child->err();
    child->signal(SIGTERM);
    ASSERT_EQ(child->wait(), 0) << child->err();
    EXPECT_EQ(box->got(), (std::vector<std::vector<unsigned char>>{{0xB0, 7, 78}}));
    std::vector<std::string> expected = sceneCalls(live::sessionTrace(dir.path(""), live::posedSends + "pose m up\n"));
    expected.erase(expected.begin(), expected.begin() + 2);
    const std::vector<std::string> got = sceneCalls(live::linesOf(child->out()));
    ASSERT_GE(got.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(got.end() - static_cast<long>(expected.size()), got.end()), expected);
}

TEST_F(Midi, APortThatIsNotThereIsSaidWithThePortsThereAre) {
    const live::Ran r = live::runHost("live " + network + " --osc-port 0 --duration 5 --midi-api jack --midi nothing-here",
                                      dir.path(""));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("--midi: no MIDI input named like 'nothing-here' (there are "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'faderbox:faders'"), std::string::npos) << r.err;
}

}  // namespace
