// The web panel's own pieces: the token's comparison and making, what counts as loopback,
// the JPEG encoder and the page compiled in. The panel over real sockets and in a real
// browser is in tests/web.
#include "host/Jpeg.h"
#include "host/PanelPage.h"
#include "host/WebPanel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(PanelToken, SameSecretIsEqualityWhateverTheLengths) {
    struct Case {
        std::string a, b;
        bool same;
    };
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
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7);
    JpegEncoder encoder;
    const std::vector<std::uint8_t> jpeg = encoder.encode(rgba.data(), width, height);
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    EXPECT_EQ(encoder.encode(rgba.data(), width, height), jpeg);  // the encoder is kept and reused
    EXPECT_THROW(encoder.encode(rgba.data(), 0, height), JpegError);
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

}  // namespace
