// Which word names an input is one rule, and every door keeps it: the session, real OSC
// packets and real HTTP requests to the live program, and the embedding API (which Pd's
// `joint LABEL VALUE` goes through). One table of words, each sent through every door.
#include "host/embed/marionette_embed.h"
#include "live/LiveChild.h"
#include "live/OscPackets.h"
#include "support/Support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>

namespace {

struct Word {
    const char* word;
    int input;  // the input it names on the robot; -1: none
};
// The robot's inputs: 0 "robot body" ... 4 "robot left shoulder" ... 6 "robot left elbow",
// 16 joints (and with a window open, six more).
const Word words[] = {
    {"4", 4},
    {"04", 4},
    {"15", 15},
    {"robot left shoulder", 4},
    {"robot_left_shoulder", 4},
    {"robot_left shoulder", 4},
    {"robot_left_elbow", 6},
    {"22", -1},
    {"99999999999", -1},
    {"-1", -1},
    {"robot_tail", -1},
    {"Robot_left_shoulder", -1},
    {"robot__left_shoulder", -1},
};

// The word as a URL's path segment.
std::string percentEncoded(const std::string& word) {
    std::string out;
    for (const char c : word) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') {
            out += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            out += escaped;
        }
    }
    return out;
}

TEST(InputNames, TheSessionAndTheEmbeddingApiReadEachWordAlike) {
    support::clearNetwork();
    JModuleObj& robot = support::newModule("robot");
    ASSERT_TRUE(support::inspector().loadHumanoid(
        &robot, (std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.wrl").c_str()));
    ASSERT_EQ(robot.inputCount, 16);

    MarionetteContext* context = nullptr;
    ASSERT_EQ(marionette_context_open(MARIONETTE_EMBED_VERSION, (support::libraryPath()).c_str(), &context),
              MARIONETTE_OK)
        << marionette_error();
    Marionette* module = nullptr;
    ASSERT_EQ(marionette_new(context, &module), MARIONETTE_OK) << marionette_error();
    ASSERT_EQ(marionette_open(module), MARIONETTE_OK) << marionette_error();
    ASSERT_EQ(marionette_pick(module, live::robotWorld().c_str()), MARIONETTE_OK) << marionette_error();

    for (const Word& w : words) {
        int session = -1;
        try {
            session = support::session().inputIndex(robot, w.word);
        } catch (const SessionError&) {
        }
        EXPECT_EQ(session, w.input) << "session: " << w.word;
        int embedded = -1;
        if (marionette_input(module, w.word, &embedded) != MARIONETTE_OK) embedded = -1;
        EXPECT_EQ(embedded, w.input) << "embedding API: " << w.word;
        EXPECT_EQ(marionette_send_label(module, w.word, 1) == MARIONETTE_OK, w.input >= 0)
            << "embedding API, send: " << w.word;
    }
    marionette_delete(module);
    marionette_context_close(context);
    support::clearNetwork();
}

TEST(InputNames, OscAndTheWebPanelReadEachWordAlike) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    const std::string take = dir.path("take.session");
    live::Child child({"live", network, "--osc-port", "0", "--http", "0", "--record", take}, dir.path(""));
    const int port = child.waitUntilListening();
    ASSERT_GT(port, 0) << child.err();
    const std::string base = child.waitForPanel();
    ASSERT_FALSE(base.empty()) << child.err();

    // Each word's packet carries a value of its own (100 + its row), so the take's
    // `send m INPUT VALUE` lines say which input each reached.
    live::RawSender osc(port);
    int row = 0;
    for (const Word& w : words) osc.send(intMessage(std::string("/m/") + w.word, 100 + row++));

    row = 0;
    for (const Word& w : words) {
        const std::string body = dir.path("answer.json"), status = dir.path("status");
        const std::string command = "curl -s -o " + body + " -w '%{http_code}' -X POST -H 'content-type: "
                                    "application/json' -d '{\"value\": " + std::to_string(200 + row++) + "}' '" +
                                    base + "/api/modules/m/inputs/" + percentEncoded(w.word) + "' >" + status;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::string answer = live::readFile(body);
        if (w.input >= 0) {
            EXPECT_EQ(live::readFile(status), "200") << "web panel: " << w.word << ": " << answer;
            const nlohmann::json reply = nlohmann::json::parse(answer, nullptr, false);
            EXPECT_EQ(reply.value("input", -1), w.input) << "web panel: " << w.word << ": " << answer;
        } else {
            EXPECT_EQ(live::readFile(status), "404") << "web panel: " << w.word << ": " << answer;
        }
    }

    int delivered = 0;
    for (const Word& w : words) delivered += w.input >= 0;
    ASSERT_TRUE(live::waitFor([&] {
        int sends = 0;
        for (const std::string& line : live::linesOf(live::readFile(take))) sends += line.rfind("send ", 0) == 0;
        return sends >= 2 * delivered;
    }, 10)) << live::readFile(take) << child.err();
    child.signal(SIGTERM);
    ASSERT_EQ(child.wait(), 0) << child.err();

    // The take names each input by its label, spaces written as '_'.
    const std::map<std::string, int> labels{{"robot_left_shoulder", 4}, {"robot_left_elbow", 6}, {"robot_right_ankle", 15}};
    std::map<int, int> reached;  // value sent: the input it reached
    const std::regex send("send m ([a-z_]+) ([0-9]+)");
    for (const std::string& line : live::linesOf(live::readFile(take))) {
        std::smatch m;
        if (std::regex_match(line, m, send))
            reached[std::stoi(m[2])] = labels.count(m[1]) ? labels.at(m[1]) : -2;
    }
    row = 0;
    for (const Word& w : words) {
        const auto osc = reached.find(100 + row), http = reached.find(200 + row);
        ++row;
        EXPECT_EQ(osc == reached.end() ? -1 : osc->second, w.input) << "OSC: " << w.word;
        EXPECT_EQ(http == reached.end() ? -1 : http->second, w.input) << "web panel: " << w.word;
    }
}

}  // namespace
