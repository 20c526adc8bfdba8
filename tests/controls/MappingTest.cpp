// The mapping file: what it reads, what it refuses (with the file and line), what it
// writes back, and the inputs it finds in a real network.
#include "host/controls/Mapping.h"
#include "support/Support.h"

#include <gtest/gtest.h>

namespace {

using Kind = ControlSource::Kind;

// Feeds small mapping texts through parseMappings, mappingsText, readMappings and the Mappings
// class, and pins down results and error wording. The first test parses one text of mixed lines,
// checks the fields, then writes the mappings out and parses them again. The second expects a
// MappingError with a place and a reason for bad lines, for too many lines and for a file that
// isn't there. The last one binds parsed mappings to a live session with a robot loaded, since a
// wrong module or input name shows up only in check() or target(), not while parsing.
TEST(MappingFile, EveryKindOfSourceWithRangesDirectionsQuotesAndComments) {
    const std::string text =
        "# TouchOSC's first page\n"
        "/1/fader1 robot robot_left_shoulder\n"
        "\n"
        "   /1/fader2   robot \"robot neck\"  range 16384 49152   # half the swing\n"
        "/1/rotary1 robot 5 reverse range -10 10\n"
        "midi cc 1 7 robot robot_body\r\n"
        "midi cc14 16 31 robot robot_waist\n"
        "midi bend 2 robot robot_head reverse\n"
        "midi note 10 60 robot behavior_1#one\n"  // '#' inside a word is the word's
        "midi note 1 36 robot pose:wave over 0.5\n"
        "/1/push1 robot \"pose:arms up\"\n";
    const std::vector<Mapping> m = parseMappings(text, "desk.map");
    // Fatal on purpose, as the lines below index m up to 8. The eleven lines of text give nine
    // mappings because the comment line and the empty line give none, yet both still count in the
    // line numbers: the second mapping says desk.map:4.
    ASSERT_EQ(m.size(), 9u);
    EXPECT_EQ(m[0].source, (ControlSource{Kind::osc, "/1/fader1", 0, 0}));
    EXPECT_EQ(m[0].module, "robot");
    EXPECT_EQ(m[0].input, "robot_left_shoulder");
    EXPECT_FALSE(m[0].range);
    EXPECT_FALSE(m[0].reverse);
    EXPECT_EQ(m[0].where, "desk.map:2");
    EXPECT_EQ(m[1].input, "robot neck");
    EXPECT_EQ(m[1].range, (ValueRange{16384, 49152}));
    EXPECT_EQ(m[1].where, "desk.map:4");
    EXPECT_TRUE(m[2].reverse);
    EXPECT_EQ(m[2].range, (ValueRange{-10, 10}));
    // A MIDI source leaves the address empty and fills channel and number, where an OSC source has
    // the address and two zeros.
    EXPECT_EQ(m[3].source, (ControlSource{Kind::cc, "", 1, 7}));
    EXPECT_EQ(m[3].input, "robot_body");  // the line's \r is not the word's
    EXPECT_EQ(m[4].source, (ControlSource{Kind::cc14, "", 16, 31}));
    // A bend has a channel but no number of its own, so the number stays 0.
    EXPECT_EQ(m[5].source, (ControlSource{Kind::bend, "", 2, 0}));
    EXPECT_TRUE(m[5].reverse);
    EXPECT_EQ(m[6].source, (ControlSource{Kind::note, "", 10, 60}));
    EXPECT_EQ(m[6].input, "behavior_1#one");
    // An empty pose marks a mapping that drives an input; with the 'pose:' prefix the name goes to
    // pose instead, as the next mapping shows.
    EXPECT_TRUE(m[6].pose.empty());
    EXPECT_EQ(m[7].pose, "wave");
    EXPECT_EQ(m[7].seconds, 0.5);
    EXPECT_EQ(m[8].pose, "arms up");
    // Without 'over' the time is 0 seconds.
    EXPECT_EQ(m[8].seconds, 0);

    // Written back, it reads as the same mappings.
    const std::vector<Mapping> again = parseMappings(mappingsText(m), "again.map");
    // The fields are compared one by one and where is left out: it names again.map here, and the
    // rewritten text need not keep the old line numbers.
    ASSERT_EQ(again.size(), m.size());
    for (std::size_t i = 0; i < m.size(); ++i) {
        EXPECT_EQ(again[i].source, m[i].source) << i;
        EXPECT_EQ(again[i].module, m[i].module) << i;
        EXPECT_EQ(again[i].input, m[i].input) << i;
        EXPECT_EQ(again[i].range, m[i].range) << i;
        EXPECT_EQ(again[i].reverse, m[i].reverse) << i;
        EXPECT_EQ(again[i].pose, m[i].pose) << i;
        EXPECT_EQ(again[i].seconds, m[i].seconds) << i;
    }
}

TEST(MappingFile, AWrongLineIsRefusedWithItsFileLineAndReason) {
    struct Case {
        std::string line;
        std::string error;  // after "bad.map:2: "
    };
    // Words are taken strictly from left to right, which explains some of the reasons. In
    // '/1/fader 1 robot 4' the address is '/1/fader', the module '1' and the input 'robot', so the
    // word left over is '4'. In 'midi cc 1 robot 4' the channel is 1 and 'robot' stands where the
    // controller number belongs.
    const std::vector<Case> cases = {
        {"fader1 robot 4", "'fader1' is neither an OSC address"},
        {"/1/fader1", "'/1/fader1' wants a module and an input after it"},
        {"/1/fader1 robot", "wants a module and an input"},
        {"/1/fader 1 robot 4", "unknown word '4'"},
        {"/1//fader1 robot 4", "neither an OSC address"},
        {"/1/fader* robot 4", "neither an OSC address"},
        {"/ robot 4", "neither an OSC address"},
        {"/1/ robot 4", "neither an OSC address"},
        {"/1/fader1 robot 4 range 0", "'range' wants two values"},
        {"/1/fader1 robot 4 range 0 x", "a range's end is a whole number"},
        {"/1/fader1 robot 4 range 0 99999999999", "a range's end is a whole number"},
        {"/1/fader1 robot 4 reverse reverse", "'reverse' given twice"},
        {"/1/fader1 robot 4 range 0 1 range 0 2", "'range' given twice"},
        {"/1/fader1 robot 4 loud", "unknown word 'loud'"},
        {"/1/fader1 \"robot 4", "a quoted word is not closed"},
        {"midi", "'midi' wants cc, cc14, bend or note"},
        {"midi knob 1 2 robot 4", "unknown MIDI control 'knob'"},
        {"midi cc 1 robot 4", "a controller number is a whole number from 0 to 127, not 'robot'"},
        {"midi cc 0 7 robot 4", "a MIDI channel is a whole number from 1 to 16, not '0'"},
        {"midi cc 17 7 robot 4", "a MIDI channel is a whole number from 1 to 16"},
        {"midi cc 1 128 robot 4", "from 0 to 127, not '128'"},
        {"midi cc14 1 32 robot 4", "from 0 to 31, not '32'"},
        {"midi note 1 -1 robot 4", "a note is a whole number from 0 to 127"},
        {"midi bend", "'midi bend' wants a channel"},
        {"midi cc 1", "'midi cc' wants a channel and a number"},
        {"midi bend 1 robot", "wants a module and an input"},
        {"/0/0 robot 4", "'/0/0' is mapped already, at bad.map:1"},
        {"midi cc 1 7 robot pose:wave", "a pose is recalled by a note or an OSC address, not by 'midi cc 1 7'"},
        {"midi note 1 36 robot pose:", "'pose:' wants the pose's name after it"},
        {"midi note 1 36 robot pose:wave over", "unknown word 'over' (after a pose comes only 'over SECONDS')"},
        {"midi note 1 36 robot pose:wave over -1", "'over' wants the seconds to move there over, 0 to 3600, not '-1'"},
        {"midi note 1 36 robot pose:wave over 1x", "not '1x'"},
        {"midi note 1 36 robot pose:wave over nan", "not 'nan'"},
        {"midi note 1 36 robot pose:wave reverse", "unknown word 'reverse' (after a pose"},
        {"/1/fader1 robot 4 over 2", "unknown word 'over'"},
    };
    // A file of more mappings than any desk has: refused at the line past the most, at once.
    std::string many;
    // The <= writes one line more than maxMappings. Each address has its own number, so the
    // refusal for an address mapped twice can't come first.
    for (std::size_t i = 0; i <= maxMappings; ++i) many += "/f/" + std::to_string(i) + " robot 1\n";
    try {
        parseMappings(many, "many.map");
        ADD_FAILURE() << "read";
    } catch (const MappingError& e) {
        // The whole message is compared, so the line named must be the first one over the limit:
        // maxMappings + 1, as each line holds one mapping.
        EXPECT_EQ(std::string(e.what()), "many.map:" + std::to_string(maxMappings + 1) + ": more than " +
                                             std::to_string(maxMappings) + " mappings");
    }
    for (const Case& c : cases) {
        try {
            parseMappings("/0/0 robot 1\n" + c.line + "\n/2/2 robot 5\n", "bad.map");
            ADD_FAILURE() << c.line << ": read";
        } catch (const MappingError& e) {
            const std::string what = e.what();
            // rfind from position 0 can match only at the start, so this is a prefix test; the
            // reason is then looked for anywhere in the message.
            EXPECT_EQ(what.rfind("bad.map:2: ", 0), 0u) << what;
            EXPECT_NE(what.find(c.error), std::string::npos) << c.line << " -> " << what;
        }
    }
    try {
        readMappings("/nonexistent/desk.map");
        ADD_FAILURE() << "read";
    } catch (const MappingError& e) {
        EXPECT_EQ(std::string(e.what()), "/nonexistent/desk.map: can't read it: No such file or directory");
    }
}

TEST(MappingFile, MappingsFindTheirInputsInTheNetworkOrSayWhereTheyDont) {
    support::clearNetwork();
    support::run("new robot");
    support::run("open robot");
    support::run(std::string("pick robot ") + MARIONETTE_SOURCE_DIR + "/examples/robot/robot.wrl");
    HostSession& session = support::session();
    // The label is written with spaces here and with underscores in the first mapping below; both
    // must lead to the same index.
    const int shoulder = session.inputIndex(session.module("robot"), "robot left shoulder");
    {
        Mappings good(session, parseMappings("/1/fader1 robot robot_left_shoulder reverse\n"
                                             "midi cc 1 7 robot \"robot left shoulder\" range 100 200\n"
                                             "midi note 1 60 robot freeze\n",
                                             "good.map"));
        good.check();
        std::string why;
        // osc() and midi() only look up the mapping for a control and give null when there is
        // none. target() then resolves its module and input in the session, and says in why what
        // failed.
        const auto fader = good.target(*good.osc("/1/fader1"), &why);
        ASSERT_TRUE(fader) << why;
        EXPECT_EQ(fader->input->index(), shoulder);
        // No range is given, so the joint's own 0 to 65535 is used, and 'reverse' swaps its ends:
        // position 0 sends 65535 and position 1 sends 0.
        EXPECT_EQ(fader->range, (ValueRange{65535, 0}));
        const auto cc = good.target(*good.midi(Kind::cc, 1, 7), &why);
        ASSERT_TRUE(cc);
        EXPECT_EQ(cc->range, (ValueRange{100, 200}));
        // The freeze input is no joint, so its range without 'range' in the file is 0 to 1.
        EXPECT_EQ(good.target(*good.midi(Kind::note, 1, 60), &why)->range, (ValueRange{0, 1}));
        EXPECT_EQ(good.osc("/1/fader2"), nullptr);
        // The same controller number on another channel is another control.
        EXPECT_EQ(good.midi(Kind::cc, 2, 7), nullptr);
        int mapped = 0;
        good.eachTo("robot", shoulder, [&](const Mapping&, ValueRange) { ++mapped; });
        // The fader and the controller both drive the shoulder, one by the underscore label and
        // one by the quoted label; the note drives freeze and isn't counted.
        EXPECT_EQ(mapped, 2);

        // The module gone, its mappings say so; back, they find it again.
        support::run("delete robot");
        // The same Mappings object is asked again without a new check(), so target() has to look
        // the module up at each call and not keep what it found before.
        EXPECT_FALSE(good.target(*good.osc("/1/fader1"), &why));
        EXPECT_EQ(why, "no module named 'robot'");
        support::run("new robot");
        support::run("open robot");
        support::run(std::string("pick robot ") + MARIONETTE_SOURCE_DIR + "/examples/robot/robot.wrl");
        EXPECT_TRUE(good.target(*good.osc("/1/fader1"), &why)) << why;
    }
    for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
             {"/1/fader1 robot 4\n/1/fader2 figure 4\n", "bad.map:2: no module named 'figure'"},
             {"/1/fader1 robot robot_tail\n", "bad.map:1: 'robot': no input labelled 'robot_tail'"},
             {"# two\n\n/1/fader1 robot 99\n", "bad.map:3: 'robot': no input 99 (the module has 22)"},
         }) {
        Mappings bad(session, parseMappings(text, "bad.map"));
        try {
            bad.check();
            ADD_FAILURE() << text;
        } catch (const MappingError& e) {
            EXPECT_EQ(std::string(e.what()), error);
        }
    }
    support::clearNetwork();
}

}  // namespace
