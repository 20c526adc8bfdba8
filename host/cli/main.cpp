// marionette-host: the host program. It loads the module library, makes modules by
// cloning the registered types, and lets a person (or a script) use them.
#include "host/cli/DesktopLibrary.h"
#include "host/cli/OnDemand.h"
#include "host/core/Say.h"
#include "host/desktop/Gui.h"
#include "host/core/Host.h"
#include "host/core/Limits.h"
#include "host/describe/Command.h"
#include "host/live/Live.h"
#include "host/livemodule/LiveModule.h"
#include "host/frames/Offline.h"
#include "host/takes/Trim.h"

#include "platform/host/JHost.h"
#include "platform/files/WholeFile.h"
#include "platform/worldviewer/WorldViewer.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

// Exit codes: 0 success, exitFailed, exitUsage (host/core/Say.h). Every message starts
// with the program's name.
namespace {

// The desktop library, loaded for a command that shows windows; nullptr, with why said
// after `what` on standard error, when there is none.
const DesktopEntries* loadDesktop(const std::string& what) {
    std::string error;
    // entriesBeside fills `error` on each path that returns nullptr (no library, no such function,
    // no table or another version), so the message below has a reason to give.
    const DesktopEntries* entries =
        entriesBeside<DesktopEntries>(MARIONETTE_DESKTOP_FILE, MARIONETTE_DESKTOP_ENTRY, "desktop back end", &error);
    if (!entries) say(std::cerr, what) << error << '\n';
    return entries;
}

// The live module, loaded for `live`; nullptr, with why said, when it can't be.
const LiveModuleEntries* loadLive() {
    std::string error;
    const LiveModuleEntries* entries =
        entriesBeside<LiveModuleEntries>(MARIONETTE_LIVE_FILE, MARIONETTE_LIVE_ENTRY, "live module", &error);
    if (!entries) say(std::cerr, "live") << error << '\n';
    return entries;
}

// The --hands rule for every viewer of the run; false (said) when the word is none.
bool useHands(const std::string& word) {
    // Both calls in main stand outside its last try block, so a SessionError has to be turned into
    // false here; the caller then ends with exitUsage.
    try {
        worldviewer::setHands(parseHands(word));
        return true;
    } catch (const SessionError& e) {
        std::cerr << "marionette-host: --hands: " << e.what() << '\n';
        return false;
    }
}
}  // namespace

// Works in stages whose order matters. The options are declared first, bound to locals that hold
// the defaults; argv is then scanned for a command word, so that a missing or unknown one gets its
// own message; the parser fills the locals; the world limits are set; and one branch per command
// runs it. Commands that need a library of their own or an offline run return early, and types,
// face, ports and a plain run share the session at the end.
int main(int argc, char** argv) {
    CLI::App app{"marionette-host: loads the Marionette module library and runs it", "marionette-host"};
    // Exactly one command a run, so the parsed() tests further down exclude each other, and
    // commands can share a variable such as `trace` or `hands`.
    app.require_subcommand(1);
    app.set_version_flag("--version", "marionette-host " MARIONETTE_VERSION);
    // An option of the program, not of a command: it stands before the command's word. It stays
    // empty when not given, and is passed on that way.
    std::string library;
    app.add_option("--library", library, "the module library (default: the one installed beside)");

    auto* types = app.add_subcommand("types", "list the module types that the library registers");

    std::string faceOut, faceWorld;
    auto* face = app.add_subcommand("face", "draw a module's face as an SVG file");
    face->add_option("-o,--output", faceOut, "the SVG file to write")->required();
    face->add_option("--world", faceWorld, "a world whose description gives the joints");

    std::string portsWorld;
    bool portsJson = false;
    auto* ports = app.add_subcommand("ports", "print the inputs that a world's description gives");
    ports->add_option("WORLD", portsWorld, "the world file")->required();
    ports->add_flag("--json", portsJson, "print one JSON object");

    DescribeOptions describeOptions;
    auto* describeCommand = app.add_subcommand("describe", "write the humanoid description of a world's figure from its joints");
    describeCommand->add_option("WORLD", describeOptions.world, "the world file")->required();
    describeCommand->add_option("-o,--output", describeOptions.output,
                                "where to write it (default: where the module looks for it; -: standard output)");
    describeCommand->add_flag("--force", describeOptions.force, "replace a description that is there");
    describeCommand->add_flag("--json", describeOptions.json, "report what was found as one JSON object");

    std::string script;
    // Bound to --trace of both `run` and `desktop`; `live` keeps its own in LiveOptions.
    bool trace = false;
    auto* run = app.add_subcommand("run", "play a session script");
    run->add_option("SCRIPT", script, "the session script")->required();
    run->add_flag("--trace", trace, "print every call that reaches a viewer control");
    bool gui = false, exitAfter = false;
    run->add_flag("--gui", gui, "show the windows on the desktop and keep them open until the main window is closed");
    run->add_flag("--exit", exitAfter, "with --gui: end once the script is played");
    // One set of write permissions for the three ways a script can be played: it is copied to the
    // offline options, the desktop options or the session, whichever runs. A new way to play a
    // script has to pass it on too.
    HostSession::ScriptWrites scriptWrites;
    run->add_option("--out", scriptWrites.outFolders,
                    "a folder the script may write in besides its own (saves, snapshots); may be given again")
        ->check(CLI::ExistingDirectory);
    run->add_flag("--allow-writes-anywhere", scriptWrites.anywhere,
                  "let the script write wherever its lines say (only for a script you trust: a take you are sent could replace any of your files)");
    OfflineOptions offline;
    run->add_option("--frames", offline.frames.framesDir, "render offline: each viewer's frames into this folder");
    run->add_option("--video", offline.frames.video, "render offline: each viewer's frames into this H.264 MP4 file");
    run->add_option("--bvh", offline.bvh, "render offline: each figure's motion into this BVH file (docs/motion.md)");
    // The pointers of this option and the next few are kept because their count() tells later
    // whether the user typed them, which a value equal to the default couldn't.
    auto* runFps = run->add_option("--fps", offline.frames.fps, "offline frames a second of scene time (default 25)");
    // Either empty or two numbers, as expected(2) refuses another count. So size() == 2 later
    // means that --size was given, and without it the default width and height stay untouched.
    std::vector<int> runSize;
    auto* runSizeOption = run->add_option("--size", runSize, "offline frame size: WIDTH HEIGHT (default 640 480)")->expected(2);
    auto* runSequence = run->add_flag("--sequence", offline.frames.sequence, "offline: numbered frames NAME-000000.png, ... (frame k at k/fps s)");
    auto* runQuiet = run->add_flag("--quiet", offline.quiet, "offline: no progress on standard error");
    // The limit counts frames, not time: 500000 frames at 25 a second are 20000 s of scene, about
    // 5.5 hours, but at 50 a second only 10000 s.
    auto* runMaxFrames = run->add_option("--max-frames", offline.frames.maxFrames,
                                         "offline: refuse to render more frames a viewer than this (default 500000, about 5.5 hours at 25 fps)")
                             ->check(CLI::PositiveNumber);
    run->add_flag("--realtime", offline.realtime,
                  "play at the clock's pace: the script's time kept to the wall clock (with or without frames; with --gui on the desktop's transport; docs/takes.md)");

    LiveOptions live;
    TrimOptions trimOptions;
    auto* trim = app.add_subcommand("trim", "write the part of a take between two scene times as a take of its own");
    trim->add_option("TAKE", trimOptions.take, "the take (a session script `live --record` wrote)")->required();
    trim->add_option("--start", trimOptions.start, "seconds into the take where the new one starts (default 0)");
    trim->add_option("--end", trimOptions.end, "seconds into the take where the new one ends (default: its end)");
    trim->add_option("-o,--out", trimOptions.out, "the new take (default: TAKE's name with -trimmed, beside it)");

    auto* liveCommand = app.add_subcommand("live", "drive a saved network from other programs over OSC");
    liveCommand->add_option("NETWORK", live.network, "a saved network, or a world (one module named after it)")->required();
    // An empty address would listen on every interface, an empty port on any port.
    const CLI::Validator nonEmpty(
        [](std::string& value) { return value.empty() ? std::string("an empty value names nothing") : std::string(); },
        "", "non-empty");
    // Kept as text. The validator answers an empty string for a good value and a message for a bad
    // one, and it looks at emptiness alone.
    liveCommand->add_option("--osc-port", live.oscPort, "the UDP port to listen on")->required()->check(nonEmpty);
    liveCommand->add_option("--osc-host", live.oscHost, "the address to listen on (default 127.0.0.1)")
        ->check(nonEmpty);
    auto* openFlag = liveCommand->add_flag("--open", live.open, "open every module and pick its saved world");
    auto* windowsFlag = liveCommand->add_flag("--windows", live.windows,
        "with --open: show each viewer live in a window of its world process's own on the display (DISPLAY)")
        ->needs(openFlag);
    liveCommand->add_option("--frames", live.framesDir, "write each viewer's frames into this folder");
    liveCommand->add_option("--video", live.video, "write each viewer's frames into this H.264 MP4 file as the run goes");
    auto* recordOption = liveCommand->add_option("--record", live.record, "record the run as a session script that replays it (a take)");
    // Needs --record because the motion is made from the recorded take: writeRecordedMotion does
    // it once the run has returned.
    liveCommand->add_option("--record-bvh", live.recordBvh,
                            "once the run ends, write the take's motion into this BVH file, as `run TAKE --bvh` does (at --fps)")
        ->needs(recordOption);
    liveCommand->add_option("--takes", live.takesDir,
                            "the folder the web panel's Record button puts its takes in (default: beside the network)")
        ->check(CLI::ExistingDirectory);
    liveCommand->add_flag("--sequence", live.sequence, "keep numbered frames instead of replacing one");
    liveCommand->add_option("--fps", live.fps, "frames a second (default 25)");
    std::vector<int> size;
    liveCommand->add_option("--size", size, "frame size: WIDTH HEIGHT")->expected(2);
    liveCommand->add_flag("--trace", live.trace, "print every call that reaches a viewer control");
    liveCommand->add_option("--duration", live.duration, "stop after this many seconds (0: on a signal)");
    // The option is kept to ask later whether a port was typed, since 0 is a real choice here (any
    // free port).
    auto* httpOption = liveCommand->add_option("--http", live.httpPort, "serve the web panel on this TCP port (0: any free port)");
    liveCommand->add_option("--http-host", live.httpHost, "the panel's address (default 127.0.0.1; elsewhere a token is needed)")
        ->needs(httpOption)->check(nonEmpty);
    liveCommand->add_option("--http-token", live.httpToken, "the token every request must carry (default: none on loopback, a new one elsewhere)")
        ->needs(httpOption);
    auto* certOption = liveCommand->add_option("--http-cert", live.httpCert, "serve the panel over HTTPS with this certificate (PEM)")
        ->needs(httpOption);
    auto* keyOption = liveCommand->add_option("--http-key", live.httpKey, "the certificate's private key (PEM)")
        ->needs(httpOption);
    // Each needs the other, so a certificate without its key is refused, and a key without its
    // certificate. The pair is tied here because both options must exist first.
    certOption->needs(keyOption);
    keyOption->needs(certOption);
    liveCommand->add_option("--map", live.mapFile, "a mapping file: controller addresses and MIDI controls to inputs (docs/osc.md)");
    liveCommand->add_option("--bvh", live.bvh, "play a BVH clip onto every figure with a world picked, at its frame time (docs/motion.md)");
    liveCommand->add_option("--play", live.play, "play this take (a session script) into the run at the clock's pace, from its start (docs/takes.md)");
    liveCommand->add_flag("--loop", live.loop, "with --bvh or --play: play the clip or the take again and again");
    // The value may be left out: `--vmc` alone takes the default_str, 39539, while `--vmc 9000`
    // takes 9000. The range check turns away numbers that are no UDP port while the line is still
    // being parsed.
    liveCommand->add_option("--vmc", live.vmcPort, "take VMC bone bundles on this UDP port (default 39539) onto every figure with a world picked")
        ->expected(0, 1)->default_str("39539")->check(CLI::Range(0, 65535));
    liveCommand->add_option("--motion-map", live.motionMap, "with --bvh or --vmc: the pairs SOURCE = JOINT to match by instead of the name table");
    liveCommand->add_option("--osc-send", live.oscSend, "send every value a figure takes to this HOST:PORT as OSC (may be given again)")
        ->check(nonEmpty);
    auto* midiOption = liveCommand->add_option("--midi", live.midiPort,
        "take MIDI from the input whose name holds PORT (and feed its output back); without PORT, from ports of its own")
        ->expected(0, 1);
    liveCommand->add_option("--midi-api", live.midiApi, "alsa or jack (default: the first that works)")->needs(midiOption);
    auto* oscqueryOption = liveCommand->add_option("--oscquery", live.oscqueryPort,
        "answer OSCQuery (HTTP and WebSocket) on this TCP port (0: any free port)")->check(CLI::Range(0, 65535));
    liveCommand->add_option("--oscquery-host", live.oscqueryHost,
        "the OSCQuery server's address (default 127.0.0.1; elsewhere a token is needed)")
        ->needs(oscqueryOption)->check(nonEmpty);
    // Separate from `gui`, which belongs to `run`. It excludes --windows, so a live run shows its
    // viewers either in the desktop's windows or in those of the world processes, not both.
    bool liveGui = false;
    liveCommand->add_flag("--gui", liveGui, "show the windows on the desktop; closing the main window ends the run")
        ->excludes(windowsFlag);

    std::string desktopFile;
    auto* desktopCommand = app.add_subcommand("desktop", "the desktop program: figures, their panels and their viewers, with the mouse");
    desktopCommand->add_option("FILE", desktopFile, "a saved network, or a world (.wrl, .wrz, .gz) to make a figure of");
    desktopCommand->add_flag("--trace", trace, "print every call that reaches a viewer control");

    // Who wins a joint that a hand and a running behaviour both move (worldviewer::setHands).
    std::string hands = "hold";
    // Both commands write to the same string, of which only the command given can change the
    // value. Without the option it stays "hold", which still goes through useHands like a typed
    // word. `run` has no --hands, so `run --gui` doesn't call useHands.
    for (CLI::App* command : {liveCommand, desktopCommand})
        command->add_option("--hands", hands,
                            "a joint moved by hand holds against a behaviour: hold (until Rest or a release; the default), "
                            "SECONDS (until that long after its last value), or off (whichever came last)");

    // What the process that reads and draws each world may take (platform/worldprocess).
    worldviewer::Limits worldLimits;
    // Typed in MiB, with fractions allowed, and turned into bytes after parsing. A memory of 0
    // can't be typed, as the range starts at 16, so 0 means that the option wasn't given.
    double worldMemoryMiB = 0, worldFileMiB = 512;
    // The same variables are bound for each of these commands. The others don't offer the options,
    // and the limits are then set from the defaults held here.
    for (CLI::App* command : {run, liveCommand, desktopCommand, describeCommand}) {
        command->add_option("--world-seconds", worldLimits.readSeconds,
                            "time a world may take to be read, and each picture (default 20)")
            ->check(CLI::Range(0.1, 3600.0));
        command->add_option("--world-memory", worldMemoryMiB,
                            "MiB a world may take (default: a quarter of the memory, at most 4096)")
            ->check(CLI::Range(16.0, 1048576.0));
        command->add_option("--world-file-size", worldFileMiB,
                            "MiB a world file, or what its gzip data inflates to, may hold (default 512)")
            ->check(CLI::Range(0.001, 65536.0));
        command->add_option("--world-processes", worldLimits.processes,
                            "world processes at once; a pick beyond is refused (default: one a 64 MiB "
                            "of memory, 16 to 1024)")
            ->check(CLI::Range(1, 100000));
        command->add_option("--world-busy-seconds", worldLimits.busySeconds,
                            "CPU-seconds in 4 s a world process may use beyond its drawing and one "
                            "thread, before it is ended (default 2; 0: no limit)")
            ->check(CLI::Range(0.0, 3600.0));
    }

    // No command, or an unknown one, gets a plain word, not the parser's "a subcommand is
    // required".
    bool commandGiven = false;
    // Looks for the first word that is no option. In `--library lib.so types` it steps over lib.so
    // and finds `types`, a known command, where it stops: the words after it are the command's
    // own.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Its value is a word of its own and would otherwise be taken for an unknown command. The
        // form `--library=FILE` is one word that starts with a dash, so the test below skips it.
        // Another program option that takes a value would need the same step.
        if (word == "--library") {
            ++i;
            continue;
        }
        if (word.rfind("-", 0) == 0) continue;
        bool known = false;
        // The empty filter asks for all the commands defined; get_subcommands() without one gives
        // those already parsed, and nothing is parsed yet.
        for (const CLI::App* sub : app.get_subcommands({})) known = known || sub->check_name(word);
        if (!known) {
            say(std::cerr) << "unknown command '" << word << "'\n" << app.help();
            return exitUsage;
        }
        commandGiven = true;
        break;
    }
    // A line such as `marionette-host --version` has no command either, but it must reach the
    // parser, which answers it. The whole line is searched, not just the words before a command.
    const auto wantsHelpOrVersion = [&] {
        for (int i = 1; i < argc; ++i)
            if (std::string word = argv[i]; word == "-h" || word == "--help" || word == "--version")
                return true;
        return false;
    };
    if (!commandGiven && !wantsHelpOrVersion()) {
        say(std::cerr) << "no command given\n" << app.help();
        return exitUsage;
    }

    // CLI::Success derives from CLI::ParseError, so it has to be caught first; the other way
    // round, --help would be reported as a usage error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help or --version, on standard output
    } catch (const CLI::ParseError& e) {
        // The parser's own exit code is not used: whatever is wrong with the line, the program
        // ends with exitUsage.
        say(std::cerr) << e.what() << "\n"
                  << "Run 'marionette-host --help' (or 'marionette-host COMMAND --help') for more.\n";
        return exitUsage;
    }

    // --world-seconds is one option for two limits: the time to read a world and the time for each
    // picture.
    worldLimits.workSeconds = worldLimits.readSeconds;
    // One MiB is 1 << 20 = 1048576 bytes, so the default file size of 512 becomes 536870912. A
    // fraction of a byte is dropped: 0.001 MiB gives 1048. The largest values the ranges allow,
    // 2^20 MiB or 2^40 bytes, fit well in 64 bits.
    worldLimits.memoryBytes = static_cast<std::uint64_t>(worldMemoryMiB * (1 << 20));
    worldLimits.fileBytes = static_cast<std::uint64_t>(worldFileMiB * (1 << 20));
    // Set before the branches, since they start the work that reads worlds and several return
    // straight from main.
    worldviewer::setLimits(worldLimits);

    if (describeCommand->parsed()) {
        describeOptions.library = library;
        return runDescribe(describeOptions, std::cout, std::cerr);
    }

    if (trim->parsed()) return runTrim(trimOptions, std::cout, std::cerr);

    if (liveCommand->parsed()) {
        live.library = library;
        // Asked of the option, not of the port's text: `--midi` without PORT is valid and opens
        // ports of the program's own, so an empty name can't stand for "no MIDI".
        live.midi = midiOption->count() > 0;
        // Done before the live module is loaded, so a bad word ends with exitUsage whether or not
        // that library is there.
        if (!useHands(hands)) return exitUsage;
        if (size.size() == 2) {
            live.width = size[0];
            live.height = size[1];
        }
        // The check of the options is one of the module's entries, so the library has to be loaded
        // before they can be judged. If it can't be, the run ends with exitFailed, even when an
        // option is wrong too.
        const LiveModuleEntries* doors = loadLive();
        if (!doors) return exitFailed;
        // -1 is the options' "no panel": a port given is checked here.
        std::string wrong = doors->check(live);
        // Only the first complaint is said, so the port is looked at when the module found nothing
        // wrong. The count() test keeps an untouched -1 from being judged as a port.
        if (wrong.empty() && httpOption->count()) wrong = limits::port("--http", live.httpPort);
        if (!wrong.empty()) {
            say(std::cerr, "live") << wrong << '\n';
            return exitUsage;
        }
        if (liveGui) {
            const DesktopEntries* entries = loadDesktop("--gui (without it the run is headless)");
            if (!entries) return exitFailed;
            // The run is an argument of the call, so it has ended before writeRecordedMotion
            // starts and the take it reads from is finished. That function gets the run's exit
            // code and answers the program's.
            return doors->writeRecordedMotion(live, entries->runLiveOnDesktop(live, argv[0], std::cout, std::cerr),
                                              std::cout, std::cerr);
        }
        return doors->writeRecordedMotion(live, doors->run(live, std::cout, std::cerr), std::cout, std::cerr);
    }

    if (run->parsed()) {
        // Naming any output makes the run an offline render. --realtime isn't counted, as it may
        // go with or without frames.
        const bool rendering =
            !offline.frames.framesDir.empty() || !offline.frames.video.empty() || !offline.bvh.empty();
        // These settings shape a render and would do nothing without one, so they are refused:
        // `run s --fps 30` is a usage error. --quiet is let through with --realtime too, so `run s
        // --realtime --quiet` passes.
        for (const CLI::Option* option : {runFps, runSizeOption, runSequence, runQuiet, runMaxFrames})
            if (option->count() && !rendering && !(option == runQuiet && offline.realtime)) {
                say(std::cerr, "run") << option->get_name()
                          << " goes with --frames, --video or --bvh\n";
                return exitUsage;
            }
        if (rendering && gui) {
            say(std::cerr, "run") << "--frames, --video and --bvh render offline, without --gui\n";
            return exitUsage;
        }
        // A paced run without windows also goes through the offline player, with no outputs named.
        // With --gui, --realtime falls through to the desktop below, and a plain `run` falls
        // through to the session at the end.
        if (rendering || (offline.realtime && !gui)) {
            offline.library = library;
            offline.script = script;
            offline.trace = trace;
            offline.writes = scriptWrites;
            if (runSize.size() == 2) {
                offline.frames.width = runSize[0];
                offline.frames.height = runSize[1];
            }
            return runOffline(offline, std::cout, std::cerr);
        }
    }

    // `desktop` and `run --gui` share this path. `program` tells them apart: it picks the words of
    // the error, whether --hands is applied, and desktopProgram in the options.
    if (desktopCommand->parsed() || (run->parsed() && gui)) {
        const bool program = desktopCommand->parsed();
        const DesktopEntries* entries =
            loadDesktop(program ? "desktop" : "--gui (without it the session runs headless)");
        if (!entries) return exitFailed;
        if (program && !useHands(hands)) return exitUsage;
        DesktopRunOptions options;
        options.library = library;
        options.script = script;  // each is empty unless its command was given
        options.file = desktopFile;
        options.trace = trace;
        options.exitAfter = exitAfter;
        options.realtime = offline.realtime;
        options.desktopProgram = program;
        options.writes = scriptWrites;
        return entries->runDesktop(options, argv[0], std::cout, std::cerr);
    }
    // Reached by a `run` that neither renders, nor keeps the clock's pace, nor shows windows. It
    // is refused before a session is made, so no line of the script is played.
    if (exitAfter && !gui) {
        say(std::cerr) << "--exit goes with --gui\n";
        return exitUsage;
    }

    // What is left is types, face, ports and a plain run. They report failure by throwing, and the
    // handler at the end turns any standard exception into one message and exitFailed.
    try {
        HostSession session({library, trace}, std::cout, std::cerr);
        // The names come from the process-wide registry, not from the session object, but the
        // session is made first because it is what gets the library to load.
        if (types->parsed()) {
            for (const std::string& name : JRegistry::instance().names()) std::cout << name << '\n';
            return 0;
        }
        if (run->parsed()) {
            // Has to come before runScript, which plays the lines that may write.
            session.setScriptWrites(scriptWrites);
            session.runScript(script);
            return 0;
        }
        // Only face and ports get this far. The world may be empty for face, where --world is
        // optional; for ports the parser requires it.
        const std::string world = face->parsed() ? faceWorld : portsWorld;
        // A world that isn't there, or isn't a VRML97 world, gives no ports.
        if (ports->parsed())
            if (const std::string problem = worldFileProblem(world); !problem.empty()) throw SessionError(problem);
        // The name "m" ties this module to the readDescription call below; the two have to agree.
        JModuleObj* module = session.network().addModule("Marionette", "m");
        if (!module) throw SessionError("the module library registers no Marionette type");
        // Without a world no description is read, and the face is drawn from the module as it was
        // made.
        if (!world.empty()) session.readDescription("m", world);
        if (ports->parsed()) {
            printPorts(*module, session.inspector(), std::cout, portsJson);
            return 0;
        }
        // The answer is the problem in words, empty when the file was written. It is thrown so
        // that a failed write ends with exitFailed like the other errors here.
        const std::string problem = wholefile::write(faceOut, drawFace(*module), wholefile::named);
        if (!problem.empty()) throw SessionError("can't write '" + faceOut + "': " + problem);
        return 0;
    } catch (const std::exception& e) {  // SessionError among them
        say(std::cerr) << e.what() << '\n';
        return exitFailed;
    }
}
