// What the tests of the module library share: the real library, loaded once per test
// program through the host's loader, and a host session for the tests that play what a
// user does.
#pragma once

#include "support/Processes.h"
#include "host/core/Host.h"
#include "module/Inspect.h"
#include "support/Files.h"

#include <filesystem>
#include <string>
#include <vector>

namespace support {

// The session (and with it the library) of this test program, made on first use, with
// its trace on: every call that reaches a viewer control, and every message box.
HostSession& session();
// Plays one session line, paths taken from tests/fixtures.
void run(const std::string& line);
// What the session says when it refuses the line (its SessionError), or "(done)".
std::string refusal(const std::string& line);
// What the session has printed since the last call (its trace), line by line.
std::vector<std::string> takeTrace();
std::string takeErrors();
// The library this test program loads (MARIONETTE_TEST_LIBRARY may name another).
std::string libraryPath();
const MarionetteInspector& inspector();
// A Marionette module of the session's network, made by cloning the registered type.
JModuleObj& newModule(const std::string& name);
// Removes every module, so the next test starts with none.
void clearNetwork();

std::string fixture(const std::string& relative);  // a path under tests/fixtures
MarionetteState stateOf(JModuleObj& module);
std::string label(JModuleObj& module, int n);


}  // namespace support
