// Every source of values on the host thread, the real module library and the robot world
// behind it: after a first few values, 10,000 more through each cost no allocation (the
// process's allocator counts), and a source that holds an input never reaches a module
// that is gone or a network that was replaced.
#include "host/osc/LiveOsc.h"
#include "OscPackets.h"
#include "host/live/LivePanel.h"
#include "host/takes/Take.h"
#include "live/LiveChild.h"
#include "support/Allocations.h"

#include <gtest/gtest.h>
#include <lo/lo.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

namespace {

constexpr int values = 10000;

// The last four bytes of a message of one argument: its value, big-endian.
void setArgument(std::string& packet, std::uint32_t bits) {
    for (int i = 0; i < 4; ++i) packet[packet.size() - 4 + i] = static_cast<char>(bits >> (24 - 8 * i));
}

class Robot {
public:
    Robot() : session_({MARIONETTE_LIBDIR "/libmarionette.so", false}, out, err) {
        session_.runLine("new m", "");
        session_.runLine("open m", "");
        session_.runLine("pick m " MARIONETTE_SOURCE_DIR "/examples/robot/robot.wrl", "");
    }
    HostSession& session() { return session_; }
    int elbow() { return session_.inputIndex(session_.module("m"), "robot left elbow"); }
    std::ostringstream out, err;

private:
    HostSession session_;
};

// A WebSocket of the panel's protocol on loopback, sending "set" messages as a page does.
class PanelSocket {
public:
    explicit PanelSocket(int port) : fd_(live::panelSocket(port, "/")), open_(fd_ >= 0) {}
    ~PanelSocket() { close(fd_); }
    bool open() const { return open_; }
    // {"type":"set","module":"m","input":"N","value":V}, V of five digits.
    void set(int input, int value) {
        char text[96];
        const int length = std::snprintf(text, sizeof text,
                                         R"({"type":"set","module":"m","input":"%d","value":%05d})", input, value);
        message(text, static_cast<std::size_t>(length));
    }
    // A text message (of fewer than 126 bytes) as a masked frame, its key 0.
    void message(const char* text, std::size_t length) {
        unsigned char frame[132] = {0x81, static_cast<unsigned char>(0x80 | length), 0, 0, 0, 0};
        ASSERT_LT(length, 126u);
        std::memcpy(frame + 6, text, length);
        ASSERT_EQ(::send(fd_, frame, 6 + length, 0), static_cast<ssize_t>(6 + length));
    }
    void drain() {  // what the panel sends the page, read and let go
        char buffer[65536];
        while (recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }

private:
    int fd_ = -1;
    bool open_ = false;
};

TEST(ValueSources, TenThousandValuesThroughEachCostNoAllocation) {
    {
        // The count sees the allocations of this program and of the libraries' C code.
        allocations::Counting counting;
        auto made = std::make_unique<int>(1);
        lo_message message = lo_message_new();
        lo_message_free(message);
        EXPECT_GE(counting.count(), 2);
    }
    Robot robot;
    HostSession& session = robot.session();
    const int elbow = robot.elbow();
    long told = 0;
    ValueListening listening(session, [&](const std::string& module, int input, int) {
        if (module == "m" && input >= 0) ++told;
    });

    std::ostringstream liveErr;
    LiveRouter router(session, liveErr);
    OscDecoder decoder(router);
    std::string byNumber = intMessage("/m/" + std::to_string(elbow), 0);
    std::string byLabel = intMessage("/m/robot_left_elbow", 0);
    std::string byFloat = floatMessage("/m/robot_left_elbow", 0);
    HostSession::Input input = session.input("m", elbow);

    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("value-sources-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::optional<TakeRecorder> take;
    take.emplace(session, (folder / "take.txt").string(), (folder / "none.net").string(), liveErr);

    LivePanel panel(session, WebPanelOptions{}, 25, 64, 48, liveErr);
    const std::string url = panel.server().url();
    PanelSocket page(std::stoi(url.substr(url.rfind(':') + 1)));
    ASSERT_TRUE(page.open());
    // The page's values are taken on the host's turns, at a standing time: no picture or
    // shape is due in between.
    const auto takePage = [&](std::uint64_t until) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (panel.counts().delivered < until && std::chrono::steady_clock::now() < end) {
            page.drain();
            panel.take(session, 0, 0);
        }
        return panel.counts().delivered;
    };

    struct Source {
        const char* what;
        std::function<void(int)> send;  // the i-th value
    };
    const std::vector<Source> sources = {
        {"the session's input", [&](int i) { session.send(input, i & 0xFFFF); }},
        {"OSC by number", [&](int i) {
             setArgument(byNumber, static_cast<std::uint32_t>(i & 0xFFFF));
             decoder.feed(byNumber.data(), byNumber.size());
         }},
        {"OSC by label", [&](int i) {
             setArgument(byLabel, static_cast<std::uint32_t>(i & 0xFFFF));
             decoder.feed(byLabel.data(), byLabel.size());
         }},
        {"OSC float", [&](int i) {
             float f = static_cast<float>(i & 0xFFFF) / 65535;  // a fader's position
             std::uint32_t bits;
             std::memcpy(&bits, &f, sizeof bits);
             setArgument(byFloat, bits);
             decoder.feed(byFloat.data(), byFloat.size());
         }},
    };
    // The take writes what waits every half second and keeps the room it took: after a
    // first burst as long as the ones counted, a value only appends to it.
    const auto written = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(510));
        take->tick();
    };
    for (int i = 0; i < 15000; ++i) session.send(input, i & 0xFFFF);
    written();
    for (const Source& source : sources) {
        for (int i = 0; i < 100; ++i) source.send(i);  // what a first value makes
        const long before = told;
        {
            allocations::Counting counting;
            for (int i = 0; i < values; ++i) source.send(i);
            EXPECT_EQ(counting.count(), 0) << source.what;
        }
        EXPECT_EQ(told - before, values) << source.what;
        written();
    }
    EXPECT_EQ(router.counts().rejected, 0u) << liveErr.str();

    // The panel: its socket's messages are read on its I/O thread and handed over; the
    // host thread's part of each value is counted.
    for (int i = 0; i < 100; ++i) page.set(elbow, 10000 + i);
    ASSERT_EQ(takePage(100), 100u) << liveErr.str();
    // The page's first picture, asked for on the first turn, is taken before the count.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         panel.picturesAwaited() > 0 && std::chrono::steady_clock::now() < end;)
        panel.take(session, 0, 0);
    {
        const long before = told;
        std::uint64_t delivered = 100;
        allocations::Counting counting;
        for (int i = 0; i < values; i += 100) {
            for (int k = 0; k < 100; ++k) page.set(elbow, 10000 + i + k);
            delivered = takePage(delivered + 100);
        }
        EXPECT_EQ(counting.count(), 0) << "the web panel";
        EXPECT_EQ(delivered, 100u + values);
        EXPECT_EQ(told - before, values);
    }

    // Every value above is in the take, a line each, written at its turns.
    EXPECT_TRUE(take->finish());
    take.reset();
    std::ifstream file(folder / "take.txt");
    long lines = 0;
    for (std::string line; std::getline(file, line);) lines += line.rfind("send m ", 0) == 0;
    EXPECT_EQ(lines, told);
    std::filesystem::remove_all(folder);
}

// What sources hold (an OSC address's input, a held input) follows the network: a module
// deleted, made again or read back with a network, and ports that a world picked anew
// changed, are found again; nothing is reached through what is gone.
TEST(ValueSources, AnInputHeldFollowsTheNetworkAndNeverReachesWhatIsGone) {
    Robot robot;
    HostSession& session = robot.session();
    std::vector<std::pair<const JModuleObj*, int>> told;  // the module reached, and its input
    ValueListening listening(session, [&](const std::string& module, int input, int) {
        told.emplace_back(&session.module(module), input);
    });
    std::ostringstream liveErr;
    LiveRouter router(session, liveErr);
    OscDecoder decoder(router);
    const std::string first = intMessage("/m/0", 0);
    const std::string freeze = intMessage("/m/freeze", 0);
    const auto feed = [&](const std::string& packet) { decoder.feed(packet.data(), packet.size()); };
    HostSession::Input held = session.input("m", 0);
    const auto reached = [&](const JModuleObj* module, int input) {
        return !told.empty() && told.back() == std::make_pair(module, input);
    };
    // The link a value went through ends on the module that is there now.
    const auto linkedTo = [&](const std::string& name, int input) {
        const JModuleObj* source = session.network().module("source:" + name + ":" + std::to_string(input));
        for (const auto& link : session.network().links())
            if (link->from == source) return link->to == &session.module(name) && link->toPort == input;
        return false;
    };

    feed(first);
    feed(freeze);
    const int robotFreeze = told.back().second;
    EXPECT_GT(robotFreeze, 3);
    session.send(held, 1);
    EXPECT_TRUE(reached(&session.module("m"), 0));

    // Ports changed by a world picked anew: the label's address is found again.
    session.runLine("pick m " MARIONETTE_FIXTURES "/binding/three.wrl", "");
    feed(freeze);
    EXPECT_TRUE(reached(&session.module("m"), 3)) << "freeze follows the joints of the world picked";

    session.runLine("delete m", "");
    feed(first);
    EXPECT_EQ(router.counts().rejected, 1u);
    EXPECT_NE(liveErr.str().find("no module named 'm'"), std::string::npos) << liveErr.str();
    EXPECT_THROW(session.send(held, 2), SessionError);

    session.runLine("new m", "");  // another module of that name
    told.clear();
    feed(first);
    session.send(held, 3);
    EXPECT_EQ(told.size(), 2u);
    EXPECT_TRUE(reached(&session.module("m"), 0));
    EXPECT_TRUE(linkedTo("m", 0));

    // The network saved and read back in place of this one.
    const std::filesystem::path saved = std::filesystem::temp_directory_path() /
                                        ("value-sources-" + std::to_string(getpid()) + ".net");
    session.runLine("save " + saved.string(), "");
    const JModuleObj* before = &session.module("m");
    session.runLine("load " + saved.string(), "");
    std::filesystem::remove(saved);
    told.clear();
    feed(first);
    session.send(held, 4);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_NE(told[0].first, before);
    EXPECT_TRUE(reached(&session.module("m"), 0));
    EXPECT_TRUE(linkedTo("m", 0));
    EXPECT_EQ(router.counts().delivered, 5u);
}

// The panel's table tells one module and input from another whatever bytes their names
// hold: a request for module "a", input "b\0" "1" is not the one for module "a\0b", input 1.
TEST(ValueSources, PanelRequestsAreKeptApartWhateverTheirNamesHold) {
    Robot robot;
    HostSession& session = robot.session();
    ASSERT_TRUE(session.network().addModule("Marionette", std::string("a\0b", 3)));
    ASSERT_TRUE(session.network().addModule("Marionette", "a"));
    std::ostringstream liveErr;
    LivePanel panel(session, WebPanelOptions{}, 25, 64, 48, liveErr);
    const std::string url = panel.server().url();
    PanelSocket page(std::stoi(url.substr(url.rfind(':') + 1)));
    ASSERT_TRUE(page.open());
    const std::string first = R"({"type":"set","module":"a\u0000b","input":"1","value":5})";
    const std::string second = R"({"type":"set","module":"a","input":"b\u00001","value":6})";
    page.message(first.data(), first.size());
    page.message(second.data(), second.size());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (panel.counts().delivered + panel.counts().rejected < 2 && std::chrono::steady_clock::now() < end) {
        page.drain();
        panel.take(session, 0, 0);
    }
    EXPECT_EQ(panel.counts().delivered, 1u);
    EXPECT_EQ(panel.counts().rejected, 1u);
    EXPECT_NE(liveErr.str().find("no input labelled"), std::string::npos) << liveErr.str();
}

}  // namespace
