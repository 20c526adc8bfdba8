// The `describe` command of marionette-host.
// Threads: the host thread.
#pragma once

#include <iosfwd>
#include <string>

// `describe WORLD [-o FILE] [--force] [--json]`: writes the description of the world's
// figure (host/describe/Describe.h) where the module will read it (output empty), to FILE,
// or to standard output ("-"), and reports what it found there (on standard error when the
// description goes to standard output). Exit status 0, or 1 with the reason.
struct DescribeOptions {
    std::string library;  // the module library, whose rule gives the description's path
    std::string world;
    std::string output;   // empty: beside the world, as the module looks for it
    bool force = false;   // replace a file that is there
    bool json = false;    // the report as one JSON object
};
int runDescribe(const DescribeOptions& options, std::ostream& out, std::ostream& err);
