// The web panel's own pieces: the token's comparison and making, what counts as loopback,
// the JPEG encoder and the page compiled in. The panel over real sockets and in a real
// browser is in tests/web.
#include "host/frames/Jpeg.h"
#include "host/live/LivePanel.h"
#include "host/panel/PanelPage.h"
#include "host/panel/WebPanel.h"
#include "support/Support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(PanelToken, SameSecretIsEqualityWhateverTheLengths) {
    struct Case {
        std::string a, b;
        bool same;
    };
    // Strings with a zero byte inside are built with an explicit length, since the literal alone
    // would stop at the zero. They catch a comparison that ends there: "a\0b" and "a\0c" would
    // look equal, and so would "abc" and the four bytes "abc\0".
    const std::vector<Case> cases = {
        {"s3cret", "s3cret", true},  {"", "", true},           {"s3cret", "S3cret", false},
        {"s3cret", "s3creT", false}, {"s3cret", "s3cre", false}, {"s3cret", "s3crets", false},
        {"", "s3cret", false},       {"s3cret", "", false},    {std::string("a\0b", 3), std::string("a\0c", 3), false},
        {"abc", std::string("abc\0", 4), false},
    };
    for (const Case& c : cases) EXPECT_EQ(sameSecret(c.a, c.b), c.same) << '"' << c.a << "\" \"" << c.b << '"';
}

TEST(PanelToken, NewTokensAreThirtyTwoHexDigitsAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string token = newToken();
        ASSERT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        // The set drops duplicates, so a size of 100 at the end means that no two tokens were the
        // same.
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(PanelToken, LoopbackHostsNeedNoToken) {
    for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost", "::1", "[::1]"})
        EXPECT_TRUE(isLoopbackHost(host)) << host;
    for (const char* host : {"0.0.0.0", "192.168.1.5", "10.0.0.1", "::", "128.0.0.1", "localhost.evil.example",
                             "127.0.0.1.evil.example", "", "evil.example"})
        EXPECT_FALSE(isLoopbackHost(host)) << host;
}

TEST(PanelJpeg, EncodesAPictureAndRefusesImpossibleSizes) {
    const int width = 64, height = 48;
    std::vector<std::uint8_t> rgba(width * height * 4);
    // The cast keeps the low eight bits, so the bytes vary over the whole picture: i = 36 gives
    // 252 and i = 37 gives 259, stored as 3.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7);
    JpegEncoder encoder;
    const std::vector<std::uint8_t> jpeg = encoder.encode(rgba.data(), width, height);
    // Stops the test before the indexing below could run outside a short result.
    ASSERT_GT(jpeg.size(), 4u);
    // A JPEG stream starts with the marker FF D8 and ends with FF D9, so both ends are checked for
    // a complete picture.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    EXPECT_EQ(encoder.encode(rgba.data(), width, height), jpeg);  // the encoder is kept and reused
    EXPECT_THROW(encoder.encode(rgba.data(), 0, height), JpegError);
    // The buffer holds 64 * 48 * 4 = 12288 bytes, while 9000 by 1 would need 36000, so the size
    // has to be refused before any pixel is read.
    EXPECT_THROW(encoder.encode(rgba.data(), 9000, 1), JpegError);
}

TEST(PanelPage, OneDocumentWithItsStyleAndScriptInside) {
    const std::string& page = panelPage();
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(page.find("PANEL_CSS"), std::string::npos);
    EXPECT_EQ(page.find("PANEL_JS"), std::string::npos);
    EXPECT_NE(page.find("--accent"), std::string::npos);         // the style
    EXPECT_NE(page.find("marionette-panel"), std::string::npos);  // the script's socket
    // Nothing is fetched from elsewhere.
    EXPECT_EQ(page.find("http://"), std::string::npos);
    EXPECT_EQ(page.find("https://"), std::string::npos);
}

// One HTTP exchange with the panel on loopback; the whole reply.
std::string httpExchange(int port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    // If the connection fails or the request is not sent whole, the reply stays empty and the
    // caller's checks fail on it.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        // Reads until recv() gives 0, when the server closes, or -1 on an error. Requests
        // therefore carry "Connection: close"; on a connection kept open this loop would go on
        // waiting.
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
    }
    close(fd);
    return reply;
}

int portOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

nlohmann::json networkOf(int port) {
    const std::string reply = httpExchange(port, "GET /api/network HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // The body starts after the four characters of the blank line that ends the headers. The reply
    // must contain that line and a JSON body, or this throws.
    return nlohmann::json::parse(reply.substr(reply.find("\r\n\r\n") + 4));
}

// Polls until ready() (a guard against a hang, not a measure).
bool eventually(const std::function<bool()>& ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready()) {
        // The deadline is looked at only between calls, so a ready() that blocks is not cut short.
        // Because ready() comes first, a condition that already holds returns without sleeping.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The panel in this process, on the session's real module: a request waits for the host
// thread's turn, and the shape the pages see follows a world picked anew.
TEST(LivePanel, RequestsWaitForTheHostsTurnAndTheShapeFollowsTheWorld) {
    support::clearNetwork();
    support::run("new p");
    support::run("open p");
    support::run("pick p " + std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.wrl");
    support::takeTrace();
    std::ostringstream err;
    HostSession& session = support::session();
    LivePanel panel(session, WebPanelOptions{}, 25, 64, 48, err);
    const int port = portOf(panel.server().url());
    // No take() has been called yet, so reading the network's shape does not depend on the host's
    // turn, unlike the POST below.
    ASSERT_TRUE(eventually([&] { return networkOf(port)["modules"].size() == 1; }));
    EXPECT_EQ(networkOf(port)["modules"][0]["inputCount"], 22);

    // The reply comes once the host thread has taken the request.
    std::string reply;
    // The exchange blocks until the reply arrives, and the reply needs take() on this thread, so
    // the request has to come from a second thread.
    std::thread client([&] {
        const std::string body = R"({"value": 50000})";
        reply = httpExchange(port, "POST /api/modules/p/inputs/6 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    std::vector<std::string> trace;
    ASSERT_TRUE(eventually([&] {
        // The request may arrive after any number of turns, so take() is repeated until a trace
        // line shows that the value reached the viewer. Lines are gathered in trace because
        // takeTrace() has already removed them from the session's own record.
        panel.take(session, 0, 0);
        for (const std::string& line : support::takeTrace()) trace.push_back(line);
        return !trace.empty();
    }));
    // The client thread writes reply, so it may be read only after the join.
    client.join();
    EXPECT_EQ(trace.front().rfind("set_rotation l_elbow ", 0), 0u) << trace.front();
    EXPECT_NE(reply.find("200 OK"), std::string::npos) << reply;
    EXPECT_EQ(panel.counts().delivered, 1u);

    support::run("pick p " + support::fixture("viewer/mapping.wrl"));
    const int count = static_cast<int>(session.module("p").inputCount);
    // If the new world also had 22 inputs, the poll below would succeed on the old shape and prove
    // nothing.
    ASSERT_NE(count, 22);
    double now = 1;
    EXPECT_TRUE(eventually([&] {
        // The clock handed to take() is made up: each poll moves it on by one second, to 2, 3 and
        // so on, so work that depends on elapsed time comes due without a real wait.
        now += 1;
        panel.take(session, now, now);
        return networkOf(port)["modules"][0]["inputCount"] == count;
    }));
    support::clearNetwork();
}

}  // namespace
