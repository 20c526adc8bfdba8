/*
 * Builds one host session lazily and lets the test helpers drive it, so network changes made by
 * one test stay for the next until clearNetwork runs. The session writes to two string streams
 * held here, and takeTrace and takeErrors each read and empty one of them. A test that wants only
 * its own output therefore takes what is there before it acts.
 */
#include "support/Support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>

namespace support {

namespace {
std::ostringstream sessionOut;
std::ostringstream sessionErr;
}

// If making the session throws, the static stays unset and the next call tries again.
HostSession& session() {
    static std::unique_ptr<HostSession> shared = [] {
        HostSession::Options options;
        options.libraryPath = libraryPath();
        options.trace = true;
        return std::make_unique<HostSession>(options, sessionOut, sessionErr);
    }();
    return *shared;
}

std::string libraryPath() {
    const char* chosen = std::getenv("MARIONETTE_TEST_LIBRARY");
    // A variable set but empty counts as unset; a name given is looked up under MARIONETTE_LIBDIR.
    return std::string(MARIONETTE_LIBDIR) + "/" + (chosen && *chosen ? chosen : "libmarionette.so");
}

void run(const std::string& line) { session().runLine(line, MARIONETTE_FIXTURES); }

std::string refusal(const std::string& line) {
    try {
        session().runLine(line, "");
    } catch (const SessionError& e) {
        // Only a SessionError becomes text; other exceptions reach the test.
        return e.what();
    }
    return "(done)";
}

std::vector<std::string> takeTrace() {
    std::vector<std::string> lines;
    std::istringstream in(sessionOut.str());
    // Blank lines are kept: "a\n\nb\n" gives "a", "", "b".
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    sessionOut.str("");
    sessionOut.clear();
    return lines;
}

std::string takeErrors() {
    std::string text = sessionErr.str();
    sessionErr.str("");
    sessionErr.clear();
    return text;
}

const MarionetteInspector& inspector() { return *session().inspector(); }

JModuleObj& newModule(const std::string& name) {
    JModuleObj* module = session().network().addModule("Marionette", name);
    if (!module) throw std::runtime_error("can't make module " + name);
    return *module;
}

void clearNetwork() {
    for (const std::string& name : session().network().moduleNames())
        session().network().removeModule(name);
}

std::string fixture(const std::string& relative) {
    return std::string(MARIONETTE_FIXTURES) + "/" + relative;
}

MarionetteState stateOf(JModuleObj& module) {
    MarionetteState state{};
    if (!inspector().state(&module, &state)) throw std::runtime_error("not a Marionette");
    return state;
}

std::string label(JModuleObj& module, int n) {
    const JString tag = module.inputTag(n);
    // The null check comes first because a std::string can't be built from a null pointer.
    return tag.isNull() ? std::string("<none>") : std::string(static_cast<const char*>(tag));
}

}  // namespace support

