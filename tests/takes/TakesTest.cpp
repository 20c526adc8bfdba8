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

// The tests that copy the robot's world into a folder of their own copy this description beside it
// as robot.xml, so the two stay together there.
std::string robotDescription() { return std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.xml"; }

// A shell command's standard output (its errors into a file beside), and its status.
live::Ran shell(const std::string& command, const std::string& folder) {
    // Each call in the same folder writes over the output of the one before, so callers work from
    // the returned strings and not from these two files.
    const std::string out = folder + "/shell.out", err = folder + "/shell.err";
    // The redirections are added at the end, so in a pipeline they apply to its last command only:
    // psnrOfFrame sends ffmpeg's errors into its pipe itself with 2>&1. The folder stands unquoted
    // in the command, so its path must hold no spaces or other characters the shell reads.
    const int raw = std::system((command + " >" + out + " 2>" + err).c_str());
    // A status of -1 means that the command did not exit by itself, for example because a signal
    // ended it, and so can't be mistaken for a program's own exit status, which is 0 to 255.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, live::readFile(out), live::readFile(err)};
}

// ffprobe's KEY=VALUE lines for the video stream, with its frames counted by decoding.
std::map<std::string, std::string> probe(const std::string& video, const std::string& folder) {
    // With noprint_wrappers=1 ffprobe leaves out its [STREAM] lines, so what comes back is plain
    // KEY=VALUE lines. The path is in single quotes and so must not contain one.
    const live::Ran r = shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=codec_name,width,height,r_frame_rate,nb_read_frames "
                              "-of default=noprint_wrappers=1 '" + video + "'",
                              folder);
    // Stays empty when ffprobe can't read the video. The tests look values up with at(), which
    // then throws and fails the test, where operator[] would quietly give an empty string.
    std::map<std::string, std::string> values;
    for (const std::string& line : live::linesOf(r.out)) {
        // Split at the first '=': "r_frame_rate=25/1" gives the key "r_frame_rate" and the value
        // "25/1". Values stay text, so tests compare with "640" and not 640.
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// Decodes the whole video: what ffmpeg says is wrong with it ("" for a file that plays).
std::string decodingErrors(const std::string& video, const std::string& folder) {
    // The null output decodes the frames and throws them away, and -v error leaves only real
    // complaints on stderr. -nostdin keeps ffmpeg from reading the test's own input.
    const live::Ran r = shell("ffmpeg -v error -nostdin -i '" + video + "' -f null -", folder);
    // A failing exit is reported even when ffmpeg printed nothing, so "" means both that it exited
    // with 0 and that it had no complaint.
    return r.status == 0 ? r.err : "exit " + std::to_string(r.status) + ": " + r.err;
}

// PSNR in dB of the video's frame `n` against a picture, the chroma upsampled as a
// player does (interpolated, not repeated).
double psnrOfFrame(const std::string& video, int n, const std::string& png, const std::string& folder) {
    // One file name for each call, which is why ffmpeg gets -y below: without it, it would refuse
    // to write over the picture of the call before.
    const std::string decoded = folder + "/decoded.png";
    const std::string flags = "-sws_flags bicubic+accurate_rnd+full_chroma_int";
    // The select filter counts frames from 0, as the picture names do. The backslash keeps the
    // comma inside eq(n,12) from ending the filter, and the single quotes keep the shell from
    // taking the backslash away. One frame passes the filter, and -frames:v 1 ends the output with
    // it.
    shell("ffmpeg -v error -nostdin -y " + flags + " -i '" + video + "' " + flags +
              " -vf 'select=eq(n\\," + std::to_string(n) + ")' -frames:v 1 '" + decoded + "'",
          folder);
    // ffmpeg logs the PSNR on stderr, hence 2>&1 before the pipe. grep -o cuts the log down to a
    // piece such as "average:41.25", or "average:inf" for two equal pictures.
    const live::Ran r = shell("ffmpeg -nostdin -i '" + decoded + "' -i '" + png +
                                  "' -lavfi psnr -f null - 2>&1 | grep -o 'average:[0-9.inf]*'",
                              folder);
    // "average:" alone is 8 characters, so anything shorter than 9 holds no number. The 0 returned
    // then lies below the 35 dB that the matching frames must reach.
    if (r.out.size() < 9) return 0;
    // Equal pictures have no error, so their PSNR is infinite; 1000 stands for that as an ordinary
    // number. Otherwise the number starts after the 8 characters of "average:".
    return r.out.find("inf") != std::string::npos ? 1000 : std::atof(r.out.c_str() + 8);
}

// Reduces a --trace output to the lines that change the scene, in their order, so that a live run
// and a replay can be compared although the rest of what they print differs. Both prefixes end in
// a space, so a longer call name that merely begins alike is not taken.
std::vector<std::string> sceneCalls(const std::string& trace) {
    std::vector<std::string> calls;
    for (const std::string& line : live::linesOf(trace))
        if (line.rfind("set_rotation ", 0) == 0 || line.rfind("set_enabled ", 0) == 0) calls.push_back(line);
    // Empty for a trace without such calls. Two empty lists are equal, so the tests also check a
    // count beside each comparison.
    return calls;
}

// The name of frame k of a viewer in a --sequence folder: module "m" and k = 12 give
// "m-000012.png". An offline render numbers from 0, so k is also the frame's time multiplied by
// the fps.
std::string frameName(const std::string& module, int k) {
    char name[64];
    // snprintf cuts the name at 63 characters and the ending zero, which leaves plenty of room for
    // the short module names used here.
    std::snprintf(name, sizeof name, "%s-%06d.png", module.c_str(), k);
    return name;
}

// Ends in a newline, so a test can append its own lines directly. The world is named by
// robotWorld()'s path and not by a bare file name, so no copy of it is needed beside the session
// file.
const std::string robotSetup() { return "new m\nopen m\npick m " + live::robotWorld() + "\n"; }

// Compares two traces: the one the live run prints while oscsend drives it, and the one a replay
// of the recorded file prints. The file's text is checked in between, so a difference in the calls
// can be told from a difference in what was written.
TEST(TakeTest, ATakeOfALiveRunDrivenByOscsendReplaysIntoTheSameSceneCalls) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    const std::string take = dir.path("take.session");
    // Port 0 leaves the choice of port to the run, so tests running side by side don't collide.
    // The port in use is then read from what the child says.
    Child child({"live", network, "--osc-port", "0", "--open", "--trace", "--record", take}, dir.path(""));
    const int port = child.waitUntilListening();
    ASSERT_GT(port, 0) << child.err();
    // Joints by number and by label, as int32 and float32, behaviours on and off, a
    // freeze, and one message that is rejected (not part of the take).
    const char* performance[] = {"/m/0 i 40000",        "/m/behavior_2 i 1", "/m/robot_neck f 0.25",
                                 "/m/999 i 1",          "/m/4 i 50000",      "/m/behavior_2 i 0",
                                 "/m/behavior_1 i 1",   "/m/freeze i 0",     "/m/robot_left_knee i 30000"};
    // Counts the messages that should reach the take: nine are sent and the one to input 999 is
    // rejected, which leaves 8.
    int delivered = 0;
    for (const char* message : performance) {
        ASSERT_EQ(live::oscsend(port, message), 0);
        if (std::string(message).find("999") == std::string::npos) ++delivered;
        // Leaves the run time to handle one message before the next is sent, so that the values
        // come at different moments and the take has advances to write between them.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // Nine calls: a behaviour switched on switches the one before off.
    ASSERT_TRUE(live::waitFor([&] { return sceneCalls(child.out()).size() >= 9; })) << child.out();
    // Written as the run goes: within a second every value is in the file.
    EXPECT_TRUE(live::waitFor([&] {
        // Read anew at each try, because the child is still writing the file.
        const std::string text = live::readFile(take);
        int sends = 0;
        for (const std::string& line : live::linesOf(text)) sends += line.rfind("send ", 0) == 0;
        // The count is tested first on purpose: once 8 sends are found the text can't be empty, so
        // back() is allowed. The newline at the end shows that the last line was written whole.
        return sends == delivered && text.back() == '\n';
    }, 3)) << live::readFile(take);
    child.signal(SIGINT);
    // An interrupt is an ordinary end for a live run, with status 0. Waiting for it also makes
    // sure that the last advance and the summary are written before they are read.
    ASSERT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(live::summaryValue(child.out(), "values recorded"), delivered);

    const std::vector<std::string> lines = live::linesOf(live::readFile(take));
    ASSERT_GE(lines.size(), 6u);
    // Only the beginning is compared, since the time of recording follows it and differs from run
    // to run.
    EXPECT_EQ(lines[0].rfind("# A take of marionette-host live, recorded ", 0), 0u) << lines[0];
    // The rule the run's hands were under (live's default) comes first: it plays under it.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 6),
              (std::vector<std::string>{"take", "hands hold", "new m", "open m", "pick m " + live::robotWorld()}));
    // The middle group needs at least one letter, so an input written by number, such as "send m 4
    // 50000", does not match. The message to /m/4 must therefore appear in the take under its
    // label. Advances must have exactly six decimals.
    const std::regex advance("advance [0-9]+\\.[0-9]{6}"), send("send m [a-z_0-9]*[a-z][a-z_0-9]* -?[0-9]+");
    for (std::size_t i = 6; i < lines.size(); ++i) {
        const bool isAdvance = std::regex_match(lines[i], advance);
        EXPECT_TRUE(isAdvance || std::regex_match(lines[i], send)) << lines[i];
        // Two advances in a row would mean that one step of the clock was split. The last line has
        // nothing after it and is checked on its own below.
        if (isAdvance && i + 1 < lines.size()) {
            EXPECT_EQ(lines[i + 1].rfind("send ", 0), 0u) << "one advance a step";
        }
    }
    EXPECT_TRUE(std::regex_match(lines.back(), advance)) << "the run's end: " << lines.back();
    // 0.25 was sent to the neck as a float. The take holds the whole number that it became, a
    // quarter of the 16-bit range, so a replay need not scale again.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "send m robot_neck 16384"), lines.end()) << "the float, scaled, by its label";

    const live::Ran replay = live::runHost("run --trace " + take, dir.path(""));
    ASSERT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(sceneCalls(replay.out), sceneCalls(child.out()));
    // The exact count shows that the rejected message left no call behind and that the comparison
    // above was not between two empty lists.
    EXPECT_EQ(sceneCalls(replay.out).size(), 9u);
}

// The web panel's values (its JSON API, as its page posts them) and OSC's in one run: the
// take holds both, in the order they came.
TEST(TakeTest, ATakeOfAWebPanelRunReplaysIntoTheSameSceneCalls) {
    support::TempDir dir;
    const std::string take = dir.path("take.session");
    // The run is given a world and no network, and its module is then called "robot". The web
    // paths, the OSC address and the take's lines below depend on that name.
    Child child({"live", live::robotWorld(), "--osc-port", "0", "--http", "0", "--trace", "--record", take},
                dir.path(""));
    const int port = child.waitUntilListening();
    ASSERT_GT(port, 0) << child.err();
    const std::string base = child.waitForPanel();
    ASSERT_FALSE(base.empty()) << child.err();
    const auto post = [&](const std::string& input, int value) {
        // With -f curl exits with an error when the server answers 400 or above, so a refused
        // value fails the check of the status. The JSON is in single quotes to keep its double
        // quotes from the shell.
        const live::Ran r = shell("curl -s -f -X POST -H 'content-type: application/json' -d '{\"value\": " +
                                      std::to_string(value) + "}' '" + base + "/api/modules/robot/inputs/" + input + "'",
                                  dir.path(""));
        EXPECT_EQ(r.status, 0) << input << ": " << r.out << r.err;
        // Keeps the order certain: the panel and OSC are two ways in, and without a pause a value
        // from one could overtake a value from the other.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    };
    post("6", 50000);
    // The label is "behavior 2" with its space written as %20 for the URL. Numbers and labels are
    // mixed in these posts, so both ways of naming an input are tried.
    post("behavior%202", 1);
    ASSERT_EQ(live::oscsend(port, "/robot/0 i 40000"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    post("robot%20neck", 20000);
    post("17", 1);
    // Five values give six calls: input 17 switches on a behaviour while behaviour 2 is still on,
    // and that one is switched off as well.
    ASSERT_TRUE(live::waitFor([&] { return sceneCalls(child.out()).size() >= 6; })) << child.out();
    child.signal(SIGTERM);
    ASSERT_EQ(child.wait(), 0) << child.err();
    // Four posts and one OSC message. The calls can't serve for this count, as one value may cause
    // two of them.
    EXPECT_EQ(live::summaryValue(child.out(), "values recorded"), 5);
    const std::string text = live::readFile(take);
    // Searched as one piece of text, so the five lines must stand directly one after another in
    // this order.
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
    // The session is shared by the tests of this program, so modules left by an earlier test would
    // otherwise appear in this take. The same is done again after the recording.
    support::clearNetwork();
    support::run("new w");
    support::run("new v");
    const std::string path = dir.path("take.session");
    {
        // The recorder lives only in this block, so it is gone before the network is cleared and
        // the clearing can't reach the file.
        TakeRecorder take(session, path, dir.path("no.net"), std::cerr);
        support::run("open w");
        // The answer must be queued before the click, because the click opens the dialog that
        // takes it.
        afxdriver::queueFileDialogAnswer(live::robotWorld());
        afxdriver::click(session.windowOf("w"), marionette::openButtonId);
        // Opened on the module itself, past the session. The call to noticeViewers on the next
        // line finds the window, and it has to come before the send for "open v" to stand before
        // the value in the take.
        session.module("v").open();
        take.noticeViewers();
        session.send("w", 0, 40000);
        // Another "open" or "pick" line written here would break the exact comparison of the lines
        // below.
        take.noticeViewers();  // nothing new
        EXPECT_TRUE(take.finish());
    }
    support::clearNetwork();
    const std::vector<std::string> lines = live::linesOf(live::readFile(path));
    ASSERT_FALSE(lines.empty());
    // The whole file after its dated first line. It holds no advance, since the clock was never
    // moved, and "hands off", where the takes of live runs in the tests above begin with "hands
    // hold".
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{"take", "hands off", "new w", "new v", "open w", "pick w " + live::robotWorld(), "open v",
                                        "send w robot_body 40000"}));
    const live::Ran replay = live::runHost("run --trace " + path, dir.path(""));
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(sceneCalls(replay.out).size(), 1u) << replay.out;
}

// Shows that what is on disk does not depend on an orderly end: the values are sent, more than a
// second goes by, and the process is killed without a chance to finish its file.
TEST(TakeTest, AKilledRecordingLosesAtMostItsLastSecond) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    const std::string take = dir.path("take.session");
    Child child({"live", network, "--osc-port", "0", "--open", "--record", take}, dir.path(""));
    const int port = child.waitUntilListening();
    ASSERT_GT(port, 0) << child.err();
    ASSERT_EQ(live::oscsend(port, "/m/0 i 40000"), 0);
    ASSERT_EQ(live::oscsend(port, "/m/behavior_3 i 1"), 0);
    // Longer than the second within which values must reach the file, so both are expected there.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // SIGKILL can't be caught, so no closing code of the program runs. A signal such as SIGINT
    // would test the ordinary end instead.
    child.signal(SIGKILL);
    // The status is of no interest after a kill, but the process must be gone before its file is
    // read.
    child.wait();
    const std::string text = live::readFile(take);
    // The newline is part of the search: "send m robot_body 4000" cut off in the middle would not
    // be found.
    EXPECT_NE(text.find("send m robot_body 40000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("send m behavior_3 1\n"), std::string::npos) << text;
    // Whole lines: it still plays.
    const live::Ran replay = live::runHost("run --trace " + take, dir.path(""));
    EXPECT_EQ(replay.status, 0) << replay.err;
    // One call for the joint and one for the behaviour, which had no other behaviour to switch
    // off.
    EXPECT_EQ(sceneCalls(replay.out).size(), 2u) << replay.out;
}

// The frames of an offline render are the snapshots of a hand-written session taken at
// k/fps: a behaviour moves the figure, so a frame taken at any other time differs.
TEST(OfflineTest, FrameKIsTheSceneAtKOverFpsAndTheSameOnEveryRun) {
    support::TempDir dir;
    // These lines come before any advance, so they hold at time 0 and frame 0 already shows them.
    // A label with a space is quoted in a session file.
    const std::string setup = robotSetup() + "send m \"behavior 2\" 1\nsend m 0 40000\n";
    // Frames at 0, 0.1, ... 0.5; values between two frame times, and one at a frame time.
    dir.write("take.session", setup + "advance 0.13\nsend m 4 50000\nadvance 0.2\nadvance 0.07\n"
                                      "send m 5 10000\nadvance 0.1234\n");
    const std::string render = "run " + dir.path("take.session") + " --fps 10 --size 160 120 --sequence --quiet --frames ";
    // The same command twice into two folders; nothing but the folder differs, so the files must
    // be equal byte for byte.
    for (const char* folder : {"a", "b"}) {
        const live::Ran r = live::runHost(render + dir.path(folder), dir.path(""));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "--quiet";
    }
    struct Expected {
        int frame;
        std::string session;  // after the setup
    };
    // Each entry replays the take by hand up to frame / 10 s. Input 4 is given at 0.13, so frame 2
    // needs 0.13 + 0.07 = 0.2 and frame 3 needs 0.13 + 0.17 = 0.3. Input 5 is given at 0.13 + 0.2
    // + 0.07 = 0.4, exactly at frame 4, and is sent before that snapshot: a value at a frame's
    // time is already in the frame.
    const Expected expected[] = {
        {0, ""},
        {1, "advance 0.1\n"},
        {2, "advance 0.13\nsend m 4 50000\nadvance 0.07\n"},
        {3, "advance 0.13\nsend m 4 50000\nadvance 0.17\n"},
        {4, "advance 0.13\nsend m 4 50000\nadvance 0.27\nsend m 5 10000\n"},
        {5, "advance 0.13\nsend m 4 50000\nadvance 0.27\nsend m 5 10000\nadvance 0.1\n"},
    };
    // Holds the contents of the files, not their names, so equal pictures would fall together into
    // one entry.
    std::set<std::string> different;
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.frame);
        // The snapshot must have the size given to --size above, or the files could not be equal.
        dir.write("hand.session", setup + e.session + "snapshot m hand.png 160 120\n");
        const live::Ran r = live::runHost("run " + dir.path("hand.session"), dir.path(""));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string frame = live::readFile(dir.path("a/" + frameName("m", e.frame)));
        // Compared inside EXPECT_TRUE and not with EXPECT_EQ, so that a failure does not print the
        // bytes of two PNG files.
        EXPECT_TRUE(frame == live::readFile(dir.path("hand.png"))) << "the snapshot at k/fps";
        EXPECT_TRUE(frame == live::readFile(dir.path("b/" + frameName("m", e.frame)))) << "the second run";
        different.insert(frame);
    }
    // Without this the comparisons above would prove little: in a figure standing still, a frame
    // taken at a wrong time would match as well.
    EXPECT_EQ(different.size(), 6u) << "the figure moves from frame to frame";
    // The take lasts 0.13 + 0.2 + 0.07 + 0.1234 = 0.5234 s, so the last frame is number 5 at 0.5
    // s.
    EXPECT_FALSE(std::filesystem::exists(dir.path("a/" + frameName("m", 6)))) << "0.6 is past the end";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path("a"))) files += entry.is_regular_file();
    // Counts whatever files are in the folder, so a leftover temporary file would be noticed too.
    EXPECT_EQ(files, 6u);

    // Without --sequence one file a viewer, the last frame.
    const live::Ran r = live::runHost("run " + dir.path("take.session") + " --fps 10 --size 160 120 --frames " +
                                          dir.path("one"),
                                      dir.path(""));
    ASSERT_EQ(r.status, 0) << r.err;
    // Frame 5 is the last one of the sequence, and the single file must be equal to it.
    EXPECT_TRUE(live::readFile(dir.path("one/m.png")) == live::readFile(dir.path("a/" + frameName("m", 5))));
    EXPECT_NE(r.err.find("marionette-host: run: 6 frames of 1 viewer at 10 fps"), std::string::npos) << r.err;
}

TEST(OfflineTest, TheVideoHoldsEveryFrameAtTheRateAndSizeAskedAndLooksLikeTheFrames) {
    support::TempDir dir;
    // The take is 0.5 + 0.52 = 1.02 s long. At 25 fps a frame comes every 0.04 s: frame 25 at 1.00
    // s is still inside and frame 26 at 1.04 s is not, which makes 26 frames. The change of
    // behaviour at 0.5 s falls between frame 12 (0.48 s) and frame 13 (0.52 s).
    dir.write("take.session", robotSetup() + "send m \"behavior 2\" 1\nadvance 0.5\nsend m \"behavior 4\" 1\n"
                                             "advance 0.52\n");
    // Pictures and video come from one render, so each decoded frame can be held against the PNG
    // with the same number.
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
    // The first frame, the last one before the change of behaviour, and the very last, which would
    // be gone if the encoder were not drained at the end.
    for (int k : {0, 12, 25}) {
        // H.264 as used here loses some detail, so a decoded frame is asked to be near its picture
        // and not equal to it.
        const double psnr = psnrOfFrame(dir.path("v.mp4"), k, dir.path("f/" + frameName("m", k)), dir.path(""));
        EXPECT_GE(psnr, 35.0) << "frame " << k;
    }
    // Not any frame: the walk moves on between frame 12 and 13.
    EXPECT_LT(psnrOfFrame(dir.path("v.mp4"), 12, dir.path("f/" + frameName("m", 25)), dir.path("")), 35.0);
}

TEST(OfflineTest, OddSizesAreRoundedOnceAndSeveralViewersHaveAVideoEach) {
    support::TempDir dir;
    // Two modules, each with a window and a world of its own, make two viewers.
    dir.write("take.session", robotSetup() + "new n\nopen n\npick n " + live::robotWorld() +
                                  "\nsend n \"behavior 2\" 1\nadvance 0.2\n");
    // The first of two runs with the same arguments. Here the folder out does not exist yet.
    const live::Ran r = live::runHost("run " + dir.path("take.session") + " --fps 20 --size 161 121 --quiet"
                                      " --frames " + dir.path("f") + " --video " + dir.path("out/take.mp4"),
                                      dir.path(""));
    // The folder of the video is the user's to make; nothing is rendered without it.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't write the video '" + dir.path("out/take.mp4") + "': cannot create a temporary file in '" +
                         dir.path("out") + "': No such file or directory"),
              std::string::npos) << r.err;
    // No frames folder either: the video's place is tried before the first picture is written.
    EXPECT_FALSE(std::filesystem::exists(dir.path("f")));
    std::filesystem::create_directories(dir.path("out"));
    const live::Ran again = live::runHost("run " + dir.path("take.session") + " --fps 20 --size 161 121 --quiet"
                                          " --frames " + dir.path("f") + " --video " + dir.path("out/take.mp4"),
                                          dir.path(""));
    ASSERT_EQ(again.status, 0) << again.err;
    // Each side goes down to the next even number, 161 to 160 and 121 to 120.
    const std::string said = "marionette-host: run: the video is 160 x 120 (H.264 takes even sizes; the frames "
                             "asked for are 161 x 121)\n";
    // The whole of stderr is compared, so the notice comes exactly once although two videos are
    // written, and it comes in spite of --quiet.
    EXPECT_EQ(again.err, said);
    for (const char* name : {"m", "n"}) {
        // With several viewers the module's name goes before the ending: out/take.mp4 becomes
        // out/take-m.mp4 and out/take-n.mp4.
        const auto video = probe(dir.path(std::string("out/take-") + name + ".mp4"), dir.path(""));
        EXPECT_EQ(video.at("width"), "160") << name;
        EXPECT_EQ(video.at("height"), "120") << name;
        // 0.2 s at 20 fps has frames at 0, 0.05, 0.1, 0.15 and 0.2 s.
        EXPECT_EQ(video.at("nb_read_frames"), "5") << name;
        EXPECT_TRUE(std::filesystem::exists(dir.path(std::string("f/") + name + ".png")));
    }
    // The plain name is not used beside the two named ones.
    EXPECT_FALSE(std::filesystem::exists(dir.path("out/take.mp4")));
}

TEST(OfflineTest, SigintEndsALongRenderWithAVideoThatPlaysToThere) {
    support::TempDir dir;
    // An hour at 25 fps is 3600 * 25 = 90000 steps and one more frame for time 0, the 90001 looked
    // for below. The render can't come to its end while the test waits.
    dir.write("long.session", robotSetup() + "send m \"behavior 2\" 1\nadvance 3600\n");
    Child child({"run", dir.path("long.session"), "--fps", "25", "--size", "96", "64", "--video", dir.path("v.mp4")},
                dir.path(""));
    // Progress lines say the frames are coming (every few seconds when not on a terminal).
    ASSERT_TRUE(live::waitFor([&] { return child.err().find(" of 90001 frames, ") != std::string::npos; }, 60))
        << child.err();
    child.signal(SIGINT);
    // Status 1, because the render asked for was not completed. A live run ended by the same
    // signal exits with 0, as no length was promised there.
    EXPECT_EQ(child.wait(), 1);
    // Kept in a variable since the match below points into this string and is used after the
    // search.
    const std::string err = child.err();
    std::smatch stopped;
    ASSERT_TRUE(std::regex_search(err, stopped, std::regex("stopped by SIGINT after ([0-9]+) of 90001 frames")))
        << err;
    const auto video = probe(dir.path("v.mp4"), dir.path(""));
    // The number in the message is the number that can be decoded, so no frame is counted before
    // it is in the video.
    EXPECT_EQ(video.at("nb_read_frames"), stopped[1].str());
    EXPECT_EQ(decodingErrors(dir.path("v.mp4"), dir.path("")), "");
}

// Unlike the offline render, the number of frames here depends on the clock and the machine, so
// the test takes the count from the run's own summary and holds the video against it.
TEST(LiveVideoTest, ARunEndedBySigintLeavesAVideoThatPlays) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    Child child({"live", network, "--osc-port", "0", "--open", "--fps", "20", "--size", "160", "120", "--video",
                 dir.path("live.mp4")},
                dir.path(""));
    const int port = child.waitUntilListening();
    ASSERT_GT(port, 0) << child.err();
    EXPECT_EQ(live::oscsend(port, "/m/behavior_2 i 1"), 0);
    // At 20 fps this is time for about 16 frames. The check below asks for only 4, so a slow
    // machine passes too.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    child.signal(SIGINT);
    ASSERT_EQ(child.wait(), 0) << child.err();
    const long long written = live::summaryValue(child.out(), "video frames written");
    EXPECT_GE(written, 4) << child.out();
    const auto video = probe(dir.path("live.mp4"), dir.path(""));
    EXPECT_EQ(video.at("codec_name"), "h264");
    // The two counts come from different sides, one from the program as it wrote and one from
    // ffprobe decoding the file.
    EXPECT_EQ(video.at("nb_read_frames"), std::to_string(written));
    EXPECT_EQ(decodingErrors(dir.path("live.mp4"), dir.path("")), "");
}

// What can't be done says what and where, exits 1, and keeps what was written before.
TEST(TakeTest, BadTakesAndUnwritableOutputsFailCleanly) {
    support::TempDir dir;
    // The takes below say "pick m robot.wrl", and the name is looked up beside the take, so the
    // world and its description are copied there.
    std::filesystem::copy_file(live::robotWorld(), dir.path("robot.wrl"));
    std::filesystem::copy_file(robotDescription(), dir.path("robot.xml"));
    // A regular file whose name is used as a folder in the cases below, which gives "Not a
    // directory".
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
    // Each case gives the arguments, a part of what must be said, and the number of frames that
    // stay. The take cut short keeps 5: at 10 fps the frames at 0 to 0.4 s are written, while the
    // one at 0.5 s has to wait for the remaining lines at that time, and the broken line is among
    // them.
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
    // Made before the runs because the last case records into it. Opening a FIFO for writing
    // blocks until somebody reads, so a program that did not look first would hang here.
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0644), 0);
    // Writes the net.txt that the live cases name. The table above holds only its path, so
    // creating it after the table is early enough.
    live::makeRobotNetwork(dir.path(""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts without frames and video, so what is counted afterwards was written by
        // this case alone.
        std::filesystem::remove_all(dir.path("f"));
        std::filesystem::remove(dir.path("v.mp4"));
        const live::Ran r = live::runHost(c.arguments, dir.path(""));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        int frames = 0;
        // A case refused before its first frame may leave no folder at all; iterating over that
        // would throw, and the count rightly stays 0.
        if (std::filesystem::is_directory(dir.path("f")))
            for (const auto& entry : std::filesystem::directory_iterator(dir.path("f"))) frames += entry.is_regular_file();
        if (c.framesKept >= 0) {
            EXPECT_EQ(frames, c.framesKept);
        }
        // The frames kept run from 0 without a gap, so they can be used as a shorter sequence.
        for (int k = 0; k < frames; ++k)
            EXPECT_TRUE(std::filesystem::exists(dir.path("f/" + frameName("m", k)))) << k;
        // Applies to the take cut short: its video is closed properly and holds the same 5 frames
        // as the folder.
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
    // The viewers are opened and recorded even though the video could not be, so the take holds
    // these lines when the run ends.
    EXPECT_NE(live::readFile(dir.path("kept.session")).find("\nopen m\npick m " + live::robotWorld() + "\n"),
              std::string::npos) << live::readFile(dir.path("kept.session"));
}

// A disk that fills while the video is written: the render stops with the cause, the
// frames written so far stay, and so does the video that was there before (a video is
// renamed into place only once it plays to its end).
TEST(TakeTest, AFullDiskStopsTheRenderAndKeepsTheVideoThatWasThere) {
    support::TempDir dir;
    const std::string disk = dir.path("disk");
    // Needs the right to mount a small file system of its own, 96 KiB here. Where that is refused
    // the test is skipped with the reason and does not fail.
    if (const std::string why = live::privateTmpfs(disk, 96 << 10); !why.empty()) GTEST_SKIP() << why;
    dir.write("short.session", robotSetup());
    // Without an advance this take is a single frame at time 0, small enough for the little disk.
    // Its video is the one that has to survive.
    ASSERT_EQ(live::runHost("run " + dir.path("short.session") + " --quiet --size 64 48 --video " + disk + "/v.mp4",
                            dir.path("")).status, 0);
    const std::string before = live::readFile(disk + "/v.mp4");
    // Rules out that the comparison at the end is between two empty files.
    ASSERT_GT(before.size(), 100u);
    const std::string filler = live::fill(disk);
    // The disk is first filled and then 16 KiB of the filler are given back, so the new video can
    // be begun but not finished. A completely full disk would fail at the start and leave the
    // middle of a render untried.
    std::filesystem::resize_file(filler, std::filesystem::file_size(filler) - (16 << 10));  // room for a little
    dir.write("long.session", robotSetup() + "send m \"behavior 2\" 1\nadvance 4\n");
    // The frames go to the outer folder and only the video to the small disk, so the video is what
    // runs out of room.
    const live::Ran r = live::runHost("run " + dir.path("long.session") + " --quiet --sequence --frames " +
                                          dir.path("f") + " --video " + disk + "/v.mp4",
                                      dir.path(""));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("can't write the video '" + disk + "/v.mp4': No space left on device"), std::string::npos)
        << r.err;
    EXPECT_TRUE(live::readFile(disk + "/v.mp4") == before) << "the video there before";
    // Read as a list of names and sorted, since a directory is listed in no fixed order.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(disk)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"filler", "v.mp4"})) << "no temporary is left";
    std::size_t frames = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path("f"))) frames += entry.is_regular_file();
    // Some frames came before the disk was full, so the failure happened during the render and not
    // before it.
    EXPECT_GT(frames, 0u);
    for (std::size_t k = 0; k < frames; ++k)
        EXPECT_TRUE(std::filesystem::exists(dir.path("f/" + frameName("m", static_cast<int>(k))))) << k;
    // Detached even if something still has a file open there. It must come after the last look at
    // the disk and before the temporary folder around it is removed.
    umount2(disk.c_str(), MNT_DETACH);
}

// Progress writes into a string here, so each style can be checked without a terminal. The speeds
// and remaining times depend on the machine and are matched by patterns only.
TEST(ProgressTest, ABarOnATerminalLinesOtherwise) {
    {
        std::ostringstream bar;
        Progress progress(bar, Progress::Style::bar, 10, "run");
        progress.update(5);
        progress.finish();
        // The bar has 30 cells, so 5 of 10 frames fill 15. The leading \r draws it over the line
        // before, and the escape \x1b[K clears what a longer earlier text would leave to the
        // right. The newline at the end comes with finish.
        EXPECT_TRUE(std::regex_search(bar.str(), std::regex("\rrun \\[#{15}\\.{15}\\] 5/10 frames  [0-9.]+ fps  "
                                                            "[0-9]+:[0-9]{2} left\x1b\\[K\n$")))
            << bar.str();
    }
    {
        std::ostringstream lines;
        Progress progress(lines, Progress::Style::lines, 10, "run");
        progress.update(10);
        progress.finish();
        // regex_match takes in the whole text: one line for the last frame, and nothing more from
        // finish.
        EXPECT_TRUE(std::regex_match(lines.str(), std::regex("marionette-host: run: 10 of 10 frames, [0-9.]+ a "
                                                             "second, 0:00 left\n")))
            << lines.str();
    }
    std::ostringstream none;
    // Even a real update must write nothing in this style.
    Progress(none, Progress::Style::none, 10, "run").update(3);
    EXPECT_EQ(none.str(), "");
    EXPECT_EQ(Progress::clock(0), "0:00");
    // Parts of a second are not shown, and seconds always have two digits.
    EXPECT_EQ(Progress::clock(65.4), "1:05");
    // 10862 s is 3 hours, 1 minute and 2 seconds. Once there are hours, the minutes are padded to
    // two digits as well.
    EXPECT_EQ(Progress::clock(3 * 3600 + 62), "3:01:02");
}

// The real program on a terminal (util-linux's script gives it one) draws the bar.
TEST(ProgressTest, TheProgramDrawsABarOnATerminal) {
    support::TempDir dir;
    // 2 s at 25 fps are 50 steps and the frame at 0, which gives the 51 in the bar.
    dir.write("take.session", robotSetup() + "advance 2\n");
    // script runs the command on a terminal of its own: -q leaves out its own messages, -e passes
    // on the command's exit status, and /dev/null takes the typescript. Both output streams of the
    // program go to that terminal, so the bar, written to stderr, is found in r.out.
    const live::Ran r = shell("script -qec \"" + live::hostProgram() + " run " + dir.path("take.session") +
                                  " --fps 25 --size 64 48 --frames " + dir.path("f") + "\" /dev/null",
                              dir.path(""));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\rrun [##############################] 51/51 frames"), std::string::npos) << r.out;
}

// A take as the program wrote them before takes named inputs by label: numbers. It still
// replays, to the same scene calls as the same take in labels.
TEST(TakeTest, AnOlderTakeByNumberReplaysLikeTheSameTakeByLabel) {
    support::TempDir dir;
    std::filesystem::copy_file(live::robotWorld(), dir.path("robot.wrl"));
    std::filesystem::copy_file(robotDescription(), dir.path("robot.xml"));
    // Shared by both takes, so they differ only in how the inputs are named.
    const std::string head = "# A take of marionette-host live, recorded 2026-12-01 10:00:00 UTC. Play it again "
                             "with: marionette-host run THIS-FILE\ntake\nnew m\nopen m\npick m robot.wrl\n";
    dir.write("numbers.session", head + "advance 0.200000\nsend m 0 40000\nsend m 19 1\nadvance 0.040000\n"
                                        "send m 2 16384\nsend m 12 30000\nadvance 0.300000\nsend m 19 0\n"
                                        "advance 0.100000\n");
    // The same times and values line by line: 0 is robot_body, 19 is behavior_3, 2 is the neck and
    // 12 the left knee. The neck is written in quotes with its space and the others with
    // underscores, so both spellings are tried.
    dir.write("labels.session", head + "advance 0.200000\nsend m robot_body 40000\nsend m behavior_3 1\n"
                                       "advance 0.040000\nsend m \"robot neck\" 16384\nsend m robot_left_knee 30000\n"
                                       "advance 0.300000\nsend m behavior_3 0\nadvance 0.100000\n");
    const live::Ran numbers = live::runHost("run --trace " + dir.path("numbers.session"), dir.path(""));
    const live::Ran labels = live::runHost("run --trace " + dir.path("labels.session"), dir.path(""));
    ASSERT_EQ(numbers.status, 0) << numbers.err;
    ASSERT_EQ(labels.status, 0) << labels.err;
    // Five sends must give at least five calls. Without this, two replays that did nothing would
    // count as equal.
    EXPECT_GE(sceneCalls(numbers.out).size(), 5u) << numbers.out;
    EXPECT_EQ(sceneCalls(numbers.out), sceneCalls(labels.out));
}

// A trimmed take is the span of the take: its frames are the take's frames from the
// start on (renders are byte for byte the same), and its scene calls after what it does
// at its time 0 are the take's calls in the span.
TEST(TrimTest, ATrimmedTakeReplaysToTheSpanOfTheTake) {
    support::TempDir dir;
    std::filesystem::copy_file(live::robotWorld(), dir.path("robot.wrl"));
    std::filesystem::copy_file(robotDescription(), dir.path("robot.xml"));
    // Values at and between the frame times (0.1 s apart); the same input several times
    // before the start, where only its last value counts.
    dir.write("take.session", "# a take\ntake\nnew m\nopen m\npick m robot.wrl\nadvance 0.05\n"
                              "send m robot_body 40000\nadvance 0.1\nsend m robot_body 30000\nsend m robot_neck 1000\n"
                              "advance 0.15\nsend m robot_body 20000\nadvance 0.2\nsend m robot_left_elbow 50000\n"
                              "advance 0.13\nsend m 4 10000\nadvance 0.17\nsend m robot_neck 60000\nadvance 0.2\n");
    // Uses EXPECT and not ASSERT, because ASSERT returns without a value and can't stand in a
    // function that gives one back.
    const auto calls = [&](const std::string& take) {
        const live::Ran r = live::runHost("run --trace " + take, dir.path(""));
        EXPECT_EQ(r.status, 0) << take << ": " << r.err;
        return sceneCalls(r.out);
    };
    const auto trim = [&](const std::string& arguments) {
        const live::Ran r = live::runHost("trim " + dir.path("take.session") + " " + arguments, dir.path(""));
        EXPECT_EQ(r.status, 0) << arguments << ": " << r.err;
        return r;
    };
    // The first list is taken by value, so appending changes a copy and the caller's list stays
    // whole.
    const auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The sends fall at 0.05 (body), 0.15 (body and neck), 0.3 (body), 0.5 (elbow), 0.63 (input 4)
    // and 0.8 (neck), and the take ends at 1.0. That makes seven values and seven calls.
    const std::vector<std::string> whole = calls(dir.path("take.session"));
    ASSERT_EQ(whole.size(), 7u);
    struct Span {
        const char* start;
        const char* end;
        int frames;  // at 10 fps
    };
    // The first span starts and ends exactly on a value, at 0.3 and 0.8; the second starts on one
    // and ends with the take. Both last 0.5 s, which is 6 frames at 10 fps.
    for (const Span& span : {Span{"0.3", "0.8", 6}, Span{"0.5", "1", 6}}) {
        SCOPED_TRACE(std::string(span.start) + " to " + span.end);
        const std::string s = span.start, e = span.end;
        trim("--start " + s + " --end " + e + " -o " + dir.path("span.session"));
        trim("--end " + s + " -o " + dir.path("before.session"));
        trim("--start " + s + " --end " + s + " -o " + dir.path("at.session"));
        trim("--start " + e + " -o " + dir.path("after.session"));
        trim("--start " + s + " -o " + dir.path("rest.session"));
        // What the take does before the start, then what the trim from the start does
        // after its time 0 (`at`: the time 0 alone), is the whole take; the span is the
        // first part of the rest.
        const std::vector<std::string> before = calls(dir.path("before.session")), at = calls(dir.path("at.session"));
        const std::vector<std::string> spanCalls = calls(dir.path("span.session")), rest = calls(dir.path("rest.session"));
        // These two checks keep the iterator arithmetic below inside the lists, so they must end
        // the test when they fail.
        ASSERT_LE(at.size(), spanCalls.size());
        ASSERT_LE(spanCalls.size(), rest.size());
        // For the start 0.3, the calls before it are the four up to and including the body's at
        // 0.3, and the rest after its time 0 has the three at 0.5, 0.63 and 0.8: together the
        // seven. A value at the cut is therefore not counted twice.
        EXPECT_EQ(joined(before, std::vector<std::string>(rest.begin() + static_cast<long>(at.size()), rest.end())), whole);
        EXPECT_EQ(std::vector<std::string>(rest.begin(), rest.begin() + static_cast<long>(spanCalls.size())), spanCalls);
        EXPECT_GT(spanCalls.size(), at.size()) << "the span moves the figure";

        const std::string render = " --fps 10 --size 96 72 --sequence --quiet --frames ";
        ASSERT_EQ(live::runHost("run " + dir.path("take.session") + render + dir.path("whole"), dir.path("")).status, 0);
        ASSERT_EQ(live::runHost("run " + dir.path("span.session") + render + dir.path("span"), dir.path("")).status, 0);
        // Frame 0 of the span is this frame of the whole take: 3 for a start of 0.3 s. Rounded,
        // because a product a hair below 3 would be cut down to 2.
        const int first = static_cast<int>(std::lround(std::stod(s) * 10));
        // The last frame of the first span is at 0.8 s, where the neck gets 60000. It can only
        // match the whole take's frame 8 if values at the end of the span are kept.
        for (int k = 0; k < span.frames; ++k)
            EXPECT_TRUE(live::readFile(dir.path("span/" + frameName("m", k))) ==
                        live::readFile(dir.path("whole/" + frameName("m", first + k))))
                << "frame " << k;
        EXPECT_FALSE(std::filesystem::exists(dir.path("span/" + frameName("m", span.frames))));
        // Both folders are used again by the second span, and a frame left from the first could
        // stand in for one that was not written.
        std::filesystem::remove_all(dir.path("span"));
        std::filesystem::remove_all(dir.path("whole"));
    }

    // A trim elsewhere names the same world (by its whole path, as a take does outside its folder); the default name is beside the take.
    std::filesystem::create_directories(dir.path("elsewhere"));
    trim("--start 0.5 -o " + dir.path("elsewhere/t.session"));
    EXPECT_NE(live::readFile(dir.path("elsewhere/t.session")).find("\npick m " + dir.path("robot.wrl") + "\n"),
              std::string::npos)
        << live::readFile(dir.path("elsewhere/t.session"));
    // The calls also show that the world is really found from the other folder, not just named
    // there.
    EXPECT_FALSE(calls(dir.path("elsewhere/t.session")).empty());
    const live::Ran named = trim("--start 0.5");
    // Without -o the new file's path is all that goes to stdout, so a script can pick it up.
    // "-trimmed" is put before the ending.
    EXPECT_EQ(named.out, dir.path("take-trimmed.session") + "\n");
    const std::vector<std::string> lines = live::linesOf(live::readFile(dir.path("take-trimmed.session")));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "# a take");
    EXPECT_EQ(lines[1], "# Trimmed by marionette-host trim from take.session, 0.5 s to its end.");
    EXPECT_EQ(lines[2], "take");
    // From the last value at 0.8 s to the end at 1.0 s: the pause after the last value belongs to
    // the span.
    EXPECT_EQ(lines.back(), "advance 0.200000");
}

TEST(TrimTest, WhatCantBeTrimmedIsSaidAndNothingIsWritten) {
    support::TempDir dir;
    dir.write("take.session", "take\nnew m\nadvance 1\nsend m 0 1\nadvance 1\n");
    dir.write("bad.session", "take\nnew m\nadvance 1\nsend m \"0 1\nadvance 1\n");
    dir.write("clip.session", "take\nnew m\nplay walk.bvh\nadvance 1\n");
    const std::string take = dir.path("take.session");
    struct Case {
        std::string arguments;
        int status;
        std::string said;
    };
    // Status 1 is for a take that can't give what was asked, because it is too short, unreadable
    // or unfit. Status 2 is for options that make no sense whatever the take holds.
    const Case cases[] = {
        {take + " --start 3", 1, take + ":5: the take ends at 2 s, before the start asked (3 s)"},
        {take + " --start 1 --end 2.5", 1, take + ":5: the take ends at 2 s, before the end asked (2.5 s)"},
        {take + " --start 1.5 --end 1", 2, "--start must be 0 or more and --end at or after it"},
        {take + " --start -1", 2, "--start must be 0 or more and --end at or after it"},
        {dir.path("bad.session"), 1, dir.path("bad.session") + ":4: a quoted word is not closed"},
        {dir.path("clip.session"), 1,
         dir.path("clip.session") + ":3: a `play` line moves the clock by itself: a take with one can't be trimmed"},
        {dir.path("none.session"), 1, "can't read the take '" + dir.path("none.session") + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const live::Ran r = live::runHost("trim " + c.arguments + " -o " + dir.path("out.session"), dir.path(""));
        EXPECT_EQ(r.status, c.status);
        // The message must stand at the very beginning of stderr, so nothing else is said before
        // it.
        EXPECT_EQ(r.err.rfind("marionette-host: trim: " + c.said, 0), 0u) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.path("out.session")));
    }
    // Writing onto the take would destroy the source while it is being trimmed, so this is refused
    // as a mistake in the options. The last check shows that the take still has its old text.
    const live::Ran itself = live::runHost("trim " + take + " --start 1 -o " + take, dir.path(""));
    EXPECT_EQ(itself.status, 2);
    EXPECT_EQ(itself.err, "marionette-host: trim: '" + take + "' is the take itself: give another file with -o\n");
    EXPECT_EQ(live::readFile(take), "take\nnew m\nadvance 1\nsend m 0 1\nadvance 1\n");
}

// The seconds of "played S s of scene time in W s" that a run at the clock's pace ends with.
std::pair<double, double> playedInTime(const std::string& err) {
    std::smatch m;
    // A pair of -1 can't come from a real run, and it fails the comparison with 1.5, so a run that
    // printed no such line is noticed.
    if (!std::regex_search(err, m, std::regex("played ([0-9.]+) s of scene time in ([0-9.]+) s"))) return {-1, -1};
    return {std::stod(m[1]), std::stod(m[2])};
}

// A take played in time lasts its length on the wall clock (within a frame: 0.1 s at 10
// fps; only the lower bound is checked from outside, the program's own measure against
// the frame), and its frames are the fast render's, byte for byte.
TEST(RealtimeTest, ATakePlayedInTimeTakesItsLengthAndItsFramesAreTheRenderedOnes) {
    support::TempDir dir;
    // 0.2 + 0.35 + 0.5 + 0.45 = 1.5 s. The values fall at 0.2, 0.55 and 1.05, two of them between
    // frames.
    dir.write("take.session", robotSetup() + "advance 0.2\nsend m robot_body 40000\nadvance 0.35\n"
                                             "send m robot_neck 1000\nadvance 0.5\nsend m robot_left_elbow 50000\n"
                                             "advance 0.45\n");
    const std::string frames = " --fps 10 --size 96 72 --sequence --frames ";
    const live::Ran fast = live::runHost("run " + dir.path("take.session") + frames + dir.path("fast") + " --quiet",
                                         dir.path(""));
    ASSERT_EQ(fast.status, 0) << fast.err;
    using Clock = std::chrono::steady_clock;
    // The second round draws nothing, so it shows that the pace comes from the clock and not from
    // the work of rendering.
    for (const bool withFrames : {true, false}) {
        SCOPED_TRACE(withFrames ? "with frames" : "without frames");
        // The steady clock is not moved when the system's time is set, so the measured length
        // can't jump.
        const Clock::time_point begun = Clock::now();
        const live::Ran timed = live::runHost("run " + dir.path("take.session") + " --realtime" +
                                                  (withFrames ? frames + dir.path("timed") : std::string()),
                                              dir.path(""));
        const double wall = std::chrono::duration<double>(Clock::now() - begun).count();
        ASSERT_EQ(timed.status, 0) << timed.err;
        EXPECT_GE(wall, 1.5);
        const auto [scene, played] = playedInTime(timed.err);
        EXPECT_EQ(scene, 1.5) << timed.err;
        EXPECT_GE(played, 1.5) << timed.err;
        // Taken from the program's own figure, because the time measured outside also contains
        // starting the program and loading the world.
        EXPECT_LT(played, 1.5 + 0.1) << timed.err;
    }
    int k = 0;
    for (; std::filesystem::exists(dir.path("fast/" + frameName("m", k))); ++k)
        EXPECT_TRUE(live::readFile(dir.path("timed/" + frameName("m", k))) ==
                    live::readFile(dir.path("fast/" + frameName("m", k))))
            << "frame " << k;
    // Frames 0 to 15 lie at 0 to 1.5 s. The count also makes sure that the loop compared
    // something, as it would end at once without files.
    EXPECT_EQ(k, 16);
    EXPECT_FALSE(std::filesystem::exists(dir.path("timed/" + frameName("m", k))));
    // The fast run is as it was.
    EXPECT_EQ(live::runHost("run " + dir.path("take.session"), dir.path("")).err, "");
}

// An hour's take in time ends at once on SIGTERM, and says where it was.
TEST(RealtimeTest, ASignalEndsARunInTime) {
    support::TempDir dir;
    dir.write("take.session", robotSetup() + "advance 0.2\nsend m robot_body 40000\nadvance 3600\n");
    Child child({"run", dir.path("take.session"), "--realtime", "--trace"}, dir.path(""));
    // The first call comes at 0.2 s, so the signal falls into the hour-long advance. The wait also
    // ends when the child dies early, and the checks below then fail without a long delay.
    ASSERT_TRUE(live::waitFor([&] { return sceneCalls(child.out()).size() >= 1 || !child.running(); }))
        << child.err();
    child.signal(SIGTERM);
    // Status 1, as for the render that was stopped: the take was not played to its end.
    EXPECT_EQ(child.wait(), 1);
    EXPECT_TRUE(std::regex_search(child.err(), std::regex("marionette-host: run: stopped by SIGTERM at 0\\.[0-9]+ s "
                                                          "of scene time\n")))
        << child.err();
    // In time on the desktop it plays on the transport (tests/gui); rendering there is not.
    const live::Ran both = live::runHost("run " + dir.path("take.session") + " --realtime --gui --frames " + dir.path("f"),
                                         dir.path(""));
    // Refused as a mistake in the options, with status 2, so no window is opened and nothing is
    // rendered.
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("--frames, --video and --bvh render offline, without --gui"), std::string::npos) << both.err;
}

}  // namespace
