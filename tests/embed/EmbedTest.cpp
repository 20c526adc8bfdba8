// The embedding API as a program that hosts modules sees it: the C calls only, on the
// real module library, the real world processes and the example robot.
#include "host/embed/marionette_embed.h"
#include "support/Processes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
// Each macro has to expand to a string literal, because it is joined to the literal after it at
// compile time. The strings live as long as the process, so a c_str() handed to a C call stays
// valid.
const std::string robot = MARIONETTE_SOURCE_DIR "/examples/robot/robot.wrl";
const std::string library = MARIONETTE_LIBDIR "/libmarionette.so";

// The process's one context, opened by the first test that needs it.
MarionetteContext* context() {
    // The lambda runs once, on the first call, and later calls answer the same pointer. It has to
    // be so: a second open in one process is refused with MARIONETTE_ERROR_STATE, as the Context
    // test checks. If the open fails, the null pointer is kept and the open is not tried again.
    static MarionetteContext* open = [] {
        MarionetteContext* made = nullptr;
        const int result = marionette_context_open(MARIONETTE_EMBED_VERSION, library.c_str(), &made);
        EXPECT_EQ(result, MARIONETTE_OK) << marionette_error();
        return made;
    }();
    return open;
}

// unique_ptr skips its deleter for a null pointer, so a Module whose marionette_new() failed goes
// away without a C call.
struct Deleter {
    void operator()(Marionette* module) const { marionette_delete(module); }
};
using Module = std::unique_ptr<Marionette, Deleter>;

// Answers a module with no window and no world; marionette_pick() refuses it until
// marionette_open() has been called. The check is EXPECT because gtest's ASSERT returns without a
// value and so can't stand in a function that answers one.
Module make() {
    Marionette* module = nullptr;
    EXPECT_EQ(marionette_new(context(), &module), MARIONETTE_OK) << marionette_error();
    return Module(module);
}

// The order is fixed: open makes the window first, then pick loads the world into it. The other
// way round, the pick answers MARIONETTE_ERROR_STATE.
Module robotModule() {
    Module module = make();
    EXPECT_EQ(marionette_open(module.get()), MARIONETTE_OK) << marionette_error();
    EXPECT_EQ(marionette_pick(module.get(), robot.c_str()), MARIONETTE_OK) << marionette_error();
    return module;
}

// Parses the library's text at once, so the answer doesn't depend on how long that pointer stays
// good. The text is not freed here. A null pointer is turned into the JSON value null instead of
// being given to the parser.
nlohmann::json ports(Marionette* module) {
    const char* text = nullptr;
    EXPECT_EQ(marionette_ports(module, &text), MARIONETTE_OK) << marionette_error();
    return nlohmann::json::parse(text ? text : "null");
}

// The buffer is 160 * 120 pixels of four bytes, 76800 in all. The tests compare such pictures byte
// for byte, so they have to be drawn at one size.
std::vector<unsigned char> picture(Marionette* module) {
    std::vector<unsigned char> rgba(160 * 120 * 4);
    EXPECT_EQ(marionette_picture(module, 160, 120, rgba.data(), rgba.size()), MARIONETTE_OK)
        << marionette_error();
    return rgba;
}

// Runs the command through the shell and gathers its standard output until it closes. The exit
// status is dropped and a failed popen answers an empty string, so a caller that must know of
// success has to make the command print something, as playSession() does.
std::string output(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return text;
    char buffer[4096];
    // fread answers 0 at the end of the output. Appending by count keeps NUL bytes and a last
    // block shorter than the buffer.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
    return text;
}

// A world nested so deep that reading it crashes the reader in its world process.
std::string hostileWorld(const fs::path& dir) {
    // The 20000 openings of 15 characters and 20000 closings of 2 make about 340,000 bytes. Every
    // bracket is closed again, so it is the depth that the reader meets, not an unfinished file.
    std::string text = "#VRML V2.0 utf8\n";
    for (int i = 0; i < 20000; ++i) text += "Group{children[";
    for (int i = 0; i < 20000; ++i) text += "]}";
    const std::string path = (dir / "deep.wrl").string();
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before its path is handed out.
    std::ofstream(path) << text << '\n';
    return path;
}

// This process's living children: its world processes (or, told, their ready process).
std::set<std::string> children(bool readyOnes = false) {
    // Linux lists children by the thread that made them, under /proc/self/task/<thread>/children.
    // Every thread's list is read, since a process made from another thread would be missed in the
    // main thread's list alone.
    std::set<std::string> living;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        for (std::string pid; in >> pid;) {
            // A process can end between the listing and this read. The line then stays empty, no
            // bracket is found and the state becomes 'X', which counts as dead.
            std::ifstream stat("/proc/" + pid + "/stat");
            std::string line;
            std::getline(stat, line);
            // The second field of stat is the command name in brackets, and it may hold spaces and
            // brackets itself, so the last ')' is searched for. The state letter stands two places
            // on: in "42 (my prog) S 1" the bracket is at 11 and the S at 13.
            const std::size_t end = line.rfind(')');
            const char state = end != std::string::npos && end + 2 < line.size() ? line[end + 2] : 'X';
            // The world processes' ready process, which forks them, is not one of them.
            if (state != 'Z' && state != 'X' && support::isReadyProcess(std::stol(pid)) == readyOnes) living.insert(pid);
        }
    }
    return living;
}

// Whether none of these processes is left, waiting up to five seconds for them to end.
bool ended(const std::set<std::string>& processes) {
    // A hundred looks, 50 ms apart, make the five seconds. A process that has exited but was not
    // yet waited for counts as ended, because children() leaves out state 'Z'. An empty set is
    // answered with true at once.
    for (int i = 0; i < 100; ++i) {
        const std::set<std::string> living = children();
        if (std::none_of(processes.begin(), processes.end(), [&](const std::string& pid) { return living.count(pid); }))
            return true;
        usleep(50 * 1000);
    }
    return false;
}

// The world processes are forked by a process made ready ahead. Killed between picks,
// it is replaced and the next pick works; the world processes it made before go on
// (they are this process's children, not its).
TEST(ReadyProcess, KilledBetweenPicksItIsReplacedAndTheWorldsGoOn) {
    Module first = robotModule();
    const std::vector<unsigned char> drawn = picture(first.get());
    const std::set<std::string> ready = children(true);
    // This has to be an ASSERT: the kill below dereferences ready.begin(), which an empty set
    // doesn't have.
    ASSERT_EQ(ready.size(), 1u) << "one ready process";
    const std::set<std::string> worlds = children();
    ASSERT_EQ(kill(std::stoi(*ready.begin()), SIGKILL), 0);
    EXPECT_TRUE(ended(ready)) << "the ready process was not killed";

    Module second = robotModule();
    // The second module holds the same world, untouched, so its picture has to equal the first
    // one's byte for byte. That shows the replacement process makes worlds that work, not merely
    // that one was started.
    EXPECT_EQ(picture(second.get()), drawn) << "the next pick";
    EXPECT_EQ(picture(first.get()), drawn) << "a world made before";
    const std::set<std::string> replaced = children(true);
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_NE(*replaced.begin(), *ready.begin());
    // The process ids were noted before the kill, so this checks that the very same world
    // processes live on, not that new ones took their place.
    for (const std::string& world : worlds) EXPECT_TRUE(children().count(world)) << world;
}

// A world that takes its world process over (here: the sandbox's check making a call
// only such a process makes) ends that process alone: the ready processes (one for each
// renderer thread count the figures were given) and the other worlds go on, and the
// next pick is forked by one of them.
TEST(ReadyProcess, AHostileWorldEndsOnlyItsChild) {
    Module first = robotModule();
    const std::vector<unsigned char> drawn = picture(first.get());
    ASSERT_EQ(children(true).size(), 1u);
    const auto stillThere = [](const std::set<std::string>& before) {
        // std::includes needs both ranges in the same order, which std::set gives; the ids are
        // sorted as text in both. More ready processes than before are allowed, only a lost one
        // makes this false.
        const std::set<std::string> now = children(true);
        return std::includes(now.begin(), now.end(), before.begin(), before.end());
    };
    Module hostile = make();
    ASSERT_EQ(marionette_open(hostile.get()), MARIONETTE_OK);
    // The variable is set around this one pick and removed straight after, so that the
    // robotModule() further down is not picked under it.
    setenv("MARIONETTE_WORLD_TRY", "socket", 1);
    EXPECT_NE(marionette_pick(hostile.get(), robot.c_str()), MARIONETTE_OK);
    unsetenv("MARIONETTE_WORLD_TRY");
    // The error still belongs to the failed pick: no other marionette call has been made since on
    // this thread.
    EXPECT_NE(std::string(marionette_error()).find("its sandbox forbids"), std::string::npos) << marionette_error();
    const std::set<std::string> ready = children(true);
    EXPECT_TRUE(stillThere(ready)) << "a ready process went with the hostile world";
    EXPECT_EQ(picture(first.get()), drawn);
    Module next = robotModule();
    EXPECT_EQ(picture(next.get()), drawn);
    EXPECT_TRUE(stillThere(ready));
}

TEST(Context, OpensOnlyForItsOwnVersionAndOncePerProcess) {
    // The test may run before or after another one has opened the context. A wrong version is
    // expected to be answered with MARIONETTE_ERROR_VERSION in both cases, and so is checked
    // before context() is called here.
    EXPECT_EQ(marionette_embed_version(), MARIONETTE_EMBED_VERSION);
    MarionetteContext* other = nullptr;
    EXPECT_EQ(marionette_context_open(MARIONETTE_EMBED_VERSION + 1, library.c_str(), &other),
              MARIONETTE_ERROR_VERSION);
    EXPECT_EQ(other, nullptr);
    EXPECT_NE(std::string(marionette_error()).find("version 1"), std::string::npos) << marionette_error();

    // Makes sure the one context is open before the next call asks for a second. Run alone,
    // without this line, the test would open its first context there and not be refused.
    ASSERT_NE(context(), nullptr);
    EXPECT_EQ(marionette_context_open(MARIONETTE_EMBED_VERSION, library.c_str(), &other),
              MARIONETTE_ERROR_STATE);
    EXPECT_NE(std::string(marionette_error()).find("one a process"), std::string::npos);
    EXPECT_EQ(other, nullptr);
}

TEST(Module, PicksTheRobotAndAnswersItsPortsInTheShapeOfPortsJson) {
    Module module = robotModule();
    const nlohmann::json doc = ports(module.get());
    // There are 22 inputs for 16 joints, so an input number is not in general a joint number.
    // Input 16, freeze, is one of the others and has a null axis.
    EXPECT_EQ(doc["inputCount"], 22);
    EXPECT_EQ(doc["jointCount"], 16);
    EXPECT_EQ(doc["inputs"][6]["label"], "robot left elbow");
    EXPECT_EQ(doc["inputs"][6]["defName"], "l_elbow");
    EXPECT_EQ(doc["inputs"][16]["label"], "freeze");
    EXPECT_EQ(doc["inputs"][16]["side"], "top");
    EXPECT_TRUE(doc["inputs"][16]["axis"].is_null());
}

TEST(Module, ContentSavedReadsBackIntoAnotherModuleAsAPortsCommandShowsIt) {
    Module first = robotModule();
    const char* text = nullptr;
    ASSERT_EQ(marionette_save_content(first.get(), &text), MARIONETTE_OK) << marionette_error();
    // Copied into a string of the test's own, so the calls that follow can't change or free what
    // is compared and read back.
    const std::string content = text;
    EXPECT_NE(content.find("humanoidFile object JString"), std::string::npos) << content;
    // The content names the world by its path, so the file has to be still there when the content
    // is read back.
    EXPECT_NE(content.find(robot), std::string::npos) << content;

    Module second = make();
    // There is no marionette_open() before this. A pick on such a module would be refused, but
    // reading content is expected to work without a window.
    ASSERT_EQ(marionette_read_content(second.get(), content.c_str()), MARIONETTE_OK) << marionette_error();
    // Read back, a module has its joints and no window: what `ports --json` prints.
    const char* json = nullptr;
    ASSERT_EQ(marionette_ports(second.get(), &json), MARIONETTE_OK);
    // The two texts are compared whole, not as parsed JSON, so spacing, key order and the final
    // newline have to agree with the command's output too.
    EXPECT_EQ(std::string(json), output(MARIONETTE_BINDIR "/marionette-host --library " + library +
                                        " ports --json " + robot));
}

TEST(Module, ContentThatDoesNotReadIsRefusedWithItsLineAndLeavesTheModule) {
    Module module = robotModule();
    const std::string before = ports(module.get()).dump();
    EXPECT_EQ(marionette_read_content(module.get(), "x number 1\ny flavour 2\n"),
              MARIONETTE_ERROR_CONTENT);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The tests below use the same form for messages whose ending may vary.
    EXPECT_EQ(std::string(marionette_error()).rfind("content line 2: ", 0), 0u) << marionette_error();
    // Here the line has a name and a type but no value after them.
    EXPECT_EQ(marionette_read_content(module.get(), "humanoidFile object JString\n"),
              MARIONETTE_ERROR_CONTENT);
    EXPECT_EQ(ports(module.get()).dump(), before);
}

TEST(Values, ByNumberOrByLabelWithSpacesOrUnderscoresTurnTheSameJoint) {
    Module byNumber = robotModule(), bySpaces = robotModule(), byUnderscores = robotModule();
    // The picture at rest is taken before anything is sent. Without it, three modules that all
    // ignored their value would also draw the same picture and pass.
    const std::vector<unsigned char> rest = picture(byNumber.get());
    ASSERT_EQ(marionette_send(byNumber.get(), 4, 45291), MARIONETTE_OK) << marionette_error();
    ASSERT_EQ(marionette_send_label(bySpaces.get(), "robot left shoulder", 45291), MARIONETTE_OK);
    ASSERT_EQ(marionette_send_label(byUnderscores.get(), "robot_left_shoulder", 45291), MARIONETTE_OK);
    const std::vector<unsigned char> posed = picture(byNumber.get());
    EXPECT_NE(posed, rest);
    EXPECT_EQ(picture(bySpaces.get()), posed);
    EXPECT_EQ(picture(byUnderscores.get()), posed);
    // Starts at a number no input has, so the check for 4 can't pass on a value the call never
    // wrote.
    int input = -1;
    EXPECT_EQ(marionette_input(bySpaces.get(), "robot_left_shoulder", &input), MARIONETTE_OK);
    EXPECT_EQ(input, 4);
}

TEST(Values, NoSuchInputIsAnErrorThatSaysSo) {
    Module module = robotModule();
    // Inputs count from 0, so with 22 of them the last is 21 and 22 is the first number out of
    // range.
    EXPECT_EQ(marionette_send(module.get(), 22, 1), MARIONETTE_ERROR_ARGUMENT);
    EXPECT_STREQ(marionette_error(), "no input 22 (the module has 22)");
    EXPECT_EQ(marionette_send(module.get(), -1, 1), MARIONETTE_ERROR_ARGUMENT);
    EXPECT_EQ(marionette_send_label(module.get(), "robot tail", 1), MARIONETTE_ERROR_ARGUMENT);
    EXPECT_STREQ(marionette_error(), "no input labelled 'robot tail'");
    EXPECT_EQ(marionette_send(module.get(), 6, 50000), MARIONETTE_OK);
    // A call that goes well empties the error text, so marionette_error() speaks of the last call
    // and not of the last failure.
    EXPECT_STREQ(marionette_error(), "");
}

TEST(Time, MovesForwardOnlyAndABehaviourFollowsIt) {
    Module module = robotModule();
    // The clock belongs to the context, which the tests in a process share, and it never goes
    // back. Times are therefore counted from where it stands now; a fixed time could already be
    // past when another test ran before.
    const double start = marionette_time(context());
    ASSERT_EQ(marionette_send_label(module.get(), "behavior 2", 1), MARIONETTE_OK);
    const std::vector<unsigned char> before = picture(module.get());
    ASSERT_EQ(marionette_set_time(context(), start + 0.3), MARIONETTE_OK) << marionette_error();
    EXPECT_NE(picture(module.get()), before);
    EXPECT_DOUBLE_EQ(marionette_time(context()), start + 0.3);
    // The clock stands at start + 0.3 by now, so start + 0.1 lies behind it although it is later
    // than where the test began.
    EXPECT_EQ(marionette_set_time(context(), start + 0.1), MARIONETTE_ERROR_ARGUMENT);
    EXPECT_STREQ(marionette_error(), "the scene time goes forward only");
    // 0.0 / 0.0 is NaN, which compares false with every number, so a check for "earlier than now"
    // alone would let it through.
    EXPECT_EQ(marionette_set_time(context(), 0.0 / 0.0), MARIONETTE_ERROR_ARGUMENT);
    // Were so far a time accepted, the clock could not come back from it, and the later tests in
    // the process would have their times refused.
    EXPECT_EQ(marionette_set_time(context(), 2e9), MARIONETTE_ERROR_ARGUMENT);
    ASSERT_EQ(marionette_send_label(module.get(), "freeze", 0), MARIONETTE_OK);
}

TEST(Worlds, MissingAndHostileWorldsAreRefusedAndTheModuleGoesOn) {
    Module module = make();
    EXPECT_EQ(marionette_pick(module.get(), robot.c_str()), MARIONETTE_ERROR_STATE);
    EXPECT_NE(std::string(marionette_error()).find("open it first"), std::string::npos);
    ASSERT_EQ(marionette_open(module.get()), MARIONETTE_OK);

    EXPECT_EQ(marionette_pick(module.get(), "/nonexistent/robot.wrl"), MARIONETTE_ERROR_WORLD);
    EXPECT_EQ(std::string(marionette_error()),
              "can't pick the world /nonexistent/robot.wrl: file does not exist");

    // The process id in the name keeps test processes running side by side out of each other's
    // folders.
    const fs::path dir = fs::temp_directory_path() / ("embed-hostile-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The reader crashes in the world process, not in this one, so the crash comes back as an
    // ordinary error and the test goes on.
    EXPECT_EQ(marionette_pick(module.get(), hostileWorld(dir).c_str()), MARIONETTE_ERROR_WORLD);
    // It crashes the reader (under the sanitizers, the sanitizer ends it first).
    EXPECT_EQ(std::string(marionette_error()).rfind("The world could not be read: the reader ", 0), 0u)
        << marionette_error();
    fs::remove_all(dir);

    // The same module is used after two refused picks, to show that neither left it or its window
    // unusable.
    ASSERT_EQ(marionette_pick(module.get(), robot.c_str()), MARIONETTE_OK) << marionette_error();
    EXPECT_EQ(ports(module.get())["jointCount"], 16);
    EXPECT_EQ(marionette_send(module.get(), 4, 45291), MARIONETTE_OK);
}

// Waits (at most a minute) for what ready() says to be there.
template <typename Ready>
bool waitFor(Ready&& ready) {
    // 120000 looks with 500 microseconds between them make the minute. An error from ready() ends
    // the wait at once with false, as running out of time does; the callers print
    // marionette_error() beside it.
    for (int i = 0; i < 120000; ++i) {
        int done = 0;
        if (ready(&done) != MARIONETTE_OK) return false;
        if (done) return true;
        usleep(500);
    }
    return false;
}

TEST(Worlds, APickInStepsLetsTheCallerGoOnAndEndsAsAPickDoes) {
    Module module = make(), other = robotModule();
    EXPECT_EQ(marionette_pick_ask(module.get(), robot.c_str()), MARIONETTE_ERROR_STATE);
    EXPECT_NE(std::string(marionette_error()).find("open it first"), std::string::npos);
    ASSERT_EQ(marionette_open(module.get()), MARIONETTE_OK);
    int ready = 0;
    EXPECT_EQ(marionette_pick_ready(module.get(), &ready), MARIONETTE_ERROR_STATE);
    EXPECT_EQ(marionette_pick_take(module.get()), MARIONETTE_ERROR_STATE);
    EXPECT_STREQ(marionette_error(), "no pick was asked for");

    ASSERT_EQ(marionette_pick_ask(module.get(), robot.c_str()), MARIONETTE_OK) << marionette_error();
    // While the world is read, the caller goes on with the other module.
    EXPECT_EQ(marionette_send(other.get(), 4, 45291), MARIONETTE_OK);
    // The module still has no joints: asking starts the read, but the world becomes the module's
    // only when marionette_pick_take() is called.
    EXPECT_EQ(ports(module.get())["jointCount"], 0);
    ASSERT_TRUE(waitFor([&](int* done) { return marionette_pick_ready(module.get(), done); }))
        << marionette_error();
    ASSERT_EQ(marionette_pick_take(module.get()), MARIONETTE_OK) << marionette_error();
    EXPECT_EQ(ports(module.get())["jointCount"], 16);
    // A take uses the asked pick up, so a second one finds nothing to take.
    EXPECT_EQ(marionette_pick_take(module.get()), MARIONETTE_ERROR_STATE);

    // Refused as a pick is refused, the world before staying; taken at once, it waits.
    const fs::path dir = fs::temp_directory_path() / ("embed-steps-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The expected error is matched as a beginning, because the reader's message goes on with how
    // it ended.
    struct Case {
        std::string world, error;
    } cases[] = {{"/nonexistent/robot.wrl", "can't pick the world /nonexistent/robot.wrl: file does not exist"},
                 {hostileWorld(dir), "The world could not be read: the reader "}};
    for (const Case& c : cases) {
        // Even a file that doesn't exist is accepted here; its error comes from the take. No
        // waitFor() stands between the two, so the take itself has to wait for the read to end.
        ASSERT_EQ(marionette_pick_ask(module.get(), c.world.c_str()), MARIONETTE_OK) << marionette_error();
        EXPECT_EQ(marionette_pick_take(module.get()), MARIONETTE_ERROR_WORLD) << c.world;
        EXPECT_EQ(std::string(marionette_error()).rfind(c.error, 0), 0u) << marionette_error();
        // The robot taken above still has its 16 joints after each refusal, so a failed take
        // doesn't empty the module.
        EXPECT_EQ(ports(module.get())["jointCount"], 16);
    }
    fs::remove_all(dir);
    // Asked again, the pick before goes.
    ASSERT_EQ(marionette_pick_ask(module.get(), "/nonexistent/robot.wrl"), MARIONETTE_OK);
    // This ask replaces the one before it. If the missing file's pick were still the one waiting,
    // the take below would answer MARIONETTE_ERROR_WORLD.
    ASSERT_EQ(marionette_pick_ask(module.get(), robot.c_str()), MARIONETTE_OK);
    EXPECT_EQ(marionette_pick_take(module.get()), MARIONETTE_OK) << marionette_error();
}

// What a caller said while a world was read, applied after at the times it was said,
// draws what a pick that took no time draws.
TEST(Time, AModuleHeldBehindTheClockCatchesUpWithTheValuesAtTheirTimes) {
    const double start = marionette_time(context());
    Module now = robotModule(), later = make();
    ASSERT_EQ(marionette_open(later.get()), MARIONETTE_OK);
    // Stops the module's own time at start while the scene clock moves on. It has to come before
    // the clock is set forward, or start would already be behind.
    ASSERT_EQ(marionette_hold(later.get(), start), MARIONETTE_OK) << marionette_error();
    ASSERT_EQ(marionette_pick_ask(later.get(), robot.c_str()), MARIONETTE_OK);
    ASSERT_EQ(marionette_send_label(now.get(), "behavior 2", 1), MARIONETTE_OK);
    // The module called now lives through the timeline as it happens: the behaviour from start,
    // the shoulder at start + 0.25, the picture at start + 0.5.
    ASSERT_EQ(marionette_set_time(context(), start + 0.25), MARIONETTE_OK);
    ASSERT_EQ(marionette_send(now.get(), 4, 45291), MARIONETTE_OK);
    ASSERT_EQ(marionette_set_time(context(), start + 0.5), MARIONETTE_OK);
    const std::vector<unsigned char> expected = picture(now.get());

    ASSERT_EQ(marionette_pick_take(later.get()), MARIONETTE_OK) << marionette_error();
    // The same values are now given to the late module in the same order. The hold between them
    // moves its time to start + 0.25, so the shoulder is turned at the moment it was turned in the
    // other module.
    ASSERT_EQ(marionette_send_label(later.get(), "behavior 2", 1), MARIONETTE_OK);
    ASSERT_EQ(marionette_hold(later.get(), start + 0.25), MARIONETTE_OK);
    ASSERT_EQ(marionette_send(later.get(), 4, 45291), MARIONETTE_OK);
    EXPECT_NE(picture(later.get()), expected) << "a quarter of a second behind";
    // The first time is behind the module's own start + 0.25, the second ahead of the scene's
    // start + 0.5. A held module can only move between those two.
    EXPECT_EQ(marionette_hold(later.get(), start + 0.1), MARIONETTE_ERROR_ARGUMENT);
    EXPECT_EQ(marionette_hold(later.get(), start + 0.75), MARIONETTE_ERROR_ARGUMENT);
    EXPECT_STREQ(marionette_error(), "a module's time goes forward only, up to the scene time");
    // Brings the module from start + 0.25 up to the scene time of start + 0.5, where the expected
    // picture was drawn, and ends the hold.
    ASSERT_EQ(marionette_follow(later.get()), MARIONETTE_OK) << marionette_error();
    EXPECT_EQ(picture(later.get()), expected);
    // Following again, it moves with the clock.
    ASSERT_EQ(marionette_set_time(context(), start + 0.75), MARIONETTE_OK);
    EXPECT_EQ(picture(later.get()), picture(now.get()));
    // Shows that the scene did move in the last step; otherwise the two modules could agree just
    // by standing still.
    EXPECT_NE(picture(later.get()), expected);
    ASSERT_EQ(marionette_send_label(now.get(), "freeze", 0), MARIONETTE_OK);
    ASSERT_EQ(marionette_send_label(later.get(), "freeze", 0), MARIONETTE_OK);
}

TEST(Pictures, SnapshotsAreThePicturesAndSizesAreChecked) {
    Module module = robotModule();
    // Four bytes hold a single pixel, while 160 by 120 needs 76800, so the size given with the
    // buffer has to be checked before anything is drawn into it.
    std::vector<unsigned char> small(4);
    EXPECT_EQ(marionette_picture(module.get(), 160, 120, small.data(), small.size()),
              MARIONETTE_ERROR_ARGUMENT);
    EXPECT_EQ(marionette_picture(module.get(), 0, 120, small.data(), small.size()),
              MARIONETTE_ERROR_ARGUMENT);
    EXPECT_EQ(marionette_snapshot(module.get(), "x.png", 9000, 10), MARIONETTE_ERROR_ARGUMENT);

    const fs::path dir = fs::temp_directory_path() / ("embed-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string png = (dir / "robot.png").string();
    ASSERT_EQ(marionette_snapshot(module.get(), png.c_str(), 160, 120), MARIONETTE_OK) << marionette_error();
    std::ifstream in(png, std::ios::binary);
    // The extra brackets keep this from being read as a function declaration. The empty braces
    // make the default iterator, which stands for the end of the stream.
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // A PNG file begins with the byte 0x89 and then the letters PNG, so the comparison starts at
    // the second byte.
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    // The folder "no" is not there: a snapshot doesn't make missing folders but answers a file
    // error with the system's reason.
    EXPECT_EQ(marionette_snapshot(module.get(), (dir / "no/such/folder.png").c_str(), 160, 120),
              MARIONETTE_ERROR_FILE);
    EXPECT_NE(std::string(marionette_error()).find("No such file or directory"), std::string::npos)
        << marionette_error();
    fs::remove_all(dir);
}

TEST(Pictures, AskedAheadAPictureShowsTheSceneWhenItWasAskedFor) {
    Module module = robotModule();
    const std::vector<unsigned char> rest = picture(module.get());
    ASSERT_EQ(marionette_picture_ask(module.get(), 160, 120), MARIONETTE_OK) << marionette_error();
    // A value after the ask shows in the next picture, not in this one.
    ASSERT_EQ(marionette_send(module.get(), 4, 45291), MARIONETTE_OK);
    int ready = 0;
    // At most 20000 rounds of 500 microseconds, ten seconds. A round that finds the picture ready
    // doesn't sleep.
    for (int i = 0; i < 20000 && !ready; ++i) {
        ASSERT_EQ(marionette_picture_ready(module.get(), &ready), MARIONETTE_OK);
        if (!ready) usleep(500);
    }
    EXPECT_TRUE(ready);
    // The take is given no width or height, so the buffer has to fit the size named in the ask.
    std::vector<unsigned char> rgba(160 * 120 * 4);
    ASSERT_EQ(marionette_picture_take(module.get(), rgba.data(), rgba.size()), MARIONETTE_OK)
        << marionette_error();
    EXPECT_EQ(rgba, rest);
    EXPECT_NE(picture(module.get()), rest);
    // Taken, it is gone; a picture drawn meanwhile lets an asked one go.
    EXPECT_EQ(marionette_picture_take(module.get(), rgba.data(), rgba.size()), MARIONETTE_ERROR_STATE);
    ASSERT_EQ(marionette_picture_ask(module.get(), 160, 120), MARIONETTE_OK);
    // Called for its effect, not its answer: drawing a picture directly drops the one asked for
    // just before.
    picture(module.get());
    EXPECT_EQ(marionette_picture_ready(module.get(), &ready), MARIONETTE_ERROR_STATE);
    EXPECT_STREQ(marionette_error(), "no picture was asked for");
}

TEST(Pictures, PngsAreWrittenWholeOnAnyThreadWithTheirErrorOnThatThread) {
    Module module = robotModule();
    const std::vector<unsigned char> rgba = picture(module.get());
    const fs::path dir = fs::temp_directory_path() / ("embed-png-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string written, refused;
    // Each error is copied on the worker, right after the call that failed, because
    // marionette_error() answers for the thread that asks. The strings are looked at only after
    // the join, so the two threads never use them at once.
    std::thread worker([&] {
        if (marionette_png_write((dir / "a.png").c_str(), rgba.data(), 160, 120) != MARIONETTE_OK)
            written = marionette_error();
        if (marionette_png_write((dir / "no/b.png").c_str(), rgba.data(), 160, 120) != MARIONETTE_OK)
            refused = marionette_error();
    });
    worker.join();
    EXPECT_EQ(written, "");
    EXPECT_NE(refused.find("No such file or directory"), std::string::npos) << refused;
    EXPECT_STREQ(marionette_error(), "");  // this thread's calls went well
    std::ifstream in(dir / "a.png", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    fs::remove_all(dir);
}

TEST(Lifetime, DeletingAModuleLeavesTheViewersOfTheOthersDrawing) {
    Module first = robotModule(), second = robotModule();
    ASSERT_EQ(marionette_send(second.get(), 4, 45291), MARIONETTE_OK);
    const std::vector<unsigned char> posed = picture(second.get());
    // Deletes the first module while the second still has its window and world, with both made
    // from the same context.
    first.reset();
    EXPECT_EQ(picture(second.get()), posed);
    // A new value after the deletion shows that the second module still draws afresh and doesn't
    // just hand out its earlier picture.
    ASSERT_EQ(marionette_send(second.get(), 4, 20000), MARIONETTE_OK) << marionette_error();
    EXPECT_NE(picture(second.get()), posed);
}

TEST(Lifetime, DeletingAModuleEndsItsWorldProcessAndModulesComeAgain) {
    for (int round = 0; round < 5; ++round) {
        // The processes alive before are noted in each round, since modules of other kinds or
        // earlier tests may have left some. Only what is new after robotModule() is taken to be
        // this module's.
        const std::set<std::string> before = children();
        std::set<std::string> made;
        {
            Module module = robotModule();
            for (const std::string& pid : children())
                if (!before.count(pid)) made.insert(pid);
            // The ids are kept in a set outside the inner block, so they can still be looked for
            // once the module is gone.
            EXPECT_EQ(made.size(), 1u) << "one world process a module";
            EXPECT_EQ(marionette_send(module.get(), 4, 45291 + round), MARIONETTE_OK);
        }
        // The world process ends when its window goes.
        EXPECT_TRUE(ended(made)) << "round " << round;
    }
}

}  // namespace

namespace {

// A file that is missing or can't be opened gives an empty string, so two missing files would
// compare equal. The Hands test therefore also checks that its own pictures are not empty.
std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The timeline both the embedding and the session below play: a walk with the left
// shoulder held by hand, a pose kept, Rest, the pose recalled over half a second.
const char* handsSession = R"(hands RULE
new m
open m
pick m ROBOT
send m "behavior 2" 1
send m "robot left shoulder" 50000
advance 0.4
snapshot m held.png 160 120
keep m up
rest m
advance 0.2
snapshot m rested.png 160 120
advance 0.3
snapshot m rested2.png 160 120
pose m up 0.5
advance 0.25
snapshot m half.png 160 120
advance 0.25
snapshot m landed.png 160 120
)";

// Plays the timeline in a separate marionette-host process, with its files in a folder of its own,
// and answers what the program printed. The text contains "played" only if it ended with status 0.
std::string playSession(const fs::path& dir, const std::string& rule, double start) {
    std::string script = handsSession;
    // The search minds case, so ROBOT is not mistaken for the "robot" in an input label. If a
    // placeholder were taken out of the script, replace() would throw std::out_of_range.
    script.replace(script.find("RULE"), 4, rule);
    script.replace(script.find("ROBOT"), 5, robot);
    // std::to_string writes six digits after the point, so a start of 1.25 becomes "advance
    // 1.250000".
    if (start > 0) script = "advance " + std::to_string(start) + "\n" + script;  // the clock where ours stands
    fs::create_directories(dir);
    std::ofstream(dir / "run.session") << script;
    // Errors are sent into the same output, so a failed run shows its reason in the test's
    // message.
    return output(MARIONETTE_BINDIR "/marionette-host --library " + library + " run " + (dir / "run.session").string() +
                  " 2>&1 && echo played");
}

}  // namespace

// Hands, Rest and poses through the C calls are the session's `hands`, `rest`, `keep`
// and `pose`: the same timeline gives the same pictures, byte for byte.
TEST(Hands, HandsRestAndPosesAreTheSessionsOwnThroughTheCalls) {
    const fs::path dir = fs::temp_directory_path() / ("embed-hands-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const double start = marionette_time(context());
    // The rule is set on the context, not on a module, so it is put back to off below before other
    // tests make use of the same context.
    ASSERT_EQ(marionette_hands(context(), "hold"), MARIONETTE_OK) << marionette_error();
    Module module = robotModule();
    // Times here count from start, while the session's advances add up: 0.4, then 0.2 more is 0.6,
    // then 0.9, 1.15 and 1.4. An ASSERT in the lambda leaves only the lambda, not the test.
    const auto at = [&](double seconds, const char* png) {
        ASSERT_EQ(marionette_set_time(context(), start + seconds), MARIONETTE_OK) << marionette_error();
        ASSERT_EQ(marionette_snapshot(module.get(), (dir / png).c_str(), 160, 120), MARIONETTE_OK) << marionette_error();
    };
    ASSERT_EQ(marionette_send_label(module.get(), "behavior 2", 1), MARIONETTE_OK);
    ASSERT_EQ(marionette_send_label(module.get(), "robot left shoulder", 50000), MARIONETTE_OK);
    at(0.4, "held.png");
    ASSERT_EQ(marionette_keep_pose(module.get(), "up"), MARIONETTE_OK) << marionette_error();
    int rested = 0;
    ASSERT_EQ(marionette_rest(module.get(), &rested), MARIONETTE_OK) << marionette_error();
    // Rest reports how many joints it took, here the robot's 16.
    EXPECT_EQ(rested, 16);
    at(0.6, "rested.png");
    at(0.9, "rested2.png");
    // Asked for at 0.9 and lasting 0.5, the recall is halfway at 1.15 and done at 1.4, the times
    // of the two pictures that follow.
    ASSERT_EQ(marionette_recall_pose(module.get(), "up", 0.5), MARIONETTE_OK) << marionette_error();
    at(1.15, "half.png");
    at(1.4, "landed.png");
    ASSERT_EQ(marionette_hands(context(), "off"), MARIONETTE_OK);

    const std::vector<std::string> pictures = {"held.png", "rested.png", "rested2.png", "half.png", "landed.png"};
    const std::string played = playSession(dir / "hold", "hold", start);
    ASSERT_NE(played.find("played"), std::string::npos) << played;
    for (const std::string& png : pictures) {
        // Checked first, because two unreadable files would pass the comparison below as equal.
        EXPECT_FALSE(fileBytes(dir / png).empty()) << png;
        EXPECT_EQ(fileBytes(dir / png), fileBytes(dir / "hold" / png)) << png << " differs from the session's";
    }
    EXPECT_EQ(fileBytes(dir / "rested.png"), fileBytes(dir / "rested2.png")) << "Rest left the walk going";
    // The halfway picture has to differ from both the rested and the landed one, which a pose that
    // jumped at either end would not give.
    EXPECT_NE(fileBytes(dir / "half.png"), fileBytes(dir / "rested2.png"));
    EXPECT_NE(fileBytes(dir / "half.png"), fileBytes(dir / "landed.png"));
    // The rule mattered: with hands off the walk pulls the shoulder away.
    ASSERT_NE(playSession(dir / "off", "off", start).find("played"), std::string::npos);
    EXPECT_NE(fileBytes(dir / "held.png"), fileBytes(dir / "off" / "held.png"));
    fs::remove_all(dir);
}

TEST(Hands, AWrongRuleAPoseNotKeptAndAFigureWithoutAWorldAreRefused) {
    EXPECT_EQ(marionette_hands(context(), "sometimes"), MARIONETTE_ERROR_ARGUMENT);
    EXPECT_STREQ(marionette_error(), "hands are `hold`, `off` or a number of seconds above 0, not 'sometimes'");
    // A number of seconds is a rule too. It is replaced by off at once, since the context outlives
    // this test.
    EXPECT_EQ(marionette_hands(context(), "2.5"), MARIONETTE_OK) << marionette_error();
    EXPECT_EQ(marionette_hands(context(), "off"), MARIONETTE_OK);
    // This module was never opened and has no world, so there are no joints to keep a pose of or
    // to release.
    Module bare = make();
    EXPECT_EQ(marionette_keep_pose(bare.get(), "up"), MARIONETTE_ERROR_STATE);
    EXPECT_EQ(marionette_release(bare.get()), MARIONETTE_ERROR_STATE);
    Module module = robotModule();
    EXPECT_EQ(marionette_recall_pose(module.get(), "nope", 0), MARIONETTE_ERROR_ARGUMENT);
    EXPECT_NE(std::string(marionette_error()).find("has no pose named 'nope'"), std::string::npos) << marionette_error();
    EXPECT_EQ(marionette_keep_pose(module.get(), ""), MARIONETTE_ERROR_ARGUMENT);
    // The pose is kept first, so that the refusal of -1 below is about the time and not about a
    // missing name. Zero seconds is allowed.
    ASSERT_EQ(marionette_keep_pose(module.get(), "still"), MARIONETTE_OK) << marionette_error();
    EXPECT_EQ(marionette_recall_pose(module.get(), "still", -1), MARIONETTE_ERROR_ARGUMENT);
    EXPECT_EQ(marionette_recall_pose(module.get(), "still", 0), MARIONETTE_OK) << marionette_error();
    EXPECT_EQ(marionette_release(module.get()), MARIONETTE_OK) << marionette_error();
}
