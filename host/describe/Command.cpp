// `marionette-host describe WORLD`: writes the humanoid description of a world's figure
// where the loader will look for it, and says what it found.
#include "host/describe/Command.h"

#include "host/core/Host.h"
#include "host/describe/Describe.h"

#include "platform/files/WholeFile.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstring>
#include <ostream>
#include <sstream>

namespace {

// The loader's own rule for where a world's description lies, asked of the module library.
bool descriptionPathOf(const std::string& library, const std::string& world, std::string* path,
                       std::string* error) {
    // Lives only in this call, so what the inspector answers is copied into std::strings before it
    // goes.
    ModuleLibrary loaded;
    if (!loaded.load(library.empty() ? ModuleLibrary::defaultPath() : library)) {
        *error = loaded.error();
        return false;
    }
    auto find = reinterpret_cast<MarionetteInspectorFunction>(loaded.symbol("marionetteInspector"));
    // A null symbol and a null inspector end the same way, in the message below.
    const MarionetteInspector* inspector = find ? find() : nullptr;
    if (!inspector) {
        *error = "the module library tells no description path";
        return false;
    }
    const std::string status = inspector->descriptionStatus(world.c_str());
    // Only this status stops the command, matched at its start as more text may follow; with any
    // other the path is still asked for.
    if (status.rfind("path too long", 0) == 0) {
        *error = "the module reads no description for '" + world + "' (" + status + "); give -o FILE";
        return false;
    }
    *path = inspector->descriptionPath(world.c_str());
    return true;
}

nlohmann::json reportJson(const describe::Figure& figure, const std::string& world,
                          const std::string& written) {
    nlohmann::json joints = nlohmann::json::array();
    // axis is a char, which the JSON library would write as a number, hence the one-letter string.
    for (const describe::Joint& j : figure.joints)
        joints.push_back({{"defName", j.defName}, {"name", j.name}, {"axis", std::string(1, j.axis)},
                          {"swing", j.swing}, {"axisFrom", j.axisFrom}, {"swingFrom", j.swingFrom},
                          {"parent", j.parent}, {"centre", {j.centre[0], j.centre[1], j.centre[2]}},
                          {"lower", j.lower}, {"upper", j.upper}, {"worldLimits", j.worldLimits},
                          {"hanimName", j.hanimName}});
    nlohmann::json skipped = nlohmann::json::array();
    for (const describe::Skipped& s : figure.skipped) skipped.push_back({{"joint", s.joint}, {"why", s.why}});
    // written is empty when nothing was written and "-" for standard output. The library sorts the
    // keys, so they don't come out in this order.
    return {{"world", world}, {"description", written}, {"order", figure.order},
            {"joints", joints}, {"skipped", skipped}, {"warnings", figure.warnings}};
}

}  // namespace

// The cheap refusals come first: a bad world file, no path for the description or a file already
// there ends the command before the joints are read. Each failure goes through fail, which gives
// the exit status 1.
int runDescribe(const DescribeOptions& options, std::ostream& out, std::ostream& err) {
    const std::string& world = options.world;
    auto fail = [&](const std::string& why) {
        err << "marionette-host: describe: " << why << '\n';
        return 1;
    };
    if (const std::string problem = worldFileProblem(world); !problem.empty()) return fail(problem);
    std::string target = options.output, why;
    // The module library is loaded only when no output was named, so a run with -o does without
    // it.
    if (target.empty() && !descriptionPathOf(options.library, world, &target, &why)) return fail(why);
    const bool toStdout = target == "-";
    struct stat info {};
    // lstat doesn't follow links, so a link that leads nowhere also counts as a file that is
    // there.
    if (!toStdout && !options.force && lstat(target.c_str(), &info) == 0)
        return fail("'" + target + "' exists: give --force to replace it");

    describe::Figure figure;
    if (!describe::describeWorld(world, &figure, &why)) return fail(why);
    // The report goes where the description doesn't.
    std::ostream& report = toStdout ? err : out;
    // The report still goes out before the failure: its skipped list tells why candidates were
    // turned down.
    if (figure.joints.empty()) {
        if (options.json) report << reportJson(figure, world, "").dump(2) << '\n';
        else describe::writeReport(figure, world, "", report);
        return fail("found no joint to describe in '" + world +
                    "' (joints are instances of a PROTO named Joint, or Transforms DEF'd hanim_NAME); nothing written");
    }
    const std::string text = describe::descriptionText(figure);
    if (toStdout) {
        out << text;
        out.flush();
    } else if (const std::string problem = wholefile::write(target, text); !problem.empty()) {
        return fail("can't write '" + target + "': " + problem);
    }
    // Comes after the write, so a failed write leaves no report that names the target as
    // described.
    if (options.json) report << reportJson(figure, world, target).dump(2) << '\n';
    else describe::writeReport(figure, world, target, report);
    return 0;
}
