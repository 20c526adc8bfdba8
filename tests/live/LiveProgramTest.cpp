// `marionette-host live` as people use it: the real program on a loopback port, a
// network saved by a real session, values sent by liblo's own oscsend and by raw
// sockets, its trace, its frames on disk and its summary after a signal.
#include "live/LiveChild.h"
#include "support/Support.h"

#include <lo/lo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

namespace {

using live::Child;

// Looks only at the two ends: the eight signature bytes and the closing IEND type with its
// checksum, so a file cut short fails for want of its end. The size test comes first because it
// keeps `size() - 8` from wrapping and the two ends from overlapping.
bool completePng(const std::string& bytes) {
    static const std::string signature("\x89PNG\r\n\x1a\n", 8);
    static const std::string end("IEND\xae\x42\x60\x82", 8);
    return bytes.size() > 16 && bytes.compare(0, 8, signature) == 0 &&
           bytes.compare(bytes.size() - 8, 8, end) == 0;
}

// Each search resumes one character after the last hit, so overlapping hits count: "aa" is found
// twice in "aaa".
int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Throws when the folder does not exist. Gives bare names, not paths, and does not go into
// subfolders.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The iterator gives entries in no set order; the numbered-sequence test needs them sorted to
    // see its numbers rise.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LiveProgramTest, OscsendTurnsAJointInTheSceneAndInTheFrame) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    // What a session shows for the same: the picture before, and the call and picture after.
    live::sessionTrace(dir.path(""), "", dir.path("before.png"));
    const std::vector<std::string> expected =
        live::sessionTrace(dir.path(""), "send m 0 40000\n", dir.path("after.png"));
    // The call made by the send is the second line, and it is indexed below, so a trace of another
    // length must stop the test here.
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_EQ(expected[1].rfind("set_rotation ", 0), 0u) << expected[1];
    const std::string before = live::readFile(dir.path("before.png"));
    const std::string after = live::readFile(dir.path("after.png"));
    // Were the two pictures equal, the later wait for `after` would pass without any change in the
    // scene.
    ASSERT_NE(before, after);

    // Picked beforehand so that an explicit port is tried too: the program must report this very
    // number. Most tests here pass 0 and read back the port that was bound.
    const int port = live::freePort();
    std::filesystem::create_directories(dir.path("frames"));
    Child child({"live", network, "--osc-port", std::to_string(port), "--open", "--frames",
                 dir.path("frames"), "--trace"},
                dir.path(""));
    ASSERT_EQ(child.waitUntilListening(), port) << child.err();
    EXPECT_NE(child.err().find("opened 'm' with " + live::robotWorld() + " (16 joints bound)"),
              std::string::npos) << child.err();
    const std::string frame = dir.path("frames/m.png");
    // Compares whole files byte for byte with the session's picture. It is awaited before the
    // value is sent, so the frame on disk is known to have gone from one picture to the other.
    EXPECT_TRUE(live::waitFor([&] { return live::readFile(frame) == before; })) << child.err();

    EXPECT_EQ(live::oscsend(port, "/m/0 i 40000"), 0);
    // The added newline makes the match run to the end of the line; a longer number that begins
    // with the same digits does not pass.
    EXPECT_TRUE(live::waitFor([&] { return child.out().find(expected[1] + "\n") != std::string::npos; }))
        << child.out();
    EXPECT_TRUE(live::waitFor([&] { return live::readFile(frame) == after; }));

    child.signal(SIGTERM);
    // The summary comes at the end of the run, so the output is read for it after the exit.
    ASSERT_EQ(child.wait(), 0) << child.err();
    const std::string out = child.out();
    EXPECT_EQ(live::linesOf(out)[0], "loadWorld " + live::robotWorld());
    // One value makes one call, however many frames are drawn after it.
    EXPECT_EQ(countOf(out, "set_rotation "), 1) << out;
    EXPECT_EQ(live::summaryValue(out, "messages received"), 1);
    EXPECT_EQ(live::summaryValue(out, "messages delivered"), 1);
    EXPECT_EQ(live::summaryValue(out, "messages rejected"), 0);
    // At least two, since both the picture before and the one after were seen on disk; how many
    // more depends on timing.
    EXPECT_GE(live::summaryValue(out, "frames written"), 2);
    EXPECT_NE(child.err().find("stopped by SIGTERM"), std::string::npos);
    // The frame was replaced whole each time: no temporary is left beside it.
    EXPECT_EQ(filesIn(dir.path("frames")), std::vector<std::string>{"m.png"});
    EXPECT_EQ(live::readFile(frame), after);
}

// A network saved with a pose comes back posed: each joint's last value is given again
// through the delivery point once the world is picked (the trace shows it, as a session's
// `send` gives it), the frame shows the pose, and a behaviour that was on is not.
TEST(LiveProgramTest, OpenBringsTheSavedPoseBack) {
    support::TempDir dir;
    // Input 4 is sent before input 3, while the expected trace below has 3 before 4: the values
    // come back in the order of the inputs, not in the order they were sent.
    const std::string sends = "send m 4 57261\nsend m 3 30947\nsend m \"behavior 2\" 1\n";
    live::writeFile(dir.path("make.session"),
                    "new m\nopen m\npick m " + live::robotWorld() + "\n" + sends + "save net.txt\n");
    ASSERT_EQ(live::runHost("run " + dir.path("make.session"), dir.path("")).status, 0);
    const std::vector<std::string> expected =
        live::sessionTrace(dir.path(""), "send m 3 30947\nsend m 4 57261\n", dir.path("posed.png"));
    // One line for the world and one for each of the two joints; the first three lines of both
    // runs are compared with these.
    ASSERT_EQ(expected.size(), 3u);

    const std::string in = dir.path("");
    // Two ways to reopen the same saved file, `live --open` and a session's `reopen`, held to one
    // trace and one picture.
    for (const std::string& how : {"live " + in + "/net.txt --osc-port 0 --open --duration 0.4 --trace --frames " +
                                       in + "/frames",
                                   "run " + in + "/reopen.session --trace"}) {
        // Only the second way runs this script. Its snapshot goes to the file that `live` writes
        // as its frame, so a single comparison serves both; as the bytes must match, the default
        // frame of `live` has to be 640 by 480 as well.
        live::writeFile(dir.path("reopen.session"), "load net.txt\nreopen\nsnapshot m frames/m.png 640 480\n");
        std::filesystem::create_directories(dir.path("frames"));
        // Without this the second round could pass on the picture left by the first. On the first
        // round there is nothing to remove, which is not an error.
        std::filesystem::remove(dir.path("frames/m.png"));
        const live::Ran ran = live::runHost(how, dir.path(""));
        ASSERT_EQ(ran.status, 0) << how << ran.err;
        const std::vector<std::string> lines = live::linesOf(ran.out);
        ASSERT_GE(lines.size(), 3u) << ran.out;
        // Only the start is compared, because `live` prints its summary after the trace.
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), expected) << how;
        EXPECT_EQ(countOf(ran.out, "set_enabled"), 0) << "no behaviour started again: " << ran.out;
        EXPECT_EQ(live::readFile(dir.path("frames/m.png")), live::readFile(dir.path("posed.png"))) << how;
    }
}

// A pose kept with the network is recalled by its OSC address, /NAME/pose:POSE.
TEST(LiveProgramTest, APoseKeptWithTheNetworkIsRecalledOverOsc) {
    support::TempDir dir;
    // The pose is kept while input 4 holds 57261, and `rest` follows before the save. A value
    // still set when saving would be given again by --open, and the wait below could not tell it
    // from the recalled pose.
    live::writeFile(dir.path("make.session"), "new m\nopen m\npick m " + live::robotWorld() +
                                                  "\nsend m 4 57261\nkeep m wave\nrest m\nsave net.txt\n");
    ASSERT_EQ(live::runHost("run " + dir.path("make.session"), dir.path("")).status, 0);
    const std::vector<std::string> expected = live::sessionTrace(dir.path(""), "send m 4 57261\n");
    Child child({"live", dir.path("net.txt"), "--osc-port", "0", "--open", "--trace"}, dir.path(""));
    const int port = child.waitUntilListening();
    ASSERT_GT(port, 0) << child.err();
    // The two wrong messages go ahead of the good one, so once the good one shows in the trace
    // they have been taken as well.
    EXPECT_EQ(live::oscsend(port, "/m/pose:nothing"), 0);
    // The pose exists here; it is the string argument that gets this one rejected.
    EXPECT_EQ(live::oscsend(port, "/m/pose:wave s soon"), 0);
    EXPECT_EQ(live::oscsend(port, "/m/pose:wave"), 0);
    EXPECT_TRUE(live::waitFor([&] { return child.out().find(expected[1] + "\n") != std::string::npos; }))
        << child.out() << child.err();
    child.signal(SIGTERM);
    ASSERT_EQ(child.wait(), 0) << child.err();
    EXPECT_NE(child.err().find("\"/m/pose:nothing\": 'm' has no pose named 'nothing'"), std::string::npos) << child.err();
    EXPECT_NE(child.err().find("a pose takes no argument, or one int32 (i) or float32 (f)"), std::string::npos);
    EXPECT_EQ(live::summaryValue(child.out(), "messages rejected"), 2);
}

TEST(LiveProgramTest, BadPacketsAreCountedSaidOnceAndTheNextGoodOneWorks) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    const std::vector<std::string> expected = live::sessionTrace(dir.path(""), "send m 0 40000\n");
    Child child({"live", network, "--osc-port", "0", "--open", "--trace"}, dir.path(""));
    const int port = child.waitUntilListening();
    ASSERT_GT(port, 0) << child.err();

    live::RawSender raw(port);
    int bad = 0;
    // A fixed seed, so each run sends the same bytes.
    std::mt19937 random(7);
    for (int i = 0; i < 50; ++i, ++bad) {  // random bytes
        std::string bytes(1 + random() % 200, '\0');
        // Values run from 1 to 255, never zero. An OSC string ends with a zero byte, so none of
        // these packets can hold a complete address, and all fifty are malformed.
        for (char& c : bytes) c = static_cast<char>(random() % 255 + 1);
        raw.send(bytes);
    }
    lo_message m = lo_message_new();
    lo_message_add_int32(m, 40000);
    std::size_t size = 0;
    // With no buffer given, liblo allocates one that the caller must free. The message holds zero
    // bytes, so it is copied by its size and not as a C string.
    void* data = lo_message_serialise(m, "/m/0", nullptr, &size);
    const std::string good(static_cast<const char*>(data), size);
    std::free(data);
    lo_message_free(m);
    // The message is 16 bytes: 8 for the padded address, 4 for the type tags, 4 for the value.
    // Cuts of 0 to 15 bytes therefore add 16 bad packets, the first an empty datagram; the full
    // length is left out because it would be valid.
    for (std::size_t cut = 0; cut < good.size(); ++cut, ++bad) raw.send(good.substr(0, cut));  // truncated
    // The length is explicit because of the zero bytes: 8 for the bundle's name, 8 for its time
    // tag, 4 for an element size of 64, with no element after it.
    raw.send(std::string("#bundle\0\0\0\0\0\0\0\0\1\0\0\0\x40", 20));  // an element past the end
    ++bad;
    // Seven readable messages that must be rejected, each sent twice so that a repeated report
    // would show. They bring `bad` to 50 + 16 + 1 + 14 = 81.
    for (const char* arguments : {"/m/1 s hi", "/m/2 ii 1 2", "/nobody/0 i 1", "/m/999 i 1",
                                  "/m/robot_nose i 1", "/m/0 d 3e9", "/m i 1"})
        for (int times = 0; times < 2; ++times, ++bad) ASSERT_EQ(live::oscsend(port, arguments), 0);

    // Sent last, so its call in the trace also marks the point where the bad packets are behind
    // it.
    EXPECT_EQ(live::oscsend(port, "/m/0 i 40000"), 0);
    EXPECT_TRUE(live::waitFor([&] { return child.out().find(expected[1] + "\n") != std::string::npos; }))
        << child.out() << child.err();
    ASSERT_TRUE(child.running());
    child.signal(SIGTERM);
    ASSERT_EQ(child.wait(), 0) << child.err();

    const std::string out = child.out(), err = child.err();
    EXPECT_EQ(countOf(out, "set_rotation "), 1) << out;
    // 81 bad and one good make 82. Packets that could not be read count as received too, or the
    // sum would fall short.
    EXPECT_EQ(live::summaryValue(out, "messages received"), bad + 1) << out;
    EXPECT_EQ(live::summaryValue(out, "messages delivered"), 1);
    EXPECT_EQ(live::summaryValue(out, "messages rejected"), bad);
    // A lower bound: the fifty random packets reach it alone, and the cut and overlong ones can
    // add to it.
    EXPECT_GE(live::summaryValue(out, "malformed packets"), 50);
    // Each address is said once, however often it comes; so is a packet with none.
    for (const char* address : {"\"/nobody/0\": no module named 'nobody'", "\"/m/999\": 'm' has no input 999",
                                "\"/m/robot_nose\": 'm' has no input labelled", "\"/m\": not an address",
                                "\"/m/1\": expects one int32 (i) or float32 (f) argument, got \"s\"",
                                "\"/m/2\": expects one int32 (i) or float32 (f) argument, got \"ii\"",
                                "\"/m/0\": a malformed packet"})
        EXPECT_EQ(countOf(err, address), 1) << address << "\n" << err;
    // Here the text follows the program's name directly, with no quoted address between, so this
    // counts only the report for packets whose address could not be read.
    EXPECT_EQ(countOf(err, "marionette-host: live: a malformed packet"), 1) << err;
}

TEST(LiveProgramTest, SigintEndsANumberedSequenceWithEveryFrameComplete) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    // The `seq` folder is not made by the test, and `filesIn` throws on a missing folder, so the
    // program must have made it by the time it listens.
    Child child({"live", network, "--osc-port", "0", "--open", "--frames", dir.path("seq"), "--sequence",
                 "--fps", "20", "--size", "160", "120"},
                dir.path(""));
    const int port = child.waitUntilListening();
    ASSERT_GT(port, 0) << child.err();
    // A behaviour switched on by its label: the figure moves from frame to frame.
    EXPECT_EQ(live::oscsend(port, "/m/behavior_2 i 1"), 0);
    // At 20 frames a second, eight files take about 0.4 seconds, long enough for the figure to
    // move between them.
    EXPECT_TRUE(live::waitFor([&] { return filesIn(dir.path("seq")).size() >= 8; }));
    child.signal(SIGINT);
    ASSERT_EQ(child.wait(), 0) << child.err();
    EXPECT_NE(child.err().find("stopped by SIGINT"), std::string::npos);

    const long long written = live::summaryValue(child.out(), "frames written");
    const long long dropped = live::summaryValue(child.out(), "frames dropped");
    // Failed writes have a count of their own; it must be zero for the sum of written and dropped
    // to match the last number below.
    EXPECT_EQ(live::summaryValue(child.out(), "frames not written"), 0);
    const std::vector<std::string> files = filesIn(dir.path("seq"));
    ASSERT_EQ(static_cast<long long>(files.size()), written) << child.out();
    // Numbered in order from 1; a number is missing only for a frame counted as dropped.
    std::set<std::string> pictures;
    // Starting from 0 makes the first number at least 1, and the strict comparison below rules out
    // repeats.
    long long last = 0;
    for (const std::string& file : files) {
        long long number = 0;
        // The result counts only the converted number and says nothing of padding or ending, so
        // the name is rebuilt and compared: "m-12.png" would read as 12 but be rebuilt as
        // "m-000012.png".
        ASSERT_EQ(std::sscanf(file.c_str(), "m-%6lld.png", &number), 1) << file;
        char name[32];
        std::snprintf(name, sizeof name, "m-%06lld.png", number);
        EXPECT_EQ(file, name);
        EXPECT_GT(number, last) << file;
        last = number;
        const std::string bytes = live::readFile(dir.path("seq/" + file));
        EXPECT_TRUE(completePng(bytes)) << file;
        // A set of whole files: frames with the same bytes collapse into one entry.
        pictures.insert(bytes);
    }
    // With 10 written and 2 dropped, for example, the last file is number 12 and two numbers below
    // it are absent.
    EXPECT_EQ(last, written + dropped) << child.out();
    EXPECT_GT(pictures.size(), 2u) << "the walk should show in the frames";
    EXPECT_EQ(live::summaryValue(child.out(), "messages delivered"), 1);
}

TEST(LiveProgramTest, WithoutOpenNothingIsOpenedAndADurationEndsTheRun) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    // The duration is what lets this call return, as no signal is sent. Frames are asked for
    // although no window will exist, which is reported and still ends with status 0.
    const live::Ran r = live::runHost("live " + network + " --osc-port 0 --duration 0.3 --trace --frames " +
                                          dir.path("frames"),
                                      dir.path(""));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("loadWorld"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("no module has a viewer window (use --open): no frames"), std::string::npos) << r.err;
    EXPECT_EQ(live::summaryValue(r.out, "messages received"), 0);
    EXPECT_EQ(live::summaryValue(r.out, "frames written"), 0);
}

// A saved world that has since become something the reader refuses: --open says it was
// refused and why, not that it was opened with no joints.
TEST(LiveProgramTest, OpenSaysWhenASavedWorldIsRefused) {
    support::TempDir dir;
    // Works on a copy, because the world is overwritten below and the example itself must stay as
    // it is.
    std::filesystem::copy_file(live::robotWorld(), dir.path("fig.wrl"));
    std::filesystem::copy_file(MARIONETTE_SOURCE_DIR "/examples/robot/robot.xml", dir.path("fig.xml"));
    live::writeFile(dir.path("make.session"),
                    "new m\nopen m\npick m " + dir.path("fig.wrl") + "\nsave net.txt\n");
    ASSERT_EQ(live::runHost("run " + dir.path("make.session"), dir.path("")).status, 0);
    // Replaced only after the save, so the network names a world that was good when it was picked.
    live::writeFile(dir.path("fig.wrl"), "#Inventor V2.1 ascii\nSeparator { }\n");

    const live::Ran r =
        live::runHost("live " + dir.path("net.txt") + " --osc-port 0 --open --duration 0.2", dir.path(""));
    // A refused world does not stop the run, unlike the start-up failures in the next test.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("opened 'm', but its world " + dir.path("fig.wrl") +
                         " was refused: Can't load world"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("joints bound"), std::string::npos) << r.err;
}

TEST(LiveProgramTest, WhatCantStartIsSaidAndEndsTheRun) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    live::writeFile(dir.path("broken.txt"), "marionette-network 1\nmodule \"m\" Marionette\n");
    // A port that another socket holds.
    const int held = socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays zero, so the system picks a free one at the bind; `getsockname` then tells
    // which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(held, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string heldPort = std::to_string(ntohs(address.sin_port));
    // A plain file where the last case asks for a folder.
    live::writeFile(dir.path("file"), "");

    // The status defaults to 1, so only the usage errors spell theirs out.
    struct Case {
        std::string arguments;
        std::string said;
        int status = 1;  // a run-time failure; 2: a usage error
    };
    // Each command line has one thing wrong with it, so the message and status can be put down to
    // that alone.
    const std::vector<Case> cases = {
        {"live " + dir.path("missing.txt") + " --osc-port 0", "missing.txt"},
        {"live " + dir.path("broken.txt") + " --osc-port 0", "broken.txt:"},
        {"live " + network + " --osc-port " + heldPort,
         "can't listen on 127.0.0.1:" + heldPort + ": Address already in use"},
        {"live " + network + " --osc-port 0 --osc-host 192.0.2.1",  // not this machine's
         "can't listen on 192.0.2.1:0: Cannot assign requested address"},
        {"live " + network + " --osc-port 70000", "--osc-port takes a port from 0 to 65535", 2},
        {"live " + network + " --osc-port 0 --size 0 10", "a frame is 1 to 8192 pixels wide and high", 2},
        {"live " + network + " --osc-port 0 --duration -1", "--duration is a number of seconds", 2},
        {"live " + network + " --osc-port 0 --open --frames " + dir.path("file"), "can't make the frames folder"},
    };
    for (const Case& c : cases) {
        const live::Ran r = live::runHost(c.arguments, dir.path(""));
        EXPECT_EQ(r.status, c.status) << c.arguments;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.arguments << "\n" << r.err;
        // The summary is absent, which shows that the run ended before it began to serve.
        EXPECT_EQ(r.out.find("messages received"), std::string::npos) << c.arguments;
    }
    // Held until the cases are done; released earlier, the port could be bound and the busy-port
    // case would not fail.
    close(held);
}

// An empty address would listen on every interface and an empty port on any port: both
// are usage errors, said before anything starts.
TEST(LiveProgramTest, AnEmptyOscHostOrPortIsAUsageError) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    // The last case puts the empty host ahead of a good port, so the refusal must not depend on
    // the order of the options.
    for (const std::string& arguments : {"live " + network + " --osc-port ''",
                                        "live " + network + " --osc-port 0 --osc-host ''",
                                        "live " + network + " --osc-host '' --osc-port 9"}) {
        const live::Ran r = live::runHost(arguments, dir.path(""));
        EXPECT_EQ(r.status, 2) << arguments;
        // This prefix fits both option names, so one check serves an empty host and an empty port.
        EXPECT_NE(r.err.find("marionette-host: --osc-"), std::string::npos) << arguments << "\n" << r.err;
        EXPECT_NE(r.err.find("an empty value names nothing"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("listening"), std::string::npos) << r.err;
    }
}

TEST(LiveProgramTest, AFastSenderIsDeliveredInTheOrderSent) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    // The burst carries 20000 to 24999 and the final message 25000. All values differ, so a repeat
    // or a swap shows in the angles.
    constexpr int count = 5000, first = 20000;
    const std::vector<std::string> lastExpected =
        live::sessionTrace(dir.path(""), "send m 0 " + std::to_string(first + count) + "\n");
    Child child({"live", network, "--osc-port", "0", "--open", "--trace"}, dir.path(""));
    const int port = child.waitUntilListening();
    ASSERT_GT(port, 0) << child.err();

    lo_address to = lo_address_new("127.0.0.1", std::to_string(port).c_str());
    // UDP may drop datagrams when the receiver's buffer is full, so nothing below expects all 5000
    // to arrive, only that those which do keep their order.
    for (int i = 0; i < count; ++i) lo_send(to, "/m/0", "i", first + i);
    // After a pause, one more: the socket is empty by then, so it arrives.
    ASSERT_TRUE(live::waitFor([&] { return countOf(child.out(), "set_rotation ") > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lo_send(to, "/m/0", "i", first + count);
    lo_address_free(to);
    EXPECT_TRUE(live::waitFor([&] { return child.out().find(lastExpected[1] + "\n") != std::string::npos; }));
    child.signal(SIGTERM);
    ASSERT_EQ(child.wait(), 0) << child.err();

    const std::string out = child.out();
    const long long received = live::summaryValue(out, "messages received");
    // Losses happen before a message is received; whatever is received must be delivered.
    EXPECT_EQ(live::summaryValue(out, "messages delivered"), received);
    EXPECT_GT(received, 1);
    // At most 5001, the burst and the final message: nothing is taken twice.
    EXPECT_LE(received, count + 1);
    // One call a message that arrived, the angles in the order the values were sent.
    std::vector<double> angles;
    // The angle is what follows the last space on the line.
    for (const std::string& line : live::linesOf(out))
        if (line.rfind("set_rotation ", 0) == 0) angles.push_back(std::atof(line.substr(line.rfind(' ')).c_str()));
    EXPECT_EQ(static_cast<long long>(angles.size()), received);
    ASSERT_GE(angles.size(), 2u);
    // The first two angles set the direction, so the test does not assume whether a larger value
    // turns the joint up or down.
    const bool rising = angles[1] > angles[0];
    // Strict, so equal neighbours fail as well. Values 20001, 20003 pass, since a gap is only a
    // loss; 20001, 20003, 20002 do not.
    for (std::size_t i = 1; i < angles.size(); ++i)
        ASSERT_TRUE(rising ? angles[i] > angles[i - 1] : angles[i] < angles[i - 1]) << i;
    std::string last;
    for (const std::string& line : live::linesOf(out))
        if (line.rfind("set_rotation ", 0) == 0) last = line;
    // The message sent after the pause must also be the last one applied, not merely appear
    // somewhere in the trace.
    EXPECT_EQ(last, lastExpected[1]);
}

// A run without --gui neither links nor starts Qt: the desktop library and Qt's own are
// not among what the running program has mapped.
TEST(LiveProgramTest, AHeadlessRunMapsNoQtLibrary) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    Child child({"live", network, "--osc-port", "0", "--open"}, dir.path(""));
    ASSERT_GT(child.waitUntilListening(), 0) << child.err();
    // Read while the child is still running, as its entry under /proc goes away with it, and after
    // it listens, so that libraries loaded at start-up are already mapped.
    const std::string maps = live::readFile("/proc/" + std::to_string(child.pid()) + "/maps");
    // Guards the three checks below, which an empty or wrong text would pass.
    ASSERT_NE(maps.find("libmarionette.so"), std::string::npos) << maps;  // the read is the child's
    EXPECT_EQ(maps.find("libQt"), std::string::npos) << maps;
    EXPECT_EQ(maps.find("marionette-desktop"), std::string::npos) << maps;
    EXPECT_EQ(maps.find("toolkit_qt"), std::string::npos) << maps;
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 0) << child.err();
}

}  // namespace
