// Saving and reading back networks: content round trips, refused files, atomic saves.
#include "TestModules.h"
#include "platform/files/WholeFile.h"
#include "platform/host/JSaveSeam.h"

#include "support/Files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Checks that a network written as text comes back the same, that damaged text is refused without
// touching the network in memory, and that a failed save leaves the file on disk as it was. Most
// reading tests start from one small fixture, cut it into lines, change a line by its number and
// parse the result. The save tests compare the file's bytes and the folder's entries after each
// attempt. Module types are looked up in the process-wide registry, so they must be registered
// before a network is built or read.
const std::string kFixture = MARIONETTE_SOURCE_DIR "/tests/framework/fixtures/two-sinks.mnet";

using support::readFile;
using support::writeFile;

// Drops each newline and adds no empty line after a final one: "a\nb\n" gives two lines. A
// carriage return would stay at the end of its line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Ends every line with a newline, the last one too, so splitting and joining gives back exactly
// any text that ends in a newline.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

using support::TempDir;

// The registry is the only state these tests share. Networks local to a test are destroyed before
// TearDown empties it.
class Saving : public ::testing::Test {
protected:
    void SetUp() override { registerTestTypes(); }
    void TearDown() override { JRegistry::instance().clear(); }
};

TEST_F(Saving, EveryTextRoundTripsByteForByteAndNoneStaysApartFromEmpty) {
    std::string every;
    // c is an int because an unsigned char would wrap from 255 to 0 and never end the loop.
    for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
    struct Case {
        std::string name;
        std::string text;
        bool null;
    };
    // Each name also becomes a module name, so names go through quoting and escaping just like
    // texts. "none" and "empty" hold the same characters and differ only in the null flag. The
    // text with NUL bytes is given its length, 4, since a plain literal would end at the first
    // NUL.
    const std::vector<Case> cases = {
        {"every byte", every, false},
        {"none", "", true},
        {"empty", "", false},
        {"quotes \"", "\"quoted\" and \"", false},
        {"back\\slash", "C:\\worlds\\\\a.wrl\\", false},
        {"new\nline", "one\ntwo\r\nthree\r", false},
        {"escapes spelled out", "\\x41 \\n \\\" none end", false},
        {"the word none", "none", false},
        {"nul\0inside", std::string("a\0b\0", 4), false},
        {"\xff\x80 high", "\xC3\xA9\xFF\x80\x7F", false},
        {"end", "end", false},
    };

    JNetwork net;
    std::vector<TestSink*> made;
    for (const Case& c : cases) {
        auto* m = dynamic_cast<TestSink*>(net.addModule("TestSink", c.name));
        ASSERT_NE(m, nullptr) << c.name;
        // The length goes along because a text may hold NUL bytes. A default JString is the one
        // that never had a text.
        m->label = c.null ? JString() : JString::fromBytes(c.text.data(), c.text.size());
        made.push_back(m);
    }
        // These numbers show up lost digits: 0.1 + 0.2 is not the double nearest to 0.3, 4.9e-324
        // is the smallest positive double, and a third has no exact decimal form. They are
        // compared with plain equality after reading, so the text must carry enough digits to give
        // back the same double.
        made[0]->x = 0.1 + 0.2;
    made[0]->y = -1e300;
    made[0]->width = 4.9e-324;
    made[0]->height = 1.0 / 3;

    TempDir dir;
    const std::string path = dir.path("texts.mnet");
    net.save(path);
    const std::string saved = readFile(path);
    EXPECT_EQ(saved, net.serialize());
    for (const unsigned char c : saved)
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "the saved file is printable ASCII";

    JNetwork back;
    back.load(path);
    ASSERT_EQ(back.moduleNames(), net.moduleNames());
    for (const std::string& name : net.moduleNames()) {
        const auto& original = dynamic_cast<TestSink&>(*net.module(name));
        const auto& read = dynamic_cast<TestSink&>(*back.module(name));
        // Null is compared apart from the bytes, because a null text and an empty one both have
        // length 0.
        EXPECT_EQ(read.label.isNull(), original.label.isNull()) << name;
        EXPECT_EQ(std::string(read.label, read.label.length()),
                  std::string(original.label, original.label.length()))
            << name;
        // A module's content is read once per load, not once while checking and again while
        // building.
        EXPECT_EQ(read.reads, 1);
    }
    const auto& first = dynamic_cast<TestSink&>(*back.module("every byte"));
    EXPECT_EQ(first.x, 0.1 + 0.2);
    EXPECT_EQ(first.y, -1e300);
    EXPECT_EQ(first.width, 4.9e-324);
    EXPECT_EQ(first.height, 1.0 / 3);
    EXPECT_EQ(back.serialize(), saved) << "reading back and saving again changes nothing";
}

TEST_F(Saving, TheFormatIsReadableVersionedTextWithModulesThenLinks) {
    JNetwork net;
    net.load(kFixture);
    EXPECT_EQ(net.moduleNames(), (std::vector<std::string>{"a", "b"}));
    auto& a = dynamic_cast<TestSink&>(*net.module("a"));
    auto& b = dynamic_cast<TestSink&>(*net.module("b"));
    // The label has quotes and a closing backslash in it, so the fixture covers escapes as well as
    // plain text.
    EXPECT_STREQ(a.label, "first \"one\"\\");
    EXPECT_TRUE(b.label.isNull());
    EXPECT_EQ(b.x, 300);
    ASSERT_EQ(net.links().size(), 1u);
    EXPECT_EQ(b.inputSet(3).size(), 1);
    EXPECT_EQ(a.outputSet(1).size(), 1);
    // Written back, the hand-written fixture comes out as it went in.
    EXPECT_EQ(net.serialize(), readFile(kFixture));

    // Line ends written on another system read the same.
    std::string crlf;
    // Splitting took the newlines off, so each line now ends in a carriage return and a newline.
    // The network read from it is still written with bare newlines.
    for (const std::string& line : splitLines(readFile(kFixture))) crlf += line + "\r\n";
    JNetwork other;
    other.parse(crlf, "crlf.mnet");
    EXPECT_EQ(other.serialize(), readFile(kFixture));
}

TEST_F(Saving, DamagedTruncatedAlteredOrForeignFilesAreRefusedWithFileAndLine) {
    const std::vector<std::string> good = splitLines(readFile(kFixture));
    ASSERT_EQ(good.size(), 23u);
    // Line numbers count from 1, as in the error messages, hence the minus 1. Each helper works on
    // its own copy, so the cases do not affect each other.
    const auto replaced = [&](std::size_t line, const std::string& text) {
        auto l = good;
        l[line - 1] = text;
        return joinLines(l);
    };
    const auto removed = [&](std::size_t line) {
        auto l = good;
        l.erase(l.begin() + static_cast<long>(line - 1));
        return joinLines(l);
    };
    const auto firstLines = [&](std::size_t count) {
        return joinLines(std::vector<std::string>(good.begin(), good.begin() + static_cast<long>(count)));
    };
    // The new text takes the number given, and the old line of that number moves down by one.
    const auto inserted = [&](std::size_t before, const std::string& text) {
        auto l = good;
        l.insert(l.begin() + static_cast<long>(before - 1), text);
        return joinLines(l);
    };
    const std::string full = joinLines(good);

    const struct {
        const char* what;
        std::string text;
        int line;
        const char* message;
    } cases[] = {
        {"empty file", "", 1, "empty"},
        {"missing the final end line", firstLines(22), 22, "without its closing 'end-network' line"},
        {"cut inside a module", firstLines(15), 15, "ends inside module \"b\" begun on line 12"},
        {"cut inside a quoted text", full.substr(0, full.find("one\\\"")), 9, "not closed"},
        {"unknown version", replaced(1, "marionette-network 4"), 1, "unsupported format version 4"},
        {"no version", replaced(1, "marionette-network"), 1, "version number is missing"},
        {"version not a number", replaced(1, "marionette-network one"), 1, "not \"one\""},
        {"not a saved network", replaced(1, "<?xml version=\"1.0\"?>"), 1, "not a saved network"},
        {"unknown module type", replaced(12, "module \"b\" Nonexistent"), 12,
         "unknown module type \"Nonexistent\" of module \"b\""},
        {"altered number", replaced(3, "  x number ten"), 3, "not a number: \"ten\""},
        {"altered integer", replaced(7, "  inputs integer 4.5"), 7, "not a whole number"},
        {"altered kind", replaced(7, "  inputs integr 4"), 7, "unknown kind \"integr\""},
        {"text neither quoted nor none", replaced(19, "    text text nothing"), 19, "quoted string or none"},
        {"unknown escape", replaced(9, "    text text \"a\\q\""), 9, "unknown escape \\q"},
        {"bad hex escape", replaced(9, "    text text \"\\x4\""), 9, "two hex digits"},
        {"raw control byte", replaced(9, std::string("    text text \"a\x01\"")), 9, "byte 0x01"},
        {"NUL outside quotes", replaced(3, std::string("  x number 1\0", 13)), 3, "byte 0x00"},
        {"text after a quote", replaced(9, "    text text \"a\"b"), 9, "followed by a space"},
        {"extra value", replaced(4, "  y number 20 21"), 4, "expected KEY number VALUE"},
        {"link to an unknown module", replaced(22, "link \"a\" 1 \"c\" 3"), 22, "link to unknown module \"c\""},
        {"negative port", replaced(22, "link \"a\" -1 \"b\" 3"), 22, "output number"},
        {"lost link line", removed(22), 22, "counts 2 modules and 1 links"},
        {"lost module", firstLines(11) + "link \"a\" 1 \"a\" 3\nend-network 2 1\n", 13,
         "the file holds 1 modules and 1 links"},
        {"second module of one name", replaced(12, "module \"a\" TestSink"), 12,
         "second module named \"a\" (the first is on line 2)"},
        {"stray end", inserted(12, "end"), 12, "'end' without"},
        {"unknown line", inserted(12, "modul \"c\" TestSink"), 12, "expected 'module', 'link' or 'end-network'"},
        {"module after links", inserted(23, "module \"c\" TestSink"), 23, "every module comes before the first link"},
        {"text after the end", full + "link \"a\" 1 \"b\" 3\n", 24, "after the closing 'end-network'"},
    };

    JNetwork net;
    // The network starts with content, and the pointers to one module and one link are kept.
    // Finding the same pointers after each refusal shows that the old objects were left in place,
    // not rebuilt from equal text.
    net.load(kFixture);
    const JLinkObj* link = net.links()[0].get();
    const JModuleObj* a = net.module("a");
    for (const auto& c : cases) {
        try {
            net.parse(c.text, "saved.mnet");
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const JFormatError& e) {
            EXPECT_EQ(e.file, "saved.mnet") << c.what;
            EXPECT_EQ(e.line, c.line) << c.what << ": " << e.what();
            const std::string message = e.what();
            // A search that may only match at position 0 means the message starts with file and
            // line, such as "saved.mnet:22: ".
            EXPECT_EQ(message.rfind("saved.mnet:" + std::to_string(c.line) + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        }
        // A refused file changes nothing.
        ASSERT_EQ(net.moduleNames(), (std::vector<std::string>{"a", "b"})) << c.what;
        ASSERT_EQ(net.module("a"), a);
        ASSERT_EQ(net.links().size(), 1u);
        ASSERT_EQ(net.links()[0].get(), link);
    }
}

TEST_F(Saving, ALoadNamesTheFileItRefuses) {
    TempDir dir;
    const std::string path = dir.path("broken.mnet");
    // The unknown type stands on the second line, which gives the ":2:" in the message.
    writeFile(path, "marionette-network 1\nmodule \"a\" Unheard\nend\nend-network 1 0\n");
    JNetwork net;
    try {
        net.load(path);
        FAIL() << "accepted";
    } catch (const JFormatError& e) {
        EXPECT_EQ(std::string(e.what()), path + ":2: unknown module type \"Unheard\" of module \"a\"");
    }
    try {
        net.load(dir.path("missing.mnet"));
        FAIL() << "accepted";
    } catch (const JFormatError& e) {
        // A file that cannot be opened has no line to name, so the message goes from the path
        // straight to the cause.
        EXPECT_EQ(std::string(e.what()), dir.path("missing.mnet") + ": cannot open the file: No such file or directory");
    }
    // A folder is refused with the same kind of error as a bad file.
    EXPECT_THROW(net.load(dir.folder()), JFormatError);
}

TEST_F(Saving, LinksFollowThePortsThatModulesRebuildWhileReading) {
    const std::vector<std::string> good = splitLines(readFile(kFixture));
    // b comes back with 2 inputs: the link to its input 3 is dropped, the load goes on.
    auto lines = good;
    lines[16] = "  inputs integer 2";
    JNetwork net;
    net.parse(joinLines(lines), "fewer.mnet");
    EXPECT_EQ(net.module("b")->inputCount, 2);
    EXPECT_TRUE(net.links().empty());
    EXPECT_TRUE(net.module("a")->attachedLinks.empty());

    // b comes back with 8 inputs: a link to input 6 holds.
    lines[16] = "  inputs integer 8";
    // A TestSink starts with 4 inputs, so input 6 exists only because b has read its content, and
    // rebuilt its ports, before the link is looked at.
    lines[21] = "link \"a\" 1 \"b\" 6";
    // Parsing into a network that already has content replaces it: one link is left, not a mixture
    // of both files.
    net.parse(joinLines(lines), "more.mnet");
    ASSERT_EQ(net.links().size(), 1u);
    EXPECT_EQ(net.module("b")->inputSet(6).size(), 1);

    // A module whose ports shrink after the fact saves no link to a port that is gone.
    net.module("b")->inputCount = 3;
    EXPECT_NE(net.serialize().find("end-network 2 0\n"), std::string::npos);
}

TEST_F(Saving, ModulesReadWhatIsThereAndKeepTheRest) {
    JNetwork net;
    // The file gives one key that TestSink knows and one, z, that it does not. The unknown key is
    // passed over, and x, width, the input count and the label keep the values of a new module.
    net.parse("marionette-network 1\nmodule \"m\" TestSink\n  y number 5\n  z text \"extra\"\nend\n"
              "end-network 1 0\n",
              "sparse.mnet");
    const auto& m = dynamic_cast<TestSink&>(*net.module("m"));
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.y, 5);
    EXPECT_EQ(m.width, 160);
    EXPECT_EQ(m.inputCount, 4);
    EXPECT_TRUE(m.label.isNull());
}

TEST_F(Saving, TheValueSourceSavesItsValueAndItsLink) {
    JNetwork net;
    auto* b = net.addModule("TestSink", "b");
    ASSERT_TRUE(net.send(b, 2, 1234));
    JRegistry::instance().clear();  // the value source needs no registration to be read
    TestSink sink;
    // Only TestSink is registered again, because b is made from it. The source in the text must
    // therefore be read without help from the registry.
    sink.Register();
    JNetwork back;
    back.parse(net.serialize(), "source.mnet");
    auto* source = dynamic_cast<JValueSource*>(back.module("source:b:2"));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->value, 1234);
    EXPECT_EQ(back.module("b")->inputSet(2).size(), 1);
    // The source that was read back is found by its name and used: a second one would make three
    // modules.
    ASSERT_TRUE(back.send(back.module("b"), 2, 9));
    EXPECT_EQ(back.moduleNames().size(), 2u);
}

TEST_F(Saving, ObjectsAreStoredAndMadeAgainByClass) {
    JOutputStream out;
    // The 0 given as length does not cut the text: the whole of it is written out.
    JObject::putObject(out, "path", JString("a \"b\"", 0));
    JObject::putObject(out, "none", JString());
    EXPECT_EQ(out.text(), "path object JString\n  text text \"a \\\"b\\\"\"\nend\n"
                          "none object JString\n  text text none\nend\n");
    // Depth 0 means that each object opened in the stream was closed again.
    EXPECT_EQ(out.depth(), 0);

    JDictionary d;
    // addObject returns the nested dictionary, so the object's own content can be set in the same
    // statement.
    d.addObject("s", "JString").setText("text", "hi", 2);
    d.addObject("p", "JProperty").setText("value", "v", 1);
    d.addObject("m", "TestSink").setInteger("inputs", 7);
    d.addObject("u", "Unheard");
    d.setText("t", "plain", 5);

    // getObject hands over a new object that the caller must delete, hence the unique_ptr.
    std::unique_ptr<JObject> s(JObject::getObject(d, "s"));
    ASSERT_NE(dynamic_cast<JString*>(s.get()), nullptr);
    EXPECT_STREQ(*dynamic_cast<JString*>(s.get()), "hi");
    std::unique_ptr<JObject> p(JObject::getObject(d, "p"));
    ASSERT_NE(dynamic_cast<JProperty*>(p.get()), nullptr);
    EXPECT_EQ(dynamic_cast<JProperty&>(*p).value, "v");
    std::unique_ptr<JObject> m(JObject::getObject(d, "m"));
    ASSERT_NE(dynamic_cast<TestSink*>(m.get()), nullptr);
    EXPECT_EQ(dynamic_cast<TestSink&>(*m).inputCount, 7);
    // An unknown class, an entry of another kind and a missing key all give null and no exception,
    // so callers must check the result.
    EXPECT_EQ(JObject::getObject(d, "u"), nullptr) << "unknown class";
    EXPECT_EQ(JObject::getObject(d, "t"), nullptr) << "a text, not an object";
    EXPECT_EQ(JObject::getObject(d, "absent"), nullptr);

    // A string that never had a text reads back as none, an empty one as empty.
    JDictionary content;
    // A null pointer stands for no text, and "" with the same length 0 for an empty one. The
    // string starts out with a text, so reading none has to clear it and not merely leave it
    // alone.
    content.setText("text", nullptr, 0);
    JString read("was here", 0);
    read.readContent(content);
    EXPECT_TRUE(read.isNull());
    content.setText("text", "", 0);
    read.readContent(content);
    EXPECT_FALSE(read.isNull());
    EXPECT_EQ(read.length(), 0u);
}

// --- atomic saves ---

class AtomicSave : public Saving {
protected:
    // The file starts out with a valid but empty network, while the one in memory has two modules
    // and a link. The two texts differ, so the file's content tells whether a save took place.
    void SetUp() override {
        Saving::SetUp();
        net.addModule("TestSink", "a");
        net.addModule("TestSink", "b");
        net.link(net.module("a"), 0, net.module("b"), 1);
        path = dir.path("net.mnet");
        writeFile(path, old);
    }

    // Saves with a default Asked, which permits neither following a link nor replacing a read-only
    // file.
    void expectRefused(const std::string& target, const std::string& cause) {
        expectRefusedAsked(target, wholefile::Asked{}, cause);
    }
    // Passes only if the save throws JSaveError with a message that holds both the cause and the
    // target in single quotes, exactly as the caller gave it. A save that goes through is recorded
    // as a failure, but the test runs on, so the checks on the old file still follow.
    void expectRefusedAsked(const std::string& target, wholefile::Asked asked, const std::string& cause) {
        try {
            net.save(target, asked);
            ADD_FAILURE() << "saved to " << target;
        } catch (const JSaveError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("'" + target + "'"), std::string::npos) << message;
            EXPECT_NE(message.find(cause), std::string::npos) << message;
        }
    }

    // The network is destroyed with the fixture, after TearDown has emptied the registry.
    JNetwork net;
    TempDir dir;
    std::string path;
    const std::string old = "marionette-network 1\nend-network 0 0\n";
};

TEST_F(AtomicSave, ASaveReplacesTheFileAndLeavesNothingElse) {
    net.save(path);
    EXPECT_EQ(readFile(path), net.serialize());
    // The new content goes to a temporary file first, and the folder listing shows that none is
    // left over.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"net.mnet"});
    net.save(dir.path("second.mnet"));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"net.mnet", "second.mnet"}));
}

// A link at the target is followed only when the user named it (the command line, a
// dialog); else it is refused and what it leads to kept.
TEST_F(AtomicSave, ASaveThroughASymbolicLinkReplacesItsTargetOnlyWhenAskedByIt) {
    // The link's target is relative and so is looked up from the link's own folder, which leads to
    // net.mnet.
    fs::create_symlink("net.mnet", dir.path("link.mnet"));
    expectRefused(dir.path("link.mnet"), "it is a link");
    EXPECT_EQ(readFile(path), old);
    net.save(dir.path("link.mnet"), wholefile::named);
    // The file behind the link is replaced and the link itself stays. Replacing the link would
    // have left net.mnet with its old content.
    EXPECT_TRUE(fs::is_symlink(dir.path("link.mnet")));
    EXPECT_EQ(readFile(path), net.serialize());
}

// A file its owner made read-only is replaced only when the user said yes; it keeps its
// mode. (Its mode, not access(): root, whom permissions don't stop, is refused too.)
TEST_F(AtomicSave, AFileItsOwnerMadeReadOnlyIsReplacedOnlyWhenAsked) {
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    expectRefused(path, "it is read-only (mode 0444): its owner made it so");
    EXPECT_EQ(readFile(path), old);
    // Naming the file permits following a link but not replacing a read-only file: that takes a
    // yes of its own.
    expectRefusedAsked(path, wholefile::named, "it is read-only");
    net.save(path, wholefile::Asked{true, true});
    EXPECT_EQ(readFile(path), net.serialize());
    // The save puts a new file in place of the old one, so the mode has to be carried over for it
    // to stay 0444.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"net.mnet"});
}

TEST_F(AtomicSave, AnUnwritableDirectoryIsReportedAndTheOldFileKept) {
    // Tests may run as root, whom permissions do not stop: use places nobody can write.
    writeFile(dir.path("plain"), "a file, not a directory");
    // A path that runs through a plain file fails for root as well, and so does making a file in
    // /proc.
    expectRefused(dir.path("plain/net.mnet"), "Not a directory");
    expectRefused("/proc/marionette-test.mnet", "cannot create a temporary file in '/proc'");
    const std::string before = readFile("/proc/version");
    // The read-only check comes before any temporary file is made. With both permissions given,
    // the same target gets past that check and fails at the next step, in the line below.
    expectRefused("/proc/version", "it is read-only (mode 0444)");
    expectRefusedAsked("/proc/version", wholefile::Asked{true, true}, "cannot create a temporary file");
    EXPECT_EQ(readFile("/proc/version"), before);
    expectRefused(dir.folder(), "not a regular file");
    EXPECT_EQ(readFile(path), old);
    // Only the two files written by the tests are there, so none of the refusals left a temporary
    // file behind.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"net.mnet", "plain"}));
}

TEST_F(AtomicSave, AWriteThatFailsMidwayLeavesTheOldFileByteIdentical) {
    // The file size limit makes the kernel cut the write short, for real.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the
    // save can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The first line of a saved network is already longer than 16 bytes, so the limit always
    // strikes. Only the soft limit is lowered: a process without privileges may raise that again
    // up to the hard limit, but could not raise a lowered hard limit.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
        net.save(path);
        ADD_FAILURE() << "saved past the size limit";
    } catch (const JSaveError& e) {
        EXPECT_NE(std::string(e.what()).find("'" + path + "': writing failed: File too large"), std::string::npos)
            << e.what();
    }
    // Both settings hold for the whole process, so they are put back before anything else writes a
    // file. The catch above lets the failed save reach this point.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"net.mnet"});
}

// Sends the save's bytes to the full device.
ssize_t writeToFullDevice(int, const void* data, std::size_t size) {
    // The save's own descriptor is ignored. Writing to /dev/full fails with ENOSPC, so the error
    // comes from the kernel and is not made up.
    const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t n = write(fd, data, size);
    // close may change errno, and the save takes the cause in its message from it, so the write's
    // error is kept and put back.
    const int error = errno;
    close(fd);
    errno = error;
    return n;
}

TEST_F(AtomicSave, AFullDeviceIsReportedAndTheOldFileKept) {
    // The writer is replaced for every save from here on, until null brings back the usual one.
    // That must happen before the last save of this test, which has to succeed.
    jsaveseam::setWriter(writeToFullDevice);
    expectRefused(path, "writing failed: No space left on device");
    jsaveseam::setWriter(nullptr);
    EXPECT_EQ(readFile(path), old);
    // The temporary file was really created, since only the writing was diverted, so the failed
    // save had to remove it.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"net.mnet"});
    // The same network can be saved to the same path after the failure, with nothing to reset but
    // the writer.
    net.save(path);
    EXPECT_EQ(readFile(path), net.serialize());
}

}  // namespace
