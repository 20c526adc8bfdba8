// The reading half of the humanoid loader on its own, with no module library: the
// joint entries a description gives for a world, or why it gives none.
#include "support/Files.h"
#include "description/Humanoid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Entries are numbered from 0, so a count of 2 gives j0/N0 and j1/N1, and a count of 0 leaves the
// humanoid element without entries.
std::string entries(int count, const std::string& extra = "") {
    std::string text = "<?xml version=\"1.0\"?>\n<humanoid>\n" + extra;
    for (int i = 0; i < count; ++i)
        text += "<joint><name>j" + std::to_string(i) + "</name><defname>N" + std::to_string(i) +
                "</defname></joint>\n";
    return text + "</humanoid>\n";
}

// A null text has to be caught here, because a std::string can't be built from a null pointer. The
// "(none)" lets an absent text be compared like a present one.
std::string str(const SharedText& text) { return text ? text.get() : "(none)"; }

TEST(Humanoid, EntriesAreReadInOrderWithTheirLabelsAndOptionalTexts) {
    support::TempDir dir;
    dir.write("fig.xml", "<?xml version=\"1.0\"?>\n<humanoid>\n"
                         "<joint><name>hip</name><defname>Hip</defname><axis>y</axis></joint>\n"
                         "<joint><name>no def</name></joint>\n"
                         "<other><name>x</name><defname>X</defname></other>\n"
                         "<joint><name>knee</name><defname>Knee</defname><swing>-</swing></joint>\n"
                         "</humanoid>\n");
    // The path is cut at its first '.', so both suffixes of "fig.wrl.gz" go and fig.xml is read.
    // The scratch folder's own path must hold no '.' for this to work.
    const humanoid::Reading r = humanoid::read(dir.path("fig.wrl.gz").c_str(), 100);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.status, "OK");
    // The joint without a defname is dropped, which leaves hip, x and knee at indexes 0, 1 and 2.
    ASSERT_EQ(r.joints.size(), 3u);  // an entry of any tag counts when it has both texts
    EXPECT_EQ(str(r.joints[0].label), "fig hip");
    EXPECT_EQ(str(r.joints[0].defName), "Hip");
    EXPECT_EQ(str(r.joints[0].axis), "y");
    EXPECT_EQ(str(r.joints[0].swing), "(none)");
    EXPECT_EQ(str(r.joints[1].label), "fig x");
    EXPECT_EQ(str(r.joints[2].swing), "-");
}

TEST(Humanoid, WhyThereAreNoJoints) {
    support::TempDir dir;
    dir.write("plain.xml", "<?xml version=\"1.0\"?>\n<body></body>\n");
    dir.write("empty.xml", "");
    dir.write("none.xml", entries(0));
    struct Case {
        std::string world;
        bool found;
        std::string status;
    };
    // It takes both fields to tell the cases apart: plain.xml is read without an error, so its
    // status is "OK" although `found` is false.
    const std::vector<Case> cases = {
        {"plain.wrl", false, "OK"},  // no <humanoid> element
        {"empty.wrl", false, "file is empty"},
        {"missing.wrl", false, "file not found"},
        {"none.wrl", true, "OK"},  // a <humanoid> without entries: no joints, and it counts
    };
    for (const Case& c : cases) {
        const humanoid::Reading r = humanoid::read(dir.path(c.world).c_str(), 100);
        EXPECT_EQ(r.found, c.found) << c.world;
        EXPECT_EQ(r.status, c.status) << c.world;
        EXPECT_TRUE(r.joints.empty()) << c.world;
    }
}

TEST(Humanoid, TheStemRuleLivesHere) {
    support::TempDir dir;
    const std::string folder = dir.path("");
    // The folder counts towards the limit, so the name fills only what is left: with a limit of 95
    // and a folder of 20 characters it gets 75. The folder must be shorter than the limit.
    const std::string fits = folder + std::string(humanoid::longestStem - folder.size(), 's');
    dir.write(fits.substr(folder.size()) + ".xml", entries(2));
    EXPECT_TRUE(humanoid::stemFits((fits + ".wrl").c_str()));
    EXPECT_EQ(humanoid::read((fits + ".wrl").c_str(), 100).joints.size(), 2u);
    EXPECT_EQ(humanoid::descriptionPathOf((fits + ".wrl.gz").c_str()), fits + ".xml");

    const std::string tooLong = fits + "t";
    // The description exists under the long name too, so the refusal below comes from the length
    // and not from a missing file.
    dir.write(tooLong.substr(folder.size()) + ".xml", entries(2));
    EXPECT_FALSE(humanoid::stemFits((tooLong + ".wrl").c_str()));
    EXPECT_FALSE(humanoid::stemFits(tooLong.c_str()));  // no '.' at all: the whole path
    const humanoid::Reading r = humanoid::read((tooLong + ".wrl").c_str(), 100);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.status, "path too long: the part before the first '.' holds more than 95 characters");
}

TEST(Humanoid, AtMostSoManyJointsAndLabelsCutTo99) {
    support::TempDir dir;
    dir.write("many.xml", entries(150));
    EXPECT_EQ(humanoid::read(dir.path("many.wrl").c_str(), 100).joints.size(), 100u);
    EXPECT_EQ(humanoid::read(dir.path("many.wrl").c_str(), 7).joints.size(), 7u);
    // `found` tells of the element, not of the joints taken, so it stays true with a limit of 0.
    EXPECT_TRUE(humanoid::read(dir.path("many.wrl").c_str(), 0).found);

    // A base name and a joint name that together pass 99 characters.
    const std::string folder = dir.path("");
    // The label holds the base without the folder. With a folder of 20 characters that is 75 + 1 +
    // 40 = 116, cut to 99. The cut is reached only while the base has at least 59 characters.
    const std::string base(humanoid::longestStem - folder.size(), 'b');
    dir.write(base + ".xml", "<?xml version=\"1.0\"?>\n<humanoid>\n<joint><name>" + std::string(40, 'n') +
                                 "</name><defname>D</defname></joint>\n</humanoid>\n");
    const humanoid::Reading r = humanoid::read((folder + base + ".wrl").c_str(), 100);
    ASSERT_EQ(r.joints.size(), 1u);
    EXPECT_EQ(str(r.joints[0].label), (base + " " + std::string(40, 'n')).substr(0, 99));
}

}  // namespace
