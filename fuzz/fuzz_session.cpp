// Arbitrary text as session script lines: each line through splitWords, then through
// HostSession::runLine on a session of the real module library, toolkit and viewer, as
// `marionette-host run` plays it. What it checks:
//   - splitWords either refuses a line with SessionError or gives words that, quoted
//     again, split back to the same words; runLine refuses exactly the lines splitWords
//     refuses;
//   - runLine raises only SessionError (a bad line) or the toolkit's CException (what
//     `run` reports with the line), nothing else, and never crashes.
//
// The sandbox. Lines that name files (pick, snapshot, save, load) are the only ones that
// reach the file system; before such a line runs, its path word is replaced by a plain
// file name (letters, digits, '_', '-', '.'; no '/', no leading '.') inside a scratch
// folder made for the run, so nothing outside it is written or read:
//   - pick reads a file there: the few worlds copied in at the start, or a name that
//     isn't there (the file dialog refuses it);
//   - save writes, and load reads, only net0.mnet .. net7.mnet (the name picks one);
//   - snapshot writes only shot0.png .. shot3.png, at most 32 x 32 pixels; resize is
//     held to 96 x 96, so a picture at the window's size stays small (and quick) too.
// The saved networks are removed before each input, so an input's result depends on it
// alone (and on the scene time, which only moves on). The scratch folder (fuzz/Scratch.h)
// goes at exit.
#include "fuzz/Scratch.h"
#include "host/core/Host.h"

#include "platform/toolkit/AfxDriver.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string sandbox;
std::ostringstream out, err;
std::unique_ptr<HostSession> session;
int inputsOnThisSession = 0;
// Each session keeps the windows of its modules until it ends: start a new one now and
// then, so they don't pile up.
constexpr int inputsPerSession = 256;
constexpr std::size_t maxLines = 48;

[[noreturn]] void fail(const std::string& what, const std::string& line) {
    std::fprintf(stderr, "fuzz_session: %s\n--- line ---\n%s\n--- end ---\n", what.c_str(), line.c_str());
    std::abort();
}

std::string quoted(const std::string& word) {
    std::string q = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

std::string join(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + quoted(w);
    return line;
}

std::uint32_t hash(const std::string& text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    return h;
}

// A plain file name inside the sandbox, made from whatever the line said.
std::string plainName(const std::string& word) {
    std::string name;
    for (char c : word)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-' || c == '.')
            name += c;
    while (!name.empty() && (name[0] == '.' || name[0] == '-')) name.erase(0, 1);
    if (name.size() > 32) name.resize(32);
    return name.empty() ? "none" : name;
}

std::string savedName(const std::string& word) { return "net" + std::to_string(hash(word) % 8) + ".mnet"; }
std::string shotName(const std::string& word) { return "shot" + std::to_string(hash(word) % 4) + ".png"; }

// A number word held to at most limit (words that aren't numbers are left for the
// session to refuse).
std::string atMost(const std::string& word, long limit) {
    char* end = nullptr;
    const long value = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0') return word;
    return value > limit ? std::to_string(limit) : word;
}

// The line as it may run in the sandbox: unchanged unless it names a file or a size.
std::string sandboxed(const std::string& line, std::vector<std::string> words) {
    if (words.empty()) return line;
    const std::string& command = words[0];
    if (command == "pick" && words.size() == 3 && words[2] != "cancel") {
        words[2] = plainName(words[2]);
    } else if (command == "save" && words.size() == 2) {
        words[1] = savedName(words[1]);
    } else if (command == "load" && words.size() == 2) {
        const std::string name = plainName(words[1]);
        words[1] = name.rfind("net", 0) == 0 ? savedName(words[1]) : name;
    } else if (command == "snapshot" && (words.size() == 3 || words.size() == 5)) {
        words[2] = shotName(words[2]);
        if (words.size() == 5) {
            words[3] = atMost(words[3], 32);
            words[4] = atMost(words[4], 32);
        }
    } else if (command == "resize" && words.size() == 4) {
        words[2] = atMost(words[2], 96);
        words[3] = atMost(words[3], 96);
    } else {
        return line;
    }
    return join(words);
}

void newSession() {
    session.reset();
    HostSession::Options options;
    options.libraryPath = MARIONETTE_LIBDIR "/libmarionette.so";
    if (const char* chosen = std::getenv("MARIONETTE_LIBRARY")) options.libraryPath = chosen;
    options.trace = true;
    session = std::make_unique<HostSession>(options, out, err);
    inputsOnThisSession = 0;
}

void copyIn(const std::string& from, const std::string& name) {
    std::error_code error;
    fs::copy_file(from, sandbox + "/" + name, fs::copy_options::overwrite_existing, error);
    if (error) {
        std::fprintf(stderr, "fuzz_session: can't copy %s: %s\n", from.c_str(), error.message().c_str());
        std::abort();
    }
}

}  // namespace

// What Coin keeps for the life of the process (its global realTime field, made once when
// the first viewer starts) is not a leak of an input. The world viewer library says the
// same, but clang links the sanitizer runtime into the program, whose own definition of
// this hook is the one that counts.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:SoSFTime::createInstance\n"
           "leak:libOSMesa.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // No '.' in the folder's path, so a world's description is the one beside it. In
    // memory: saves and snapshots flush their files, which on a disk is a wait an input.
    sandbox = fuzzscratch::make("fuzz-session");
    const std::string fixtures = MARIONETTE_SOURCE_DIR "/tests/fixtures/";
    for (const char* name : {"three.wrl", "three.xml", "gap.wrl", "gap.xml", "missing.wrl", "missing.xml"})
        copyIn(fixtures + "binding/" + name, name);
    copyIn(fixtures + "reliability/first.wrl", "first.wrl");
    copyIn(fixtures + "reliability/first.xml", "first.xml");
    copyIn(fixtures + "worlds/broken.wrl", "broken.wrl");
    copyIn(fixtures + "worlds/zipped.wrz", "zipped.wrz");
    copyIn(fixtures + "worlds/corrupt.wrz", "corrupt.wrz");
    std::atexit([] {
        session.reset();
        std::error_code ignored;
        fs::remove_all(sandbox, ignored);
    });
    newSession();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (++inputsOnThisSession > inputsPerSession) newSession();
    for (int i = 0; i < 8; ++i) ::unlink((sandbox + "/net" + std::to_string(i) + ".mnet").c_str());

    std::istringstream script(std::string(reinterpret_cast<const char*>(data), size));
    std::size_t lines = 0;
    for (std::string line; std::getline(script, line) && lines < maxLines; ++lines) {
        std::vector<std::string> words;
        bool refused = false;
        try {
            words = splitWords(line);
        } catch (const SessionError&) {
            refused = true;
        } catch (const std::exception& e) {
            fail(std::string("splitWords threw something else: ") + e.what(), line);
        }
        if (!refused) {
            std::vector<std::string> again;
            try {
                again = splitWords(join(words));
            } catch (const std::exception& e) {
                fail(std::string("quoted words are refused: ") + e.what(), line);
            }
            if (again != words) fail("quoted words split differently", line);
        }

        const std::string run = refused ? line : sandboxed(line, words);
        try {
            session->runLine(run, sandbox);
            if (refused) fail("runLine took a line that splitWords refuses", line);
        } catch (const SessionError&) {
        } catch (const CException&) {
            if (refused) fail("a line splitWords refuses got past runLine's split", line);
        } catch (const std::exception& e) {
            fail(std::string("runLine threw something else: ") + e.what(), run);
        }
    }

    // Every module goes; the next input starts with none.
    for (const std::string& name : session->network().moduleNames()) session->network().removeModule(name);
    afxdriver::clearFileDialogAnswers();
    afxdriver::clearMessageBoxes();
    out.str("");
    err.str("");
    return 0;
}
