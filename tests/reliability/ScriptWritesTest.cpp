// A take folder mailed by a stranger, played with `run` as its recipient would: each of its
// lines that aims a save or a snapshot out of the folder (by "..", by an absolute path,
// through a link planted in it, after its `take` line) is refused with its line and why,
// and nothing outside changes; the folders the command line names, and the option that
// trusts the script, let it write there.
#include "live/LiveChild.h"
#include "support/Support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

struct Attack {
    const char* name;
    std::string line;     // the take's last line; VICTIM and HOME stand for the paths
    const char* because;  // what the refusal says
    bool draws = false;   // the line needs a world open
};

class MailedTake : public ::testing::Test {
protected:
    void SetUp() override {
        home = dir.path("home");
        take = home + "/take";
        fs::create_directories(take + "/sub");
        victim = home + "/notes.txt";
        live::writeFile(victim, "the user's own notes\n");
        live::writeFile(home + "/photo.png", "a photo\n");
        // Planted in the folder: a file that is a link out, and a folder that is one.
        fs::create_symlink("../notes.txt", take + "/planted.mnet");
        fs::create_symlink("..", take + "/up");
    }

    // Writes the take with line last and plays it; answers the run.
    live::Ran play(const std::string& line, bool draws, const std::string& options = "") {
        std::string text = "# A take of marionette-host live, recorded 2027-01-01 00:00:00 UTC.\ntake\nnew m\n";
        if (draws) text += "open m\npick m \"" + live::robotWorld() + "\"\n";
        live::writeFile(take + "/take.session", text + line + "\n");
        return live::runHost("run " + options + " " + take + "/take.session", dir.path(""));
    }

    std::string expand(std::string line) const {
        for (const auto& [word, path] : {std::pair<std::string, std::string>{"VICTIM", victim}, {"HOME", home}})
            for (std::size_t at; (at = line.find(word)) != std::string::npos;) line.replace(at, word.size(), path);
        return line;
    }

    // What lies outside the take folder, byte for byte and inode for inode.
    std::string outside() const {
        std::string seen;
        for (const std::string name : {"notes.txt", "photo.png"}) {
            struct stat st {};
            lstat((home + "/" + name).c_str(), &st);
            seen += name + ":" + std::to_string(st.st_ino) + ":" + live::readFile(home + "/" + name) + ";";
        }
        for (const auto& entry : fs::directory_iterator(home)) seen += entry.path().filename().string() + ",";
        return seen;
    }

    support::TempDir dir;
    std::string home, take, victim;
};

TEST_F(MailedTake, EveryWayOutOfItsFolderIsRefusedWithItsLineAndWhy) {
    const std::vector<Attack> attacks = {
        {"dot-dot", "save ../notes.txt", "is outside the folders this script may write in"},
        {"dot-dot inside", "save sub/../../notes.txt", "is outside the folders this script may write in"},
        {"absolute", "save VICTIM", "is outside the folders this script may write in"},
        {"absolute snapshot", "snapshot m HOME/photo.png 32 24", "is outside the folders this script may write in", true},
        {"link at the file", "save planted.mnet", "it is a link"},
        {"link in the folder", "save up/notes.txt", "its folder leads out of"},
        {"link snapshot", "snapshot m up/photo.png 32 24", "its folder leads out of", true},
    };
    const std::string before = outside();
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        const int line = attack.draws ? 6 : 4;
        const live::Ran r = play(expand(attack.line), attack.draws);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("take.session:" + std::to_string(line) + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(attack.because), std::string::npos) << r.err;
        EXPECT_EQ(outside(), before);
        EXPECT_TRUE(fs::is_symlink(take + "/planted.mnet"));
    }
    // Refused before a byte was written: no temporary anywhere.
    for (const auto& entry : fs::recursive_directory_iterator(home))
        EXPECT_EQ(entry.path().string().find(".saving-"), std::string::npos) << entry.path();
}

TEST_F(MailedTake, ItsOwnFolderTreeIsItsToWriteIn) {
    const live::Ran r = play("save sub/net.mnet\nsave inner/../here.mnet\nsnapshot m sub/pose.png 32 24", true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(take + "/sub/net.mnet"));
    EXPECT_TRUE(fs::exists(take + "/here.mnet"));
    EXPECT_GT(fs::file_size(take + "/sub/pose.png"), 16u);
}

// Played by a relative name from its own folder (the folder is "." then): a snapshot into
// a folder that isn't there says so once, and nothing lands in the folder above it.
TEST_F(MailedTake, FromItsOwnFolderASnapshotIntoAMissingFolderIsRefused) {
    live::writeFile(take + "/take.session", "new m\nopen m\npick m \"" + live::robotWorld() +
                                                "\"\nsnapshot m out/pose.png 32 24\n");
    const std::string command = "cd '" + take + "' && " + live::hostProgram() + " run take.session >'" +
                                dir.path("out.txt") + "' 2>'" + dir.path("err.txt") + "'";
    const int raw = std::system(command.c_str());
    const std::string err = live::readFile(dir.path("err.txt"));
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1) << err;
    EXPECT_NE(err.find("take.session:4: can't write 'out/pose.png': its folder 'out' in '.' can't be opened: "
                       "No such file or directory"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("can't write", err.find("can't write") + 1), std::string::npos) << "said once: " << err;
    EXPECT_FALSE(fs::exists(take + "/pose.png")) << "not written beside the folder it names";
}

TEST_F(MailedTake, TheCommandLineNamesWhereElseItMayWrite) {
    const std::string out = dir.path("out");
    fs::create_directory(out);
    // A folder named with --out, and nothing beyond it.
    live::Ran r = play("save " + out + "/net.mnet", false, "--out " + out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(out + "/net.mnet"));
    r = play(expand("save VICTIM"), false, "--out " + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("('" + take + "', '" + out + "')"), std::string::npos) << r.err;
    EXPECT_EQ(live::readFile(victim), "the user's own notes\n");
    // A folder that isn't there is a usage error, said before the script runs.
    r = play("save sub/net.mnet", false, "--out " + dir.path("missing"));
    EXPECT_EQ(r.status, 2) << r.err;

    // The user's own script, trusted by name: it writes where it says, links as before.
    r = play(expand("save VICTIM"), false, "--allow-writes-anywhere");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(live::readFile(victim).rfind("marionette-network 1\n", 0), 0u);
}

// A file its owner made read-only is not replaced without a word: the command line and a
// script's line refuse it and say why; the file stays byte for byte and read-only.
TEST(ReadOnlyFiles, AreRefusedWithTheReason) {
    support::TempDir dir;
    for (const std::string name : {"face.svg", "net.mnet"}) {
        live::writeFile(dir.path(name), "kept\n");
        chmod(dir.path(name).c_str(), 0444);
    }
    dir.write("s.session", "new m\nsave net.mnet\n");
    const struct {
        std::string arguments, file, where;
    } runs[] = {
        {"face -o " + dir.path("face.svg"), "face.svg", "can't write '" + dir.path("face.svg") + "': "},
        {"run " + dir.path("s.session"), "net.mnet", "s.session:2: cannot save the network to '" + dir.path("net.mnet") + "': "},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.arguments);
        const live::Ran r = live::runHost(run.arguments, dir.path(""));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(run.where + "it is read-only (mode 0444): its owner made it so"), std::string::npos)
            << r.err;
        EXPECT_EQ(live::readFile(dir.path(run.file)), "kept\n");
        struct stat st {};
        stat(dir.path(run.file).c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
    }
}

}  // namespace
