// Takes as people use them: the real program recording a live run driven by liblo's
// oscsend, the take played again, offline frames and videos checked with FFmpeg's own
// ffprobe and ffmpeg, runs cut short by signals, and the inputs that must fail cleanly.
#include "host/frames/Progress.h"
#include "host/takes/Take.h"
#include "module/Inspect.h"
#include "live/LiveChild.h"
#include "support/Support.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

namespace {

using live::Child;

std::string robotDescription() { return std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.xml"; }

// A shell command's standard output (its errors into a file beside), and its status.
live::Ran shell(const std::string& command, const std::string& folder) {
    const std::string out = folder + "/shell.out", err = folder + "/shell.err";
    const int raw = std::system((command + " >" + out + " 2>" + err).c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, live::readFile(out), live::readFile(err)};
}

// ffprobe's KEY=VALUE lines for the video stream, with its frames counted by decoding.
std::map<std::string, std::string> probe(const std::string& video, const std::string& folder) {
    const live::Ran r = shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=codec_name,width,height,r_frame_rate,nb_read_frames "
                              "-of default=noprint_wrappers=1 '" + video + "'",
                              folder);
    std::map<std::string, std::string> values;
    for (const std::string& line : live::linesOf(r.out)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// Decodes the whole video: what ffmpeg says is wrong with it ("" for a file that plays).
std::string decodingErrors(const std::string& video, const std::string& folder) {
    const live::Ran r = shell("ffmpeg -v error -nostdin -i '" + video + "' -f null -", folder);
    return r.status == 0 ? r.err : "exit " + std::to_string(r.status) + ": " + r.err;
}

// PSNR in dB of the video's frame `n` against a picture, the chroma upsampled as a
// player does (interpolated, not repeated).
double psnrOfFrame(const std::string& video, int n, const std::string& png, const std::string& folder) {
    const std::string decoded = folder + "/decoded.png";
    const std::string flags = "-sws_flags bicubic+accurate_rnd+full_chroma_int";
    shell("ffmpeg -v error -nostdin -y " + flags + " -i '" + video + "' " + flags +
              " -vf 'select=eq(n\\," + std::to_string(n) + ")' -frames:v 1 '" + decoded + "'",
          folder);
    const live::Ran r = shell("ffmpeg -nostdin -i '" + decoded + "' -i '" + png +
                                  "' -lavfi psnr -f null - 2>&1 | grep -o 'average:[0-9.inf]*'",
                              folder);
    if (r.out.size() < 9) return 0;
    return r.out.find("inf") != std::string::npos ? 1000 : std::atof(r.out.c_str() + 8);
}

std::vector<std::string> sceneCalls(const std::string& trace) {
    std::vector<std::string> calls;
    for (const std::string& line : live::linesOf(trace))
        if (line.rfind("set_rotation ", 0) == 0 || line.rfind("set_enabled ", 0) == 0) calls.push_back(line);
    return calls;
}

std::string frameName(const std::string& module, int k) {
    char name[64];
    std::snprintf(name, sizeof name, "%s-%06d.png", module.c_str(), k);
    return name;
}

const std::string robotSetup() { return "new m\nopen m\npick m " + live::robotWorld() + "\n"; }

TEST(TakeTest, ATakeOfALiveRunDrivenByOscsendReplaysIntoTheSameSceneCalls) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    const std::string take = dir.path("take.session");
    Child child({"live", network, "--osc-port", "0", "--open", "--trace", "--record", take}, dir.path(""));
    const int port = child.waitUntilListening();
    ASSERT_GT(port, 0) << child.err();
    // Joints by number and by label, as int32 and float32, behaviours on and off, a
    // freeze, and one message that is rejected (not part of the take).
    const char* performance[] = {"/m/0 i 40000",        "/m/behavior_2 i 1", "/m/robot_neck f 0.25",
                                 "/m/999 i 1",          "/m/4 i 50000",      "/m/behavior_2 i 0",
                                 "/m/behavior_1 i 1",   "/m/freeze i 0",     "/m/robot_left_knee i 30000"};
    int delivered = 0;
    for (const char* message : performance) {
        ASSERT_EQ(live::oscsend(port, message), 0);
        if (std::string(message).find("999") == std::string::npos) ++delivered;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // Nine calls: a behaviour switched on switches the one before off.
    ASSERT_TRUE(live::waitFor([&] { return sceneCalls(child.out()).size() >= 9; })) << child.out();
    // Written as the run goes: within a second every value is in the file.
    EXPECT_TRUE(live::waitFor([&] {
        const std::string text = live::readFile(take);
        int sends = 0;
        for (const std::string& line : live::linesOf(text)) sends += line.rfind("send ", 0) == 0;
        return sends == delivered && text.back() == '\n';
    }, 3)) << live::readFile(take);
    child.signal(SIGINT);
    ASSERT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(live::summaryValue(child.out(), "values recorded"), delivered);

    const std::vector<std::string> lines = live::linesOf(live::readFile(take));
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0].rfind("# A take of marionette-host live, recorded ", 0), 0u) << lines[0];
    // The rule the run's hands were under (live's default) comes first: it plays under it.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 6),
              (std::vector<std::string>{"take", "hands hold", "new m", "open m", "pick m " + live::robotWorld()}));
    const std::regex advance("advance [0-9]+\\.[0-9]{6}"), send("send m [0-9]+ -?[0-9]+");
    for (std::size_t i = 6; i < lines.size(); ++i) {
        const bool isAdvance = std::regex_match(lines[i], advance);
        EXPECT_TRUE(isAdvance || std::regex_match(lines[i], send)) << lines[i];
        if (isAdvance && i + 1 < lines.size()) {
            EXPECT_EQ(lines[i + 1].rfind("send ", 0), 0u) << "one advance a step";
        }
    }
    EXPECT_TRUE(std::regex_match(lines.back(), advance)) << "the run's end: " << lines.back();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "send m 2 16384"), lines.end()) << "the float, scaled";

    const live::Ran replay = live::runHost("run --trace " + take, dir.path(""));
    ASSERT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(sceneCalls(replay.out), sceneCalls(child.out()));
    EXPECT_EQ(sceneCalls(replay.out).size(), 9u);
}

// The web panel's values (its JSON API, as its page posts them) and OSC's in one run: the
// take holds both, in the order they came.
TEST(TakeTest, ATakeOfAWebPanelRunReplaysIntoTheSameSceneCalls) {
    support::TempDir dir;
    const std::string take = dir.path("take.session");
    Child child({"live", live::robotWorld(), "--osc-port", "0", "--http", "0", "--trace", "--record", take},
                dir.path(""));
    const int port = child.waitUntilListening();
    ASSERT_GT(port, 0) << child.err();
    const std::string base = child.waitForPanel();
    ASSERT_FALSE(base.empty()) << child.err();
    const auto post = [&](const std::string& input, int value) {
        const live::Ran r = shell("curl -s -f -X POST -H 'content-type: application/json' -d '{\"value\": " +
                                      std::to_string(value) + "}' '" + base + "/api/modules/robot/inputs/" + input + "'",
                                  dir.path(""));
        EXPECT_EQ(r.status, 0) << input << ": " << r.out << r.err;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    };
    post("6", 50000);
    post("behavior%202", 1);
    ASSERT_EQ(live::oscsend(port, "/robot/0 i 40000"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    post("robot%20neck", 20000);
    post("17", 1);
    ASSERT_TRUE(live::waitFor([&] { return sceneCalls(child.out()).size() >= 6; })) << child.out();
    child.signal(SIGTERM);
    ASSERT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(live::summaryValue(child.out(), "values recorded"), 5);
    const std::string text = live::readFile(take);
    EXPECT_NE(text.find("take\nhands hold\nnew robot\nopen robot\npick robot " + live::robotWorld() + "\n"), std::string::npos)
        << text;
    const live::Ran replay = live::runHost("run --trace " + take, dir.path(""));
    ASSERT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(sceneCalls(replay.out), sceneCalls(child.out()));
}

// A world picked in a viewer window's own dialog (as on the desktop), and a window opened
// by its module rather than by the session, reach the take all the same, before the
// values that follow them.
TEST(TakeTest, WhatIsOpenedAndPickedInTheWindowsThemselvesIsInTheTake) {
    support::TempDir dir;
    HostSession& session = support::session();
    support::clearNetwork();
    support::run("new w");
    support::run("new v");
    const std::string path = dir.path("take.session");
    {
        TakeRecorder take(session, path, dir.path("no.net"), std::cerr);
        support::run("open w");
        afxdriver::queueFileDialogAnswer(live::robotWorld());
        afxdriver::click(session.windowOf("w"), marionette::openButtonId);
        session.module("v").open();
        take.noticeViewers();
        session.send("w", 0, 40000);
        take.noticeViewers();  // nothing new
        EXPECT_TRUE(take.finish());
    }
    support::clearNetwork();
    const std::vector<std::string> lines = live::linesOf(live::readFile(path));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{"take", "hands off", "new w", "new v", "open w", "pick w " + live::robotWorld(), "open v",
                                        "send w 0 40000"}));
    const live::Ran replay = live::runHost("run --trace " + path, dir.path(""));
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(sceneCalls(replay.out).size(), 1u) << replay.out;
}

TEST(TakeTest, AKilledRecordingLosesAtMostItsLastSecond) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    const std::string take = dir.path("take.session");
    Child child({"live", network, "--osc-port", "0", "--open", "--record", take}, dir.path(""));
    const int port = child.waitUntilListening();
    ASSERT_GT(port, 0) << child.err();
    ASSERT_EQ(live::oscsend(port, "/m/0 i 40000"), 0);
    ASSERT_EQ(live::oscsend(port, "/m/behavior_3 i 1"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    child.signal(SIGKILL);
    child.wait();
    const std::string text = live::readFile(take);
    EXPECT_NE(text.find("send m 0 40000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("send m 19 1\n"), std::string::npos) << text;
    // Whole lines: it still plays.
    const live::Ran replay = live::runHost("run --trace " + take, dir.path(""));
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(sceneCalls(replay.out).size(), 2u) << replay.out;
}

// The frames of an offline render are the snapshots of a hand-written session taken at
// k/fps: a behaviour moves the figure, so a frame taken at any other time differs.
TEST(OfflineTest, FrameKIsTheSceneAtKOverFpsAndTheSameOnEveryRun) {
    support::TempDir dir;
    const std::string setup = robotSetup() + "send m \"behavior 2\" 1\nsend m 0 40000\n";
    // Frames at 0, 0.1, ... 0.5; values between two frame times, and one at a frame time.
    dir.write("take.session", setup + "advance 0.13\nsend m 4 50000\nadvance 0.2\nadvance 0.07\n"
                                      "send m 5 10000\nadvance 0.1234\n");
    const std::string render = "run " + dir.path("take.session") + " --fps 10 --size 160 120 --sequence --quiet --frames ";
    for (const char* folder : {"a", "b"}) {
        const live::Ran r = live::runHost(render + dir.path(folder), dir.path(""));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "--quiet";
    }
    struct Expected {
        int frame;
        std::string session;  // after the setup
    };
    const Expected expected[] = {
        {0, ""},
        {1, "advance 0.1\n"},
        {2, "advance 0.13\nsend m 4 50000\nadvance 0.07\n"},
        {3, "advance 0.13\nsend m 4 50000\nadvance 0.17\n"},
        {4, "advance 0.13\nsend m 4 50000\nadvance 0.27\nsend m 5 10000\n"},
        {5, "advance 0.13\nsend m 4 50000\nadvance 0.27\nsend m 5 10000\nadvance 0.1\n"},
    };
    std::set<std::string> different;
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.frame);
        dir.write("hand.session", setup + e.session + "snapshot m hand.png 160 120\n");
        const live::Ran r = live::runHost("run " + dir.path("hand.session"), dir.path(""));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string frame = live::readFile(dir.path("a/" + frameName("m", e.frame)));
        EXPECT_TRUE(frame == live::readFile(dir.path("hand.png"))) << "the snapshot at k/fps";
        EXPECT_TRUE(frame == live::readFile(dir.path("b/" + frameName("m", e.frame)))) << "the second run";
        different.insert(frame);
    }
    EXPECT_EQ(different.size(), 6u) << "the figure moves from frame to frame";
    EXPECT_FALSE(std::filesystem::exists(dir.path("a/" + frameName("m", 6)))) << "0.6 is past the end";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path("a"))) files += entry.is_regular_file();
    EXPECT_EQ(files, 6u);

    // Without --sequence one file a viewer, the last frame.
    const live::Ran r = live::runHost("run " + dir.path("take.session") + " --fps 10 --size 160 120 --frames " +
                                          dir.path("one"),
                                      dir.path(""));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(live::readFile(dir.path("one/m.png")) == live::readFile(dir.path("a/" + frameName("m", 5))));
    EXPECT_NE(r.err.find("marionette-host: run: 6 frames of 1 viewer at 10 fps"), std::string::npos) << r.err;
}

TEST(OfflineTest, TheVideoHoldsEveryFrameAtTheRateAndSizeAskedAndLooksLikeTheFrames) {
    support::TempDir dir;
    dir.write("take.session", robotSetup() + "send m \"behavior 2\" 1\nadvance 0.5\nsend m \"behavior 4\" 1\n"
                                             "advance 0.52\n");
    const live::Ran r = live::runHost("run " + dir.path("take.session") +  " --fps 25 --size 640 480 --quiet"
                                      " --sequence --frames " + dir.path("f") + " --video " + dir.path("v.mp4"),
                                      dir.path(""));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto video = probe(dir.path("v.mp4"), dir.path(""));
    EXPECT_EQ(video.at("codec_name"), "h264");
    EXPECT_EQ(video.at("width"), "640");
    EXPECT_EQ(video.at("height"), "480");
    EXPECT_EQ(video.at("r_frame_rate"), "25/1");
    EXPECT_EQ(video.at("nb_read_frames"), "26");  // 0 to 1.0 s
    EXPECT_EQ(decodingErrors(dir.path("v.mp4"), dir.path("")), "");
    for (int k : {0, 12, 25}) {
        const double psnr = psnrOfFrame(dir.path("v.mp4"), k, dir.path("f/" + frameName("m", k)), dir.path(""));
        EXPECT_GE(psnr, 35.0) << "frame " << k;
    }
    // Not any frame: the walk moves on between frame 12 and 13.
    EXPECT_LT(psnrOfFrame(dir.path("v.mp4"), 12, dir.path("f/" + frameName("m", 25)), dir.path("")), 35.0);
}

TEST(OfflineTest, OddSizesAreRoundedOnceAndSeveralViewersHaveAVideoEach) {
    support::TempDir dir;
    dir.write("take.session", robotSetup() + "new n\nopen n\npick n " + live::robotWorld() +
                                  "\nsend n \"behavior 2\" 1\nadvance 0.2\n");
    const live::Ran r = live::runHost("run " + dir.path("take.session") + " --fps 20 --size 161 121 --quiet"
                                      " --frames " + dir.path("f") + " --video " + dir.path("out/take.mp4"),
                                      dir.path(""));
    // The folder of the video is the user's to make; nothing is rendered without it.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't write the video '" + dir.path("out/take.mp4") + "': cannot create a temporary file in '" +
                         dir.path("out") + "': No such file or directory"),
              std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path("f")));
    std::filesystem::create_directories(dir.path("out"));
    const live::Ran again = live::runHost("run " + dir.path("take.session") + " --fps 20 --size 161 121 --quiet"
                                          " --frames " + dir.path("f") + " --video " + dir.path("out/take.mp4"),
                                          dir.path(""));
    ASSERT_EQ(again.status, 0) << again.err;
    const std::string said = "marionette-host: run: the video is 160 x 120 (H.264 takes even sizes; the frames "
                             "asked for are 161 x 121)\n";
    EXPECT_EQ(again.err, said);
    for (const char* name : {"m", "n"}) {
        const auto video = probe(dir.path(std::string("out/take-") + name + ".mp4"), dir.path(""));
        EXPECT_EQ(video.at("width"), "160") << name;
        EXPECT_EQ(video.at("height"), "120") << name;
        EXPECT_EQ(video.at("nb_read_frames"), "5") << name;
        EXPECT_TRUE(std::filesystem::exists(dir.path(std::string("f/") + name + ".png")));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path("out/take.mp4")));
}

TEST(OfflineTest, SigintEndsALongRenderWithAVideoThatPlaysToThere) {
    support::TempDir dir;
    dir.write("long.session", robotSetup() + "send m \"behavior 2\" 1\nadvance 3600\n");
    Child child({"run", dir.path("long.session"), "--fps", "25", "--size", "96", "64", "--video", dir.path("v.mp4")},
                dir.path(""));
    // Progress lines say the frames are coming (every few seconds when not on a terminal).
    ASSERT_TRUE(live::waitFor([&] { return child.err().find(" of 90001 frames, ") != std::string::npos; }, 60))
        << child.err();
    child.signal(SIGINT);
    EXPECT_EQ(child.wait(), 1);
    const std::string err = child.err();
    std::smatch stopped;
    ASSERT_TRUE(std::regex_search(err, stopped, std::regex("stopped by SIGINT after ([0-9]+) of 90001 frames")))
        << err;
    const auto video = probe(dir.path("v.mp4"), dir.path(""));
    EXPECT_EQ(video.at("nb_read_frames"), stopped[1].str());
    EXPECT_EQ(decodingErrors(dir.path("v.mp4"), dir.path("")), "");
}

TEST(LiveVideoTest, ARunEndedBySigintLeavesAVideoThatPlays) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    Child child({"live", network, "--osc-port", "0", "--open", "--fps", "20", "--size", "160", "120", "--video",
                 dir.path("live.mp4")},
                dir.path(""));
    const int port = child.waitUntilListening();
    ASSERT_GT(port, 0) << child.err();
    EXPECT_EQ(live::oscsend(port, "/m/behavior_2 i 1"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    child.signal(SIGINT);
    ASSERT_EQ(child.wait(), 0) << child.err();
    const long long written = live::summaryValue(child.out(), "video frames written");
    EXPECT_GE(written, 4) << child.out();
    const auto video = probe(dir.path("live.mp4"), dir.path(""));
    EXPECT_EQ(video.at("codec_name"), "h264");
    EXPECT_EQ(video.at("nb_read_frames"), std::to_string(written));
    EXPECT_EQ(decodingErrors(dir.path("live.mp4"), dir.path("")), "");
}

// What can't be done says what and where, exits 1, and keeps what was written before.
TEST(TakeTest, BadTakesAndUnwritableOutputsFailCleanly) {
    support::TempDir dir;
    std::filesystem::copy_file(live::robotWorld(), dir.path("robot.wrl"));
    std::filesystem::copy_file(robotDescription(), dir.path("robot.xml"));
    live::writeFile(dir.path("file"), "");
    const std::string good = "take\nnew m\nopen m\npick m robot.wrl\nsend m 18 1\nadvance 0.5\n";
    dir.write("good.session", good + "send m 0 40000\nadvance 0.1\n");
    dir.write("gone.session", "take\nnew m\nopen m\npick m gone.wrl\nadvance 0.5\n");
    dir.write("cut.session", good + "send m 0 4000");
    struct Case {
        std::string what;
        std::string arguments;
        std::string said;
        int framesKept;  // of f/, and of v.mp4 when it is playable; -1: those written before the fault
    };
    const std::string render = " --fps 10 --quiet --sequence --frames " + dir.path("f");
    const Case cases[] = {
        {"a world that is gone", "run " + dir.path("gone.session") + " --video " + dir.path("v.mp4") + render,
         dir.path("gone.session") + ":4: can't pick the world: " + dir.path("gone.wrl") + ": file does not exist", 0},
        {"a take cut short", "run " + dir.path("cut.session") + " --video " + dir.path("v.mp4") + render,
         dir.path("cut.session") + ":7: the take ends in the middle of a line (it was cut short)", 5},
        {"a video folder that is a file", "run " + dir.path("good.session") + " --video " + dir.path("file/v.mp4") + render,
         "can't write the video '" + dir.path("file/v.mp4") + "': cannot create a temporary file in '" +
             dir.path("file") + "': Not a directory", 0},
        {"a video onto a device", "run " + dir.path("good.session") + " --video /dev/full" + render,
         "can't write the video '/dev/full': it exists and is not a regular file (a character device)", 0},
        {"a take that can't be recorded",
         "live " + dir.path("net.txt") + " --osc-port 0 --duration 0.2 --record " + dir.path("file/take.session"),
         "can't record the take '" + dir.path("file/take.session") + "': Not a directory", 0},
        {"a take over the network it plays",
         "live " + dir.path("net.txt") + " --osc-port 0 --duration 0.2 --record " + dir.path("net.txt"),
         "can't record the take '" + dir.path("net.txt") + "': it is the network the run reads", 0},
        {"a take into a FIFO (never waited on)",
         "live " + dir.path("net.txt") + " --osc-port 0 --duration 0.2 --record " + dir.path("fifo"),
         "can't record the take '" + dir.path("fifo") + "': it exists and is not a regular file (a FIFO)", 0},
    };
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0644), 0);
    live::makeRobotNetwork(dir.path(""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.path("f"));
        std::filesystem::remove(dir.path("v.mp4"));
        const live::Ran r = live::runHost(c.arguments, dir.path(""));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        int frames = 0;
        if (std::filesystem::is_directory(dir.path("f")))
            for (const auto& entry : std::filesystem::directory_iterator(dir.path("f"))) frames += entry.is_regular_file();
        if (c.framesKept >= 0) {
            EXPECT_EQ(frames, c.framesKept);
        }
        for (int k = 0; k < frames; ++k)
            EXPECT_TRUE(std::filesystem::exists(dir.path("f/" + frameName("m", k)))) << k;
        if (std::filesystem::exists(dir.path("v.mp4")) && c.framesKept > 0) {
            EXPECT_EQ(probe(dir.path("v.mp4"), dir.path("")).at("nb_read_frames"), std::to_string(c.framesKept));
            EXPECT_EQ(decodingErrors(dir.path("v.mp4"), dir.path("")), "");
        }
    }
    // A live video that can't be written: said, and the run ends; the take keeps what it did.
    const live::Ran r = live::runHost("live " + dir.path("net.txt") + " --osc-port 0 --open --duration 0.5 "
                                      "--video /dev/full --record " + dir.path("kept.session"),
                                      dir.path(""));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("can't write the video '/dev/full': it exists and is not a regular file"), std::string::npos)
        << r.err;
    EXPECT_NE(live::readFile(dir.path("kept.session")).find("\nopen m\npick m " + live::robotWorld() + "\n"),
              std::string::npos) << live::readFile(dir.path("kept.session"));
}

// A disk that fills while the video is written: the render stops with the cause, the
// frames written so far stay, and so does the video that was there before (a video is
// renamed into place only once it plays to its end).
TEST(TakeTest, AFullDiskStopsTheRenderAndKeepsTheVideoThatWasThere) {
    support::TempDir dir;
    const std::string disk = dir.path("disk");
    if (const std::string why = live::privateTmpfs(disk, 96 << 10); !why.empty()) GTEST_SKIP() << why;
    dir.write("short.session", robotSetup());
    ASSERT_EQ(live::runHost("run " + dir.path("short.session") + " --quiet --size 64 48 --video " + disk + "/v.mp4",
                            dir.path("")).status, 0);
    const std::string before = live::readFile(disk + "/v.mp4");
    ASSERT_GT(before.size(), 100u);
    const std::string filler = live::fill(disk);
    std::filesystem::resize_file(filler, std::filesystem::file_size(filler) - (16 << 10));  // room for a little
    dir.write("long.session", robotSetup() + "send m \"behavior 2\" 1\nadvance 4\n");
    const live::Ran r = live::runHost("run " + dir.path("long.session") + " --quiet --sequence --frames " +
                                          dir.path("f") + " --video " + disk + "/v.mp4",
                                      dir.path(""));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("can't write the video '" + disk + "/v.mp4': No space left on device"), std::string::npos)
        << r.err;
    EXPECT_TRUE(live::readFile(disk + "/v.mp4") == before) << "the video there before";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(disk)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"filler", "v.mp4"})) << "no temporary is left";
    std::size_t frames = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path("f"))) frames += entry.is_regular_file();
    EXPECT_GT(frames, 0u);
    for (std::size_t k = 0; k < frames; ++k)
        EXPECT_TRUE(std::filesystem::exists(dir.path("f/" + frameName("m", static_cast<int>(k))))) << k;
    umount2(disk.c_str(), MNT_DETACH);
}

TEST(ProgressTest, ABarOnATerminalLinesOtherwise) {
    {
        std::ostringstream bar;
        Progress progress(bar, Progress::Style::bar, 10, "run");
        progress.update(5);
        progress.finish();
        EXPECT_TRUE(std::regex_search(bar.str(), std::regex("\rrun \\[#{15}\\.{15}\\] 5/10 frames  [0-9.]+ fps  "
                                                            "[0-9]+:[0-9]{2} left\x1b\\[K\n$")))
            << bar.str();
    }
    {
        std::ostringstream lines;
        Progress progress(lines, Progress::Style::lines, 10, "run");
        progress.update(10);
        progress.finish();
        EXPECT_TRUE(std::regex_match(lines.str(), std::regex("marionette-host: run: 10 of 10 frames, [0-9.]+ a "
                                                             "second, 0:00 left\n")))
            << lines.str();
    }
    std::ostringstream none;
    Progress(none, Progress::Style::none, 10, "run").update(3);
    EXPECT_EQ(none.str(), "");
    EXPECT_EQ(Progress::clock(0), "0:00");
    EXPECT_EQ(Progress::clock(65.4), "1:05");
    EXPECT_EQ(Progress::clock(3 * 3600 + 62), "3:01:02");
}

// The real program on a terminal (util-linux's script gives it one) draws the bar.
TEST(ProgressTest, TheProgramDrawsABarOnATerminal) {
    support::TempDir dir;
    dir.write("take.session", robotSetup() + "advance 2\n");
    const live::Ran r = shell("script -qec \"" + live::hostProgram() + " run " + dir.path("take.session") +
                                  " --fps 25 --size 64 48 --frames " + dir.path("f") + "\" /dev/null",
                              dir.path(""));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\rrun [##############################] 51/51 frames"), std::string::npos) << r.out;
}

}  // namespace
