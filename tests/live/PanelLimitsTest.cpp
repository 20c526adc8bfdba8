// The web panel and the OSCQuery server against clients that would lock a stage out before
// any token is read: a slowloris (64 connections sending a byte every 2 s) and a flood of
// idle connections, from a stranger's address (127.0.0.2), against the real `live --http`
// and `live --oscquery` on loopback. A good client from the stage's own address is
// answered within a second throughout, OSC values go on arriving, and what was shed is
// said and counted.
#include "live/LiveChild.h"
#include "live/OscPackets.h"
#include "support/Support.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>

#include <regex>

namespace {

using Clock = std::chrono::steady_clock;

// A TCP connection to the panel from the given loopback address; -1 when refused.
int connectFrom(const char* from, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The server under attack: the option that starts it, what the run says it listens on, a
// good request and a word of its answer, and the words its summary and reports begin with.
struct Door {
    const char* name;
    const char* option;
    const char* listening;  // a pattern whose group is the port
    const char* path;
    const char* answers;
    const char* summary;  // "panel" or "oscquery"
};
const Door doors[] = {
    {"panel", "--http", "panel on http://127\\.0\\.0\\.1:([0-9]+)/", "/api/network", "\"modules\"", "panel"},
    {"oscquery", "--oscquery", "oscquery on http://127\\.0\\.0\\.1:([0-9]+)/", "/?HOST_INFO", "\"OSC_PORT\"",
     "oscquery"},
};

// A good request, as a tablet on the stage makes it: the seconds until its answer came
// whole, or a negative number when none came within two seconds.
double goodRequest(const Door& door, int port) {
    const auto start = Clock::now();
    const int fd = connectFrom("127.0.0.1", port);
    if (fd < 0) return -1;
    const std::string request =
        std::string("GET ") + door.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return -1;
    }
    std::string answer;
    char buffer[4096];
    while (Clock::now() - start < std::chrono::seconds(2)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    if (answer.rfind("HTTP/1.1 200", 0) != 0 || answer.find(door.answers) == std::string::npos) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class PanelUnderAttack : public ::testing::TestWithParam<Door> {
protected:
    void SetUp() override {
        // No loopback address but 127.0.0.1 here (some containers): nothing to tell apart.
        const int probe = connectFrom("127.0.0.2", 9);
        if (probe < 0 && errno == EADDRNOTAVAIL) GTEST_SKIP() << "no 127.0.0.2 on this machine";
        if (probe >= 0) close(probe);
        const std::string network = live::makeRobotNetwork(dir.path(""));
        child = std::make_unique<live::Child>(
            std::vector<std::string>{"live", network, "--osc-port", "0", GetParam().option, "0"}, dir.path(""));
        oscPort = child->waitUntilListening();
        ASSERT_GT(oscPort, 0) << child->err();
        std::smatch found;
        std::string err;
        ASSERT_TRUE(live::waitFor([&] {
            err = child->err();
            return std::regex_search(err, found, std::regex(GetParam().listening)) ||
                   !child->running();
        })) << err;
        ASSERT_FALSE(found.empty()) << err;
        httpPort = std::stoi(found[1].str());
    }

    // Every half second until seconds have passed: a good request (answered within a
    // second) and an OSC value; attack() runs in between.
    void meanwhile(double seconds, const std::function<void(double)>& attack) {
        live::RawSender osc(oscPort);
        const auto start = Clock::now();
        for (double at = 0; at < seconds; at = std::chrono::duration<double>(Clock::now() - start).count()) {
            attack(at);
            const double took = goodRequest(GetParam(), httpPort);
            EXPECT_GE(took, 0) << "a good request at " << at << " s got no answer";
            EXPECT_LT(took, 1.0) << "a good request at " << at << " s";
            osc.send(intMessage("/m/0", 1000 + sent++));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    // Ends the run; answers its summary.
    std::string finish() {
        child->signal(SIGTERM);
        EXPECT_EQ(child->wait(), 0) << child->err();
        return child->out();
    }

    support::TempDir dir;
    std::unique_ptr<live::Child> child;
    int oscPort = 0, httpPort = 0;
    int sent = 0;
};

TEST_P(PanelUnderAttack, ASlowlorisIsShedAndTheStageIsServed) {
    std::vector<int> slow;
    for (int i = 0; i < 64; ++i) slow.push_back(connectFrom("127.0.0.2", httpPort));
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Wait: " + std::string(100, 'a');
    std::size_t next = 0;
    double lastByte = -10;
    meanwhile(8, [&](double at) {
        if (at - lastByte < 2) return;
        lastByte = at;
        for (int fd : slow)
            if (fd >= 0) send(fd, head.data() + next, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ++next;
    });
    // None got further than its head's deadline: each is closed at the server's end.
    int open = 0;
    for (int fd : slow) {
        char byte;
        if (fd >= 0 && recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN) ++open;
        if (fd >= 0) close(fd);
    }
    EXPECT_EQ(open, 0);
    const std::string err = child->err();
    const std::string out = finish();
    EXPECT_NE(err.find("a request head from 127.0.0.2 did not come whole in 5 s"), std::string::npos) << err;
    EXPECT_NE(out.find(std::string(GetParam().summary) +
                       " connections shed: 64 (0 past the limits on connections, 64 with a request head too slow)"),
              std::string::npos)
        << out;
    EXPECT_EQ(live::summaryValue(out, "messages delivered"), sent) << out;
}

TEST_P(PanelUnderAttack, AFloodOfIdleConnectionsIsShedAsItComes) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    const int flood = static_cast<int>(std::min<rlim_t>(3000, files.rlim_max - 100));
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    std::vector<int> idle;
    meanwhile(3, [&](double) {
        // A thousand more each round, held open and silent.
        for (int i = 0; i < 1000 && static_cast<int>(idle.size()) < flood; ++i)
            idle.push_back(connectFrom("127.0.0.2", httpPort));
    });
    for (int fd : idle)
        if (fd >= 0) close(fd);
    const std::string err = child->err();
    const std::string out = finish();
    EXPECT_NE(err.find("connections from 127.0.0.2 shed: more than 128 at once from one address"), std::string::npos)
        << err;
    EXPECT_GE(live::summaryValue(out, std::string(GetParam().summary) + " connections shed"), flood - 128) << out;
    EXPECT_EQ(live::summaryValue(out, "messages delivered"), sent) << out;
}

INSTANTIATE_TEST_SUITE_P(Doors, PanelUnderAttack, ::testing::ValuesIn(doors),
                         [](const ::testing::TestParamInfo<Door>& info) { return std::string(info.param.name); });

}  // namespace
