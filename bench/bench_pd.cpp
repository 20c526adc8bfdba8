// The [marionette] external in Pure Data beside marionette-host's links (not a Google
// Benchmark: the Pd side runs in Pd's own process, headless, with -batch).
//
//   host links     a value on "robot left elbow" through HostSession::send: the host's
//                  value source, its link and the module, to the scene's event-in
//   Pd method      `6 VALUE` sent to [marionette] from a counting loop in a patch, less
//                  the same loop sending to nothing; timed by Pd's [realtime]
//   longest hold   each method alone, timed by [realtime] around it, many times: the
//                  longest time it held Pd's thread, beside Pd's block period (64 samples
//                  at 44.1 kHz, 1.45 ms). The patch plays in real time: "snapshot" asks
//                  for 25 pictures a second, "snapshots" for 20 at the same moment (each
//                  then waits for the one before to be drawn); "world" is the ask alone
//   longest stall  while worlds are picked (20 times `world robot.wrl`, 100 ms apart): the
//                  longest time between two ticks of a [metro 1], timed by [realtime];
//                  what is over 1 ms is the longest time anything held Pd's thread, the
//                  end of each pick (the description, the bindings, `ready`) among it
//
//   build/bin/bench_pd [VALUES]
#include "host/core/Host.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A patch, written object by object.
class Patch {
public:
    int add(const std::string& line) {
        lines_.push_back("#X " + line + ";");
        return count_++;
    }
    void connect(int from, int outlet, int to, int inlet) {
        links_.push_back("#X connect " + std::to_string(from) + " " + std::to_string(outlet) + " " +
                         std::to_string(to) + " " + std::to_string(inlet) + ";");
    }
    std::string text() const {
        std::string out = "#N canvas 0 0 800 600 12;\n";
        for (const auto& line : lines_) out += line + "\n";
        for (const auto& link : links_) out += link + "\n";
        return out;
    }

private:
    std::vector<std::string> lines_, links_;
    int count_ = 0;
};

// From logical time `at` ms: `times` rounds of message `method` to `target`, `spacing` ms
// apart (0: all at once, one after the other), each timed alone by [realtime] and printed
// as "NAME: MS".
void timedRounds(Patch& p, int start, int target, double at, int times, double spacing,
                 const std::string& name, const std::string& method) {
    const int clock = p.add("obj 10 10 realtime");
    const int message = p.add("msg 10 10 " + method);
    const int print = p.add("obj 10 10 print " + name);
    p.connect(message, 0, target, 0);
    p.connect(clock, 0, print, 0);
    const auto timed = [&](int steps) {
        p.connect(steps, 2, clock, 0);    // first: the clock starts
        p.connect(steps, 1, message, 0);  // then the method
        p.connect(steps, 0, clock, 1);    // last: the time it took
    };
    if (spacing <= 0) {
        const int delay = p.add("obj 10 10 delay " + std::to_string(at));
        const int count = p.add("msg 10 10 " + std::to_string(times));
        const int until = p.add("obj 10 10 until");
        const int steps = p.add("obj 10 10 t b b b");
        p.connect(start, 0, delay, 0);
        p.connect(delay, 0, count, 0);
        p.connect(count, 0, until, 0);
        p.connect(until, 0, steps, 0);
        timed(steps);
        return;
    }
    for (int i = 0; i < times; ++i) {
        const int delay = p.add("obj 10 10 delay " + std::to_string(at + i * spacing));
        const int steps = p.add("obj 10 10 t b b b");
        p.connect(start, 0, delay, 0);
        p.connect(delay, 0, steps, 0);
        timed(steps);
    }
}

// From logical time `from` to `to` ms: the real time between ticks of a [metro 1], each
// printed as NAME: MS.
void ticks(Patch& p, int start, double from, double to, const std::string& name) {
    const int on = p.add("obj 10 10 delay " + std::to_string(from));
    const int off = p.add("obj 10 10 delay " + std::to_string(to));
    const int one = p.add("msg 10 10 1");
    const int zero = p.add("msg 10 10 0");
    const int metro = p.add("obj 10 10 metro 1");
    const int steps = p.add("obj 10 10 t b b");
    const int clock = p.add("obj 10 10 realtime");
    const int print = p.add("obj 10 10 print " + name);
    p.connect(start, 0, on, 0);
    p.connect(start, 0, off, 0);
    p.connect(on, 0, one, 0);
    p.connect(off, 0, zero, 0);
    p.connect(one, 0, metro, 0);
    p.connect(zero, 0, metro, 0);
    p.connect(metro, 0, steps, 0);
    p.connect(steps, 1, clock, 1);  // first: the time since the tick before
    p.connect(steps, 0, clock, 0);  // then: from this tick on
    p.connect(clock, 0, print, 0);
}

// At logical time `at`: `values` values `6 V` from a loop, to target (or to nothing), in
// one [realtime] span printed as NAME: MS.
void loop(Patch& p, int start, int target, double at, int values, const std::string& name) {
    const int delay = p.add("obj 10 10 delay " + std::to_string(at));
    const int steps = p.add("obj 10 10 t b b b");
    const int clock = p.add("obj 10 10 realtime");
    const int count = p.add("msg 10 10 " + std::to_string(values));
    const int until = p.add("obj 10 10 until");
    const int counter = p.add("obj 10 10 f");
    const int next = p.add("obj 10 10 + 1");
    const int wrap = p.add("obj 10 10 mod 65536");
    const int message = p.add("msg 10 10 6 \\$1");
    const int print = p.add("obj 10 10 print " + name);
    p.connect(start, 0, delay, 0);
    p.connect(delay, 0, steps, 0);
    p.connect(steps, 2, clock, 0);
    p.connect(steps, 1, count, 0);
    p.connect(count, 0, until, 0);
    p.connect(until, 0, counter, 0);
    p.connect(counter, 0, next, 0);
    p.connect(next, 0, wrap, 0);
    p.connect(wrap, 0, counter, 1);
    p.connect(counter, 0, message, 0);
    if (target >= 0) p.connect(message, 0, target, 0);
    p.connect(steps, 0, clock, 1);
    p.connect(clock, 0, print, 0);
}

std::map<std::string, std::vector<double>> readPrints(const std::string& output) {
    std::map<std::string, std::vector<double>> found;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos || line.rfind("bench-", 0) != 0) continue;
        found[line.substr(6, colon - 6)].push_back(std::stod(line.substr(colon + 2)));
    }
    return found;
}

double hostLinks(int values) {
    std::ostringstream out, err;
    HostSession session({MARIONETTE_LIBDIR "/libmarionette.so", false}, out, err);
    session.runLine("new m", "");
    session.runLine("open m", "");
    session.runLine("pick m " MARIONETTE_SOURCE_DIR "/examples/robot/robot.wrl", "");
    const int input = session.inputIndex(session.module("m"), "robot left elbow");
    session.send("m", input, 0);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < values; ++i) session.send("m", input, (i + 1) & 0xFFFF);
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / values;
}

}  // namespace

int main(int argc, char** argv) {
    const int values = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 200000;
    const double hostNs = hostLinks(values);

    char folder[] = "/tmp/bench-pd-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const fs::path dir = folder;
    for (const char* file : {"robot.wrl", "robot.xml"})
        fs::copy_file(fs::path(MARIONETTE_SOURCE_DIR) / "examples/robot" / file, dir / file);

    Patch p;
    // The timeline starts when the object's world is read: its first `ready`.
    const int object = p.add("obj 10 10 marionette robot.wrl");
    const int ready = p.add("obj 10 10 route ready");
    const int first = p.add("obj 10 10 spigot 1");
    const int start = p.add("obj 10 10 t b b");
    const int shut = p.add("msg 10 10 0");
    p.connect(object, 0, ready, 0);
    p.connect(ready, 0, first, 0);
    p.connect(first, 0, start, 0);
    p.connect(start, 1, shut, 0);
    p.connect(shut, 0, first, 1);
    loop(p, start, -1, 10, values, "bench-empty");
    loop(p, start, object, 20, values, "bench-values");
    timedRounds(p, start, object, 30, 1000, 0, "bench-value", "6 30000");
    timedRounds(p, start, object, 40, 200, 0, "bench-joint", "joint robot_left_elbow 40000");
    timedRounds(p, start, object, 50, 200, 0, "bench-behaviour", "behaviour 2");
    timedRounds(p, start, object, 60, 200, 0, "bench-freeze", "freeze");
    timedRounds(p, start, object, 70, 200, 0, "bench-ports", "ports");
    // Pictures as a take asks for them, 25 a second; then pictures asked for at once, each
    // waiting for the one before.
    timedRounds(p, start, object, 100, 50, 40, "bench-snapshot", "snapshot pose.png 640 480");
    timedRounds(p, start, object, 2200, 20, 0, "bench-snapshots", "snapshot pose.png 640 480");
    timedRounds(p, start, object, 2300, 20, 100, "bench-world", "world robot.wrl");
    ticks(p, start, 2310, 4400, "bench-stall");
    const int quitDelay = p.add("obj 10 10 delay 4500");
    const int quit = p.add("msg 10 10 \\; pd quit");
    p.connect(start, 0, quitDelay, 0);
    p.connect(quitDelay, 0, quit, 0);
    std::ofstream(dir / "bench.pd") << p.text();

    // In real time (no -batch), as a patch plays: a picture is drawn while Pd's clock goes on.
    const std::string command = "cd / && pd -nogui -nosound -nomidi -sleepgrain 0.1 -path '" MARIONETTE_LIBDIR
                                "' -open '" + (dir / "bench.pd").string() + "' 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        pclose(pipe);
    }
    fs::remove_all(dir);
    const auto found = readPrints(output);
    const auto one = [&](const char* name) {
        const auto it = found.find(name);
        return it == found.end() || it->second.empty() ? -1.0 : it->second.front();
    };
    if (one("values") < 0 || one("empty") < 0) {
        std::cerr << "bench_pd: Pd printed no times:\n" << output;
        return 1;
    }
    const double pdNs = (one("values") - one("empty")) * 1e6 / values;
    std::printf("%-44s %10.0f ns\n", "a value through marionette-host's links", hostNs);
    std::printf("%-44s %10.0f ns\n", "`6 VALUE` from Pd's message to the scene", pdNs);
    std::printf("%-44s %10.0f ns\n", "  (Pd's own loop, per value, taken off)", one("empty") * 1e6 / values);
    std::printf("\nlongest time a method held Pd's thread (Pd's block: 1.45 ms)\n");
    for (const char* name : {"value", "joint", "behaviour", "freeze", "ports", "snapshot", "snapshots", "world", "stall"}) {
        const auto it = found.find(name);
        if (it == found.end()) continue;
        std::vector<double> times = it->second;
        if (std::string(name) == "stall") times.erase(times.begin());  // since the patch loaded
        if (std::getenv("BENCH_PD_ALL")) {
            for (double t : times) std::printf(" %.3f", t);
            std::printf("\n");
        }
        std::sort(times.begin(), times.end());
        std::printf("%-12s %5zu times   median %8.3f ms   longest %8.3f ms\n", name, times.size(),
                    times[times.size() / 2], times.back());
    }
    return 0;
}
