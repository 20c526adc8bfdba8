// OSC packets read by liblo and routed into a real network: the robot world loaded by
// the real module library in its viewer window, every value checked by the call that
// reaches the viewer control, against what the session's `send` gives for the same value.
#include "host/osc/LiveOsc.h"
#include "OscPackets.h"
#include "support/Support.h"

#include <gtest/gtest.h>
#include <lo/lo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <sstream>

namespace {

class LiveRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::clearNetwork();
        support::run("new m");
        support::run("open m");
        support::run(std::string("pick m ") + MARIONETTE_SOURCE_DIR + "/examples/robot/robot.wrl");
        support::takeTrace();
        support::takeErrors();
    }
    void TearDown() override { support::clearNetwork(); }

    void feed(std::string bytes) { decoder.feed(bytes.data(), bytes.size()); }
    // The trace that the session's own send gives for a value on an input.
    std::vector<std::string> sent(const std::string& input, int value) {
        support::run("send m " + input + " " + std::to_string(value));
        return support::takeTrace();
    }
    int countOf(const std::string& text, const std::string& what) {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    std::ostringstream err;
    LiveRouter router{support::session(), err};
    OscDecoder decoder{router};
};

TEST_F(LiveRouterTest, ValuesReachTheSceneAsTheSessionsSendDoes) {
    struct Case {
        std::string packet;
        std::string input;  // as the session's send names it
        int value;
    };
    const std::vector<Case> cases = {
        {intMessage("/m/0", 40000), "0", 40000},
        {intMessage("/m/0", 12345), "0", 12345},
        {intMessage("/m/007", 30000), "7", 30000},  // leading zeros are the same input
        // A float is a fader's position: [0, 1] over the input's range, rounded, clamped.
        {floatMessage("/m/0", 0.0f), "0", 0},
        {floatMessage("/m/0", 0.5f), "0", 32768},  // 32767.5, halves away from zero
        {floatMessage("/m/0", 1.0f), "0", 65535},
        {floatMessage("/m/0", 0.25f), "0", 16384},
        {floatMessage("/m/0", 1.0f / 65535), "0", 1},
        {floatMessage("/m/0", -2.5f), "0", 0},
        {floatMessage("/m/0", 40000.4f), "0", 65535},
        {floatMessage("/m/0", -std::numeric_limits<float>::infinity()), "0", 0},
        {floatMessage("/m/0", std::numeric_limits<float>::infinity()), "0", 65535},
        {floatMessage("/m/robot_neck", 0.75f), "\"robot neck\"", 49151},
        {floatMessage("/m/behavior_1", 1.0f), "\"behavior 1\"", 1},  // a top input's range is 0 to 1
        {intMessage("/m/0", std::numeric_limits<int>::min()), "0", std::numeric_limits<int>::min()},
        {intMessage("/m/robot_neck", 25000), "\"robot neck\"", 25000},  // a label, '_' for ' '
        {intMessage("/m/robot left elbow", 50000), "\"robot left elbow\"", 50000},
        {intMessage("/m/behavior_2", 1), "\"behavior 2\"", 1},
        {intMessage("/m/freeze", 0), "freeze", 0},
    };
    // The session's sends first, then the same values over OSC from the same start: a
    // behaviour switched on by one case is what a later freeze switches off.
    std::vector<std::vector<std::string>> expected;
    for (const Case& c : cases) {
        expected.push_back(sent(c.input, c.value));
        ASSERT_FALSE(expected.back().empty()) << c.input;
    }
    TearDown();
    SetUp();
    std::uint64_t delivered = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        feed(cases[i].packet);
        EXPECT_EQ(support::takeTrace(), expected[i]) << cases[i].input << " " << cases[i].value;
        EXPECT_EQ(router.counts().delivered, ++delivered);
    }
    EXPECT_EQ(router.counts().rejected, 0u);
    EXPECT_EQ(err.str(), "");
}

// One delivery point: values from the session's send and from OSC reach the same
// listeners, after they were delivered; rejected values reach none.
TEST_F(LiveRouterTest, EveryDeliveredValueIsToldToTheValueListeners) {
    std::vector<std::string> told;
    std::vector<std::string> traceAtTelling;
    HostSession& session = support::session();
    {
        ValueListening listening(session, [&](const std::string& module, int input, int value) {
            told.push_back(module + " " + std::to_string(input) + " " + std::to_string(value));
            // Told after the value reached the viewer control.
            traceAtTelling.push_back(support::takeTrace().empty() ? "before" : "after");
        });
        int second = 0;
        const int secondId = session.addValueListener([&](const std::string&, int, int) { ++second; });
        support::run("send m 0 40000");
        feed(intMessage("/m/robot_neck", 25000));
        feed(floatMessage("/m/0", 0.5f));
        session.removeValueListener(secondId);
        feed(intMessage("/m/99", 1));       // no such input: rejected, not told
        feed(intMessage("/nobody/0", 1));   // no such module
        EXPECT_THROW(support::run("send m 99 1"), SessionError);
        support::run("send m 1 30000");
        EXPECT_EQ(second, 3);
    }
    support::run("send m 0 1");  // the listening ended with its scope
    const int neck = session.inputIndex(session.module("m"), "robot neck");
    EXPECT_EQ(told, (std::vector<std::string>{"m 0 40000", "m " + std::to_string(neck) + " 25000",
                                              "m 0 32768", "m 1 30000"}));
    EXPECT_EQ(traceAtTelling, std::vector<std::string>(4, "after"));
}

TEST_F(LiveRouterTest, WrongMessagesAreCountedAndSaidOnceEach) {
    struct Case {
        std::string packet;
        std::string address;  // as the report shows it
        std::string why;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {intMessage("/nobody/0", 1), "\"/nobody/0\"", "no module named 'nobody'"},
        {intMessage("/m/22", 1), "\"/m/22\"", "'m' has no input 22 (it has 22)"},
        {intMessage("/m/99999999999", 1), "\"/m/99999999999\"", "has no input 99999999999"},
        {intMessage("/m/-1", 1), "\"/m/-1\"", "no input labelled '-1'"},
        {intMessage("/m/robot_nose", 1), "\"/m/robot_nose\"", "no input labelled 'robot_nose'"},
        {intMessage("/m", 1), "\"/m\"", "not an address of the form /MODULE/INPUT"},
        {intMessage("/m/", 1), "\"/m/\"", "not an address of the form /MODULE/INPUT"},
        {intMessage("//0", 1), "\"//0\"", "not an address of the form /MODULE/INPUT"},
        {intMessage("/source:m:0/0", 1), "\"/source:m:0/0\"", "'source:m:0' has no input 0 (it has 0)"},
        {serialise("/m/1", [](lo_message m) { lo_message_add_string(m, "hi"); }), "\"/m/1\"", "got \"s\""},
        {serialise("/m/2", [](lo_message m) { lo_message_add_int32(m, 1); lo_message_add_int32(m, 2); }),
         "\"/m/2\"", "got \"ii\""},
        {serialise("/m/3", [](lo_message) {}), "\"/m/3\"", "got \"\""},
        {serialise("/m/4", [](lo_message m) { lo_message_add_double(m, 5.0); }), "\"/m/4\"", "got \"d\""},
        {serialise("/m/5", [](lo_message m) { lo_message_add_int64(m, 5); }), "\"/m/5\"", "got \"h\""},
        {floatMessage("/m/9", nan), "\"/m/9\"", "the value is not a number (NaN)"},
        {floatMessage("/m/10", -nan), "\"/m/10\"", "the value is not a number (NaN)"},
        {intMessage("/m/\x01\xff", 1), "\"/m/\\x01\\xFF\"", "no input labelled"},
        // What was sent reads as it came: quotes and UTF-8 as they are; controls, C1
        // controls, stray bytes and the backslash escaped.
        {intMessage("/m/\"tail\"", 1), "\"/m/\"tail\"\"", "no input labelled '\"tail\"'"},
        {intMessage("/m/r\xc3\xb6" "bot", 1), "\"/m/r\xc3\xb6" "bot\"", "no input labelled 'r\xc3\xb6" "bot'"},
        {intMessage("/m/a\\b\xc2\x85", 1), "\"/m/a\\x5Cb\\xC2\\x85\"", "no input labelled 'a\\x5Cb\\xC2\\x85'"},
    };
    // One message before, so a value source exists; its name is not a module to send to.
    feed(intMessage("/m/0", 1));
    support::takeTrace();
    for (const Case& c : cases) {
        for (int times = 0; times < 3; ++times) feed(c.packet);
        EXPECT_TRUE(support::takeTrace().empty()) << c.address;
        const std::string said = err.str();
        EXPECT_EQ(countOf(said, c.address + ":"), 1) << said;
        const std::size_t line = said.find(c.address + ":");
        ASSERT_NE(line, std::string::npos) << said;
        EXPECT_NE(said.substr(line, said.find('\n', line) - line).find(c.why), std::string::npos)
            << said.substr(line, said.find('\n', line) - line);
    }
    EXPECT_EQ(router.counts().received, 1 + 3 * cases.size());
    EXPECT_EQ(router.counts().rejected, 3 * cases.size());
    EXPECT_EQ(router.counts().delivered, 1u);
    EXPECT_EQ(router.counts().malformed, 0u);

    // The next good message still works.
    const std::vector<std::string> expected = sent("0", 40000);
    feed(intMessage("/m/0", 40000));
    EXPECT_EQ(support::takeTrace(), expected);
}

TEST_F(LiveRouterTest, ABundleIsTakenInOrderNestedOrNot) {
    lo_bundle outer = lo_bundle_new(LO_TT_IMMEDIATE);
    lo_timetag later;
    lo_timetag_now(&later);
    later.sec += 3600;  // a time tag in the future is not waited for
    lo_bundle inner = lo_bundle_new(later);
    for (int v : {1000, 2000, 3000}) {
        lo_message m = lo_message_new();
        lo_message_add_int32(m, v);
        lo_bundle_add_message(outer, "/m/0", m);
    }
    lo_message last = lo_message_new();
    lo_message_add_int32(last, 4000);
    lo_bundle_add_message(inner, "/m/0", last);
    lo_bundle_add_bundle(outer, inner);
    std::size_t size = 0;
    void* data = lo_bundle_serialise(outer, nullptr, &size);
    std::string bytes(static_cast<const char*>(data), size);
    std::free(data);
    lo_bundle_free_recursive(outer);

    std::vector<std::string> expected;
    for (int v : {1000, 2000, 3000, 4000})
        for (const std::string& line : sent("0", v)) expected.push_back(line);
    feed(bytes);
    EXPECT_EQ(support::takeTrace(), expected);
    EXPECT_EQ(router.counts().packets, 0u);  // packets are counted by the loop that reads them
    EXPECT_EQ(router.counts().received, 4u);
    EXPECT_EQ(router.counts().delivered, 4u);
}

TEST_F(LiveRouterTest, MalformedPacketsAreCountedAndNeverCrash) {
    const std::string good = intMessage("/m/0", 40000);
    std::vector<std::string> packets = {
        "",                                   // empty
        std::string("/m/0\0\0\0\0", 8),       // no type tags
        good.substr(0, good.size() - 2),      // the value cut short
        good.substr(0, 5),                    // the address cut short
        std::string("#bundle\0", 8),          // a bundle with no time tag
        good + "junk",                        // bytes after the message
    };
    {
        // A bundle whose element claims more bytes than there are.
        lo_bundle b = lo_bundle_new(LO_TT_IMMEDIATE);
        lo_message m = lo_message_new();
        lo_message_add_int32(m, 1);
        lo_bundle_add_message(b, "/m/0", m);
        std::size_t size = 0;
        void* data = lo_bundle_serialise(b, nullptr, &size);
        std::string bytes(static_cast<const char*>(data), size);
        std::free(data);
        lo_bundle_free_recursive(b);
        packets.push_back(bytes.substr(0, bytes.size() - 4));
        bytes[16] = '\x7f';  // the element's size, far past the end
        packets.push_back(bytes);
    }
    // Found by fuzzing: a bundle whose elements are not messages, with argument types
    // that claim more bytes than they hold; the OSC reader read past the packet.
    packets.push_back(std::string(
        "\x23\x62\x75\x6e\x64\x6c\x65\x00\x00\x00\x13\x00\x00\x00\x00\x01\x00\x00\x00\x10\x01\x40\x2f\x6d\x2f\xd5\x00\x00\x2c\x6d\x00\x00\x3a\x00\x03\xe8\x00\x00\x00\x10\x2f\x6d\x0f\x32\x00\x00\x00\x00\x2c\x66\x00\x00\x44\xfa\x00\x00\x00\x00\x00\x18\x2f\x6d\x2f\x62"
        "\x65\x68\x27\x76\x98\x6f\x72\x5f\x31\x00\x00\x00\x2c\x66\x00\x00\x44\xfa\x00\x40\x00\x00\x00\x18\xaf\x2f\x6d\x2f\xd5\x68\x61\x76\x69\x6f\x72\x5f\x31\xda\x00\x00\x2c\x69\x00\x00\x3a\x00\x03\xe8\x00\x00\x00\x10\x2f\x7d\x2f\x30\x00\x00\x00\x00\x2c\x66\x00\x00"
        "\x29\xfa\x00\x00\x00\x00\x00\x18\x2f\x6d\x2f\x62\x65\x68\x61\x76\x69\x6f\x72\x5d\x30\x00\x00\x00\x2c\x66\x00\x00\x44\xfa\x00\x40\x00\x00\x00\x18\x2f\x2f\x6d\x2f\xd5\x68\x61\x76\x69\x6f\x72\x5f\x31\x00\x00\x00\x2c\x69\x00\x00\x00\x00\x01\xeb\x00\x00\x00\x00",
        192));
    std::mt19937 random(20240607);
    for (int i = 0; i < 500; ++i) {
        std::string bytes(random() % 96, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        if (i % 3 == 0 && bytes.size() > 8) bytes.replace(0, 8, "#bundle\0", 8);
        if (i % 3 == 1 && bytes.size() > 8) bytes.replace(0, 4, "/m/0", 4);
        packets.push_back(bytes);
    }
    for (const std::string& p : packets) feed(p);
    const LiveCounts& counts = router.counts();
    EXPECT_GE(counts.malformed, 8u);
    EXPECT_EQ(counts.received, counts.delivered + counts.rejected);
    // A packet with no readable address is said once, however many come; every other
    // report names an address of its own.
    std::vector<std::string> said;
    std::istringstream lines(err.str());
    for (std::string line; std::getline(lines, line);) said.push_back(line);
    int unaddressed = 0;
    for (const std::string& line : said) {
        if (line.rfind("marionette-host: live: a malformed packet", 0) == 0) ++unaddressed;
        EXPECT_EQ(std::count(said.begin(), said.end(), line), 1) << line;
    }
    EXPECT_EQ(unaddressed, 1) << err.str();
    support::takeTrace();

    const std::vector<std::string> expected = sent("0", 40000);
    feed(good);
    EXPECT_EQ(support::takeTrace(), expected);
}

TEST_F(LiveRouterTest, OnlySoManyAddressesAreSaidThenTheRestCounted) {
    const std::size_t many = LiveRouter::reportLimit + 50;
    for (std::size_t i = 0; i < many; ++i) feed(intMessage("/nobody" + std::to_string(i) + "/0", 1));
    const std::string said = err.str();
    EXPECT_EQ(countOf(said, "no module named"), static_cast<int>(LiveRouter::reportLimit));
    EXPECT_EQ(countOf(said, "the rest are counted, not reported"), 1);
    EXPECT_EQ(router.counts().rejected, many);
}

}  // namespace
