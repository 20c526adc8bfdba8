// How the host program ends and speaks: its exit statuses, named once, and the start of
// every message it writes on standard error, "marionette-host: " and the command's word.
#pragma once

#include <iosfwd>
#include <string_view>

inline constexpr int exitFailed = 1;  // a run-time failure, said with its reason
inline constexpr int exitUsage = 2;   // a usage error: an option or argument out of its bounds

// Writes "marionette-host: " on err, and "COMMAND: " when a command is given ("live",
// "run", "--gui"); the message follows.
std::ostream& say(std::ostream& err, std::string_view command = {});
