// The host program as a person runs it: its commands, their output and their errors.
#include "support/Support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

// What one run of the program left behind: its exit code, or -1 if it didn't exit by itself, and
// all it wrote to each stream.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// Runs the real program with arguments (already quoted for the shell).
Result host(const std::string& arguments) {
    // A folder for this run's output alone. It is removed on return, after both files have been
    // read into the result.
    support::TempDir dir;
    // The line goes through a shell, so a caller must quote whatever the shell would split or
    // expand. The redirections come last and catch the output of the program itself.
    const std::string command = std::string(MARIONETTE_BINDIR) + "/marionette-host " + arguments +
                                " >" + dir.path("out") + " 2>" + dir.path("err");
    const int raw = std::system(command.c_str());
    // Reads in binary, byte for byte. A file that can't be opened gives an empty string.
    auto slurp = [&](const char* name) {
        std::ifstream in(dir.path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // `std::system` returns a wait status, not the exit code, so it has to be unpacked. A program
    // ended by a signal gives -1, which equals none of the codes the tests pin.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp("out"), slurp("err")};
}

using support::readFile;

// Splits at newlines and drops them. Empty lines in the middle are kept, but the newline at the
// end adds no line: "a\nb\n" gives two, and so does "a\nb".
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(HostProgramTest, TypesListsTheRegisteredType) {
    const Result r = host("types");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Marionette\n");
}

TEST(HostProgramTest, FaceShowsPlaceholdersAlongTheTopAndThe3D) {
    support::TempDir dir;
    const Result r = host("face -o " + dir.path("face.svg"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = readFile(dir.path("face.svg"));
    // The picture may start with the svg element or with an XML declaration before it.
    EXPECT_EQ(svg.rfind("<svg", 0) == 0 || svg.rfind("<?xml", 0) == 0, true) << svg.substr(0, 80);
    EXPECT_NE(svg.find(">3D<"), std::string::npos);
    std::size_t count = 0;
    // Each search starts one past the last hit, so every placeholder label is counted once. There
    // are 50, as many as the lines `ports` prints for a world without a description.
    for (std::size_t at = svg.find(">xx<"); at != std::string::npos; at = svg.find(">xx<", at + 1))
        ++count;
    EXPECT_EQ(count, 50u);
}

TEST(HostProgramTest, FaceWithAWorldShowsItsJointsOnTheLeft) {
    support::TempDir dir;
    const Result r = host("face -o " + dir.path("face.svg") + " --world " +
                          support::fixture("module/twelve.wrl"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = readFile(dir.path("face.svg"));
    // The label is the world's base name followed by the joint's name, and once a world gives its
    // joints no placeholder is left.
    EXPECT_NE(svg.find(">twelve left elbow<"), std::string::npos);
    EXPECT_EQ(svg.find(">xx<"), std::string::npos);
}

TEST(HostProgramTest, PortsPrintsEveryInputExactly) {
    const Result r = host("ports " + support::fixture("module/three.wrl"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole output is compared, order included. A field that is absent prints as a bare none
    // and one that is present is quoted, so the swing "-" of the third input can't be taken for a
    // missing one.
    EXPECT_EQ(linesOf(r.out), (std::vector<std::string>{
                                  "0 left \"three a\" \"A\" none none",
                                  "1 left \"three b\" \"B\" \"y\" none",
                                  "2 left \"three c\" \"C\" none \"-\"",
                              }));
    // The same difference in JSON: an absent field is null, while "-" stays a string.
    const Result json = host("ports --json " + support::fixture("module/three.wrl"));
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"inputCount\": 3"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"swing\": \"-\""), std::string::npos);
    EXPECT_NE(json.out.find("\"axis\": null"), std::string::npos);
}

TEST(HostProgramTest, PortsOfAWorldWithoutDescriptionSaysWhatItTriedAndSuggestsDescribe) {
    support::TempDir dir;
    // The header alone makes a valid world. No robot.xml is written beside it, so the program
    // finds no description, says so on stderr and still exits 0 with placeholders.
    dir.write("robot.wrl", "#VRML V2.0 utf8\n");
    const Result r = host("ports " + dir.path("robot.wrl"));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(dir.path("robot.xml")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("file not found"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'marionette-host describe " + dir.path("robot.wrl") + "' writes one"), std::string::npos)
        << r.err;
    // Fatal, since the next line reads the eighth entry.
    ASSERT_EQ(linesOf(r.out).size(), 50u);
    EXPECT_EQ(linesOf(r.out)[7], "7 top \"xx\" none none none");

    // The world is really written, 129 characters of path with a 120-character name, so that the
    // message is about the length and not about a missing file. The block around the stream closes
    // it before the program reads the world.
    const std::string longWorld = "/tmp/" + std::string(120, 'a') + ".wrl";
    { std::ofstream(longWorld) << "#VRML V2.0 utf8\n"; }
    const Result tooLong = host("ports " + longWorld);
    // Removed before the checks, since it lies outside the temporary folder and nothing else would
    // clean it up.
    std::remove(longWorld.c_str());
    EXPECT_EQ(tooLong.status, 0);
    EXPECT_NE(tooLong.err.find("path too long"), std::string::npos) << tooLong.err;
}

// A world that isn't there, or isn't VRML97, gives no ports: exit 1 with what it is.
TEST(HostProgramTest, PortsOfAMissingOrForeignWorldFailsWithWhatItIs) {
    support::TempDir dir;
    // The files differ in their first lines, and the case of classic.wrl shows that the content
    // decides: it has the ending of a VRML world and is still named as X3D.
    dir.write("scene.x3d", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<X3D profile=\"Immersive\">\n</X3D>\n");
    dir.write("classic.wrl", "#X3D V3.0 utf8\nShape {}\n");
    dir.write("old.wrl", "#VRML V1.0 ascii\nSeparator {}\n");
    dir.write("notes.wrl", "a shopping list\n");
    struct Case {
        std::string world, says;
    } cases[] = {
        {"/nowhere/robot.wrl", "can't read the world '/nowhere/robot.wrl': No such file or directory"},
        {dir.path(""), "it is a folder"},
        {dir.path("scene.x3d"), "'" + dir.path("scene.x3d") +
                                    "' is an X3D file: this program reads VRML97 worlds (#VRML V2.0 utf8)"},
        {dir.path("classic.wrl"), "is an X3D file: this program reads VRML97 worlds (#VRML V2.0 utf8)"},
        {dir.path("old.wrl"), "is a VRML 1.0 file, not a VRML97 world: this program reads VRML97 worlds"},
        {dir.path("notes.wrl"), "is not a VRML file (no \"#VRML V2.0 utf8\" header)"},
    };
    // Nothing may reach stdout when there are no ports, so a script reading the output can't
    // mistake a failure for a world with none.
    for (const Case& c : cases) {
        const Result r = host("ports " + c.world);
        EXPECT_EQ(r.status, 1) << c.world;
        EXPECT_EQ(r.out, "") << c.world;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Named where a network goes, an X3D file is said to be one, not "not a saved network".
    dir.write("s.session", "load scene.x3d\n");
    // The script names scene.x3d without a folder, and it is found beside the script, not in the
    // folder the test runs from.
    const Result load = host("run " + dir.path("s.session"));
    EXPECT_EQ(load.status, 1);
    EXPECT_NE(load.err.find("is an X3D file: this program reads VRML97 worlds"), std::string::npos) << load.err;
    EXPECT_EQ(load.err.find("not a saved network"), std::string::npos) << load.err;
}

// One policy for texts that are not valid UTF-8: `ports --json` and the face both keep
// every valid sequence and give each stray byte alone as the character of its value.
TEST(HostProgramTest, PortsJsonAndTheFaceReadAStrayByteAlike) {
    support::TempDir dir;
    // A label with a valid "é", a stray 0xFF, a valid "€" and a lone continuation byte.
    dir.write("odd.xml", "<?xml version=\"1.0\"?>\n<humanoid>\n<joint><name>caf\xC3\xA9\xFF \xE2\x82\xAC\x80"
                         "</name><defname>N\xC3\xA9\xC3</defname></joint>\n</humanoid>\n");
    dir.write("odd.wrl", "#VRML V2.0 utf8\n");
    // The parser refuses text that isn't valid UTF-8, so a stray byte passed through as it is
    // would already fail here.
    const Result json = host("ports --json " + dir.path("odd.wrl"));
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    // The label is the world's base name and the joint's name.
    EXPECT_EQ(doc["inputs"][0]["label"], "odd caf\xC3\xA9\xC3\xBF \xE2\x82\xAC\xC2\x80");
    // The name ends in a lone 0xC3, which begins a two-byte character that never comes. It is read
    // as U+00C3, written C3 83. In the label above, 0xFF becomes C3 BF and 0x80 becomes C2 80 by
    // the same rule, while é and € stay whole.
    EXPECT_EQ(doc["inputs"][0]["defName"], "N\xC3\xA9\xC3\x83");
    const Result face = host("face -o " + dir.path("face.svg") + " --world " + dir.path("odd.wrl"));
    ASSERT_EQ(face.status, 0) << face.err;
    // The same characters in the picture, where the two that came from stray bytes are written as
    // numeric references: &#xFF; and &#x80;.
    EXPECT_NE(readFile(dir.path("face.svg")).find(">odd caf\xC3\xA9&#xFF; \xE2\x82\xAC&#x80;<"), std::string::npos)
        << readFile(dir.path("face.svg"));
}

TEST(HostProgramTest, BadCommandsAndOutputsFailClearly) {
    struct Case {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"frobnicate", "frobnicate"},
        {"face", "output"},
        {"ports", "WORLD"},
        {"face -o /nonexistent-dir/face.svg", "/nonexistent-dir/face.svg"},
        {"run /nonexistent/session", "/nonexistent/session"},
    };
    // Only that each fails and names what was wrong; the exact codes are pinned in the next test.
    for (const Case& c : cases) {
        const Result r = host(c.arguments);
        EXPECT_NE(r.status, 0) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
    }
}

// The exit codes of every command: 0 success, 1 a run-time failure, 2 a usage error;
// every message of a failure starts with the program's name.
TEST(HostProgramTest, ExitCodesArePinnedForEveryCommand) {
    support::TempDir dir;
    const std::string robot = std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.wrl";
    dir.write("good.session", "new m\n");
    dir.write("bad.session", "fly m\n");
    dir.write("make.session", "new m\nsave net.txt\n");
    // Run first, because the `live` cases need a saved network. The script's `save net.txt` puts
    // it beside the script, which is where `network` looks for it.
    ASSERT_EQ(host("run " + dir.path("make.session")).status, 0);
    const std::string network = dir.path("net.txt");
    struct Case {
        std::string arguments;
        int status;
    };
    // What separates 2 from 1 is whether the command line itself is wrong: `face` without its
    // output is 2, while `face -o` into a folder that doesn't exist is 1. Likewise `--library`
    // without a value is 2, and one naming a library that isn't there is 1. The `live` cases that
    // get as far as running carry `--duration 0.1`, so that they end by themselves.
    const std::vector<Case> cases = {
        {"", 2},
        {"--help", 0},
        {"--version", 0},
        {"frobnicate", 2},
        {"--library", 2},
        {"--library /nonexistent/libnothing.so types", 1},
        {"--bogus types", 2},
        {"types", 0},
        {"types extra", 2},
        {"types --help", 0},
        {"face", 2},
        {"face -o " + dir.path("f.svg"), 0},
        {"face -o " + dir.path("f.svg") + " --world " + robot, 0},
        {"face -o " + dir.path("f.svg") + " --bogus", 2},
        {"face -o /nonexistent-dir/f.svg", 1},
        {"face --help", 0},
        {"ports", 2},
        {"ports " + robot, 0},
        {"ports " + robot + " --json", 0},
        {"ports " + robot + " " + robot, 2},
        {"ports --help", 0},
        {"run", 2},
        {"run " + dir.path("good.session"), 0},
        {"run " + dir.path("bad.session"), 1},
        {"run /nonexistent/session", 1},
        {"run --exit " + dir.path("good.session"), 2},
        {"run --fps 10 " + dir.path("good.session"), 2},
        {"run --frames " + dir.path("frames") + " --gui " + dir.path("good.session"), 2},
        {"run --frames " + dir.path("frames") + " " + dir.path("good.session"), 0},
        {"run --video /nonexistent-dir/v.mp4 " + dir.path("good.session"), 1},
        {"run --help", 0},
        {"desktop a b", 2},
        {"desktop --bogus", 2},
        {"desktop --help", 0},
        {"live", 2},
        {"live " + network, 2},
        {"live " + network + " --osc-port", 2},
        {"live " + network + " --osc-port 0 --fps 0", 2},
        {"live " + network + " --osc-port 0 --size 1", 2},
        {"live " + network + " --osc-port 0 --size 0 10", 2},
        {"live " + network + " --osc-port 0 --duration -1", 2},
        {"live /nonexistent/net.txt --osc-port 0", 1},
        {"live " + network + " --osc-port 0 --duration 0.1", 0},
        {"live " + network + " --osc-port 0 --http", 2},
        {"live " + network + " --osc-port 0 --http-host 192.0.2.1", 2},
        {"live " + network + " --osc-port 0 --record /nonexistent-dir/t.session --duration 0.1", 1},
        {"live --help", 0},
    };
    for (const Case& c : cases) {
        const Result r = host(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.err;
        // A command that succeeds may still write to stderr, so the checks below are for failures
        // alone.
        if (c.status == 0) continue;
        ASSERT_FALSE(r.err.empty()) << c.arguments;
        EXPECT_EQ(r.err.rfind("marionette-host: ", 0), 0u) << c.arguments << "\n" << r.err;
    }
    // The literals on both sides of the macro join at compile time, so the version must be a
    // string literal. The whole output is compared, its newline included.
    EXPECT_EQ(host("--version").out, "marionette-host " MARIONETTE_VERSION "\n");
    // The help of the program and of each command, each naming its own usage.
    EXPECT_NE(host("--help").out.find("Usage: marionette-host [OPTIONS] SUBCOMMAND"), std::string::npos);
    for (const char* command : {"types", "face", "ports", "run", "live", "desktop"})
        EXPECT_NE(host(std::string(command) + " --help").out.find("Usage: marionette-host " + std::string(command)),
                  std::string::npos)
            << command;
}

// A bound is one bound with one wording, whichever command meets it: `run` rendering
// offline, `live`, and a session's `snapshot`, each a usage error (2) on the command line.
TEST(HostProgramTest, EachLimitGivesTheSameAnswerFromEveryCommand) {
    support::TempDir dir;
    dir.write("good.session", "new m\n");
    dir.write("make.session", "new m\nsave net.txt\n");
    ASSERT_EQ(host("run " + dir.path("make.session")).status, 0);
    // `--frames` is needed here: `run --fps` without an output is refused for that reason alone,
    // and the limit would never be reached.
    const std::string run = "run --frames " + dir.path("frames") + " " + dir.path("good.session");
    const std::string live = "live " + dir.path("net.txt") + " --duration 0.1";
    struct Case {
        std::string options;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"--fps 5000", "--fps must be a number up to 1000"},
        {"--fps 0", "--fps must be a number above 0"},
        {"--fps -3", "--fps must be a number above 0"},
        {"--size 0 10", "a frame is 1 to 8192 pixels wide and high"},
        {"--size 8193 8", "a frame is 1 to 8192 pixels wide and high"},
    };
    for (const Case& c : cases) {
        const Result offline = host(run + " " + c.options);
        EXPECT_EQ(offline.status, 2) << c.options << "\n" << offline.err;
        // All of stderr is compared, so the text may differ between the two commands only in the
        // name before it, and nothing else may be printed.
        EXPECT_EQ(offline.err, "marionette-host: run: " + c.said + "\n") << c.options;
        const Result live_ = host(live + " --osc-port 0 " + c.options);
        EXPECT_EQ(live_.status, 2) << c.options << "\n" << live_.err;
        EXPECT_EQ(live_.err, "marionette-host: live: " + c.said + "\n") << c.options;
    }
    // Ports: out of range is a usage error too, as every other option out of its range.
    for (const char* option : {"--osc-port", "--http"}) {
        for (const char* port : {"99999", "-2"}) {
            // `--http` is given a valid `--osc-port 0` beside it, so that the only thing wrong is
            // the port under test. For 99999 the options are "--osc-port 0 --http 99999".
            const std::string ports = std::string(option) == "--http" ? std::string("--osc-port 0 --http ") + port
                                                                       : std::string("--osc-port ") + port;
            const Result r = host(live + " " + ports);
            EXPECT_EQ(r.status, 2) << ports << "\n" << r.err;
            EXPECT_EQ(r.err, "marionette-host: live: " + std::string(option) + " takes a port from 0 to 65535\n")
                << ports;
        }
    }
    // Here the limit is broken by the third line of a script and not by the command line, so the
    // run ends with 1 and the message carries ":3:".
    dir.write("snapshot.session", "new m\nopen m\nsnapshot m " + dir.path("s.png") + " 8193 10\n");
    const Result snapshot = host("run " + dir.path("snapshot.session"));
    EXPECT_EQ(snapshot.status, 1) << snapshot.err;
    EXPECT_NE(snapshot.err.find(":3: a frame is 1 to 8192 pixels wide and high"), std::string::npos) << snapshot.err;
}

TEST(HostProgramTest, ABadScriptLineStopsTheRunWithItsLine) {
    support::TempDir dir;
    struct Case {
        std::string script;
        std::string message;
    } cases[] = {
        {"new m\n# fine\nfly m\n", ":3: unknown command 'fly'"},
        {"new m\nsend m \"no such\" 3\n", ":2: no input labelled 'no such'"},
        {"new m\nsend m 0 lots\n", ":2: expected an integer value, found 'lots'"},
        {"pick m x.wrl\n", ":1: no module named 'm'"},
        {"new m\npick m x.wrl\n", ":2: 'm' has no viewer window (open it first)"},
        {"new m\nnew m\n", ":2: a module named 'm' exists"},
        {"new \"m\n", ":1: a quoted word is not closed"},
        {"load nothing.net\n", ":1:"},
    };
    for (const Case& c : cases) {
        // The same file is written over for each case, so each run sees one script alone.
        dir.write("bad.session", c.script);
        const Result r = host("run " + dir.path("bad.session"));
        EXPECT_EQ(r.status, 1) << c.script;
        EXPECT_NE(r.err.find(dir.path("bad.session") + c.message), std::string::npos)
            << c.script << " -> " << r.err;
    }
}

// The session's commands are one table: the table of them in docs/command-line.md (the
// README's once) is that table, row for row, and every command given too many words says its own usage.
TEST(HostProgramTest, TheSessionCommandTableIsWhatTheReadmeListsAndWhatLinesCheck) {
    const std::string readme = readFile(std::string(MARIONETTE_SOURCE_DIR) + "/docs/command-line.md");
    const std::string header = "| command | what it does |\n| --- | --- |\n";
    const std::size_t start = readme.find(header);
    ASSERT_NE(start, std::string::npos);
    // The table ends at the first blank line after its header, and the comparison below takes in
    // the newline of its last row. Text placed straight after the table, without a blank line,
    // would count as part of it.
    const std::size_t end = readme.find("\n\n", start);
    std::string expected = header;
    // The rows are built in the order of the command table, so a command added, moved or reworded
    // there needs the same change in the document.
    for (const SessionCommand& command : HostSession::commands()) {
        std::string usage = command.usage;
        // The backslash pushes the bar one place on, so the search goes on two further. With a bar
        // at 4, the backslash takes 4, the bar moves to 5 and the next search starts at 6; a
        // smaller step would find the same bar again without end.
        for (std::size_t at = 0; (at = usage.find('|', at)) != std::string::npos; at += 2)
            usage.insert(at, "\\");  // a bar inside a table cell
        expected += "| `" + usage + "` | " + command.what + " |\n";
    }
    EXPECT_EQ(readme.substr(start, end + 1 - start), expected);

    for (const SessionCommand& command : HostSession::commands()) {
        std::string line = command.name;
        // The loop runs to `most` inclusive, which gives one word too many: a command that takes
        // two gets "x x x". The count has to be checked before the words are used, since the
        // answer must be the usage and not a complaint about "x".
        for (std::size_t i = 0; i <= command.most; ++i) line += " x";
        try {
            support::run(line);
            // Reached only if the line was accepted; a refusal jumps to the catch.
            ADD_FAILURE() << line;
        } catch (const SessionError& e) {
            EXPECT_EQ(e.what(), "usage: " + std::string(command.usage)) << line;
        }
        // A command that needs no words is complete by its name, so running it bare would carry it
        // out instead of being refused.
        if (command.least == 0) continue;
        try {
            support::run(command.name);
            ADD_FAILURE() << command.name;
        } catch (const SessionError& e) {
            EXPECT_EQ(e.what(), "usage: " + std::string(command.usage)) << command.name;
        }
    }
}

// A whole session over the example figure, compared with what it must print.
TEST(HostProgramTest, ExampleSessionTraceMatchesTheExpectedOne) {
    support::TempDir dir;
    const std::string source = MARIONETTE_SOURCE_DIR;
    std::string script = readFile(support::fixture("session/trace.session"));
    const std::string marker = "@EXAMPLES@";
    // Fixtures can't know where the sources lie, so the marker stands in for the examples folder.
    // Each pass searches from the start again and ends when no marker is left, which relies on the
    // source path not containing the marker itself.
    for (std::size_t at; (at = script.find(marker)) != std::string::npos;)
        script.replace(at, marker.size(), source + "/examples");
    // Written into the temporary folder so that the files the session saves under plain names land
    // there, where the last loop looks for them.
    dir.write("trace.session", script);
    const Result r = host("run --trace " + dir.path("trace.session"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = readFile(support::fixture("session/trace.expected"));
    // The expected trace gets the same replacement, because the paths the session prints are those
    // of this machine.
    for (std::size_t at; (at = expected.find(marker)) != std::string::npos;)
        expected.replace(at, marker.size(), source + "/examples");
    const std::vector<std::string> want = linesOf(expected), got = linesOf(r.out);
    // Goes to the end of the longer list and puts "<end>" for a line one side lacks, so a trace
    // cut short or running on fails too. The checks aren't fatal, so all the lines that differ are
    // shown with their numbers.
    for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i)
        EXPECT_EQ(i < got.size() ? got[i] : "<end>", i < want.size() ? want[i] : "<end>")
            << "line " << i + 1;
    // The pictures and the saved network are there.
    for (const char* file : {"pose.png", "walk.png", "robot.net"})
        EXPECT_FALSE(readFile(dir.path(file)).empty()) << file;
}

}  // namespace
