// A long run in one process: a million values through the value path (the host's links
// into a Marionette whose window has the example robot bound), then a thousand world
// picks, alternating the robot and its compressed copy. It prints the process's memory
// at checkpoints (resident size and its peak from /proc/self/status, the peak from
// getrusage, the heap in use from mallinfo2) and exits 1 when memory does not stay flat.
//
//   longrun [--values N] [--picks N] [--library PATH] [--world PATH] [--compressed PATH]
#include "host/core/Host.h"

#include "platform/worldviewer/WorldViewer.h"

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Memory {
    long rssKiB = 0;    // VmRSS
    long hwmKiB = 0;    // VmHWM: the peak resident size so far
    long maxRssKiB = 0; // getrusage's ru_maxrss
    long heapBytes = 0; // mallinfo2: bytes handed out by malloc and not freed
};

Memory memory() {
    Memory m;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) m.rssKiB = std::atol(line.c_str() + 6);
        if (line.rfind("VmHWM:", 0) == 0) m.hwmKiB = std::atol(line.c_str() + 6);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    m.maxRssKiB = usage.ru_maxrss;
    m.heapBytes = static_cast<long>(mallinfo2().uordblks);
    return m;
}

void print(const std::string& when, const Memory& m) {
    std::printf("%-28s VmRSS %7ld KiB  VmHWM %7ld KiB  ru_maxrss %7ld KiB  heap %10ld B\n",
                when.c_str(), m.rssKiB, m.hwmKiB, m.maxRssKiB, m.heapBytes);
    std::fflush(stdout);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    long values = 1000000;
    long picks = 1000;
    std::string library = MARIONETTE_LIBDIR "/libmarionette.so";
    std::string world = MARIONETTE_SOURCE_DIR "/examples/robot/robot.wrl";
    std::string compressed = MARIONETTE_SOURCE_DIR "/examples/robot/robot.wrz";
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!next) {
            std::cerr << "longrun: " << option << " needs a value\n";
            return 2;
        }
        if (option == "--values") values = std::atol(next);
        else if (option == "--picks") picks = std::atol(next);
        else if (option == "--library") library = next;
        else if (option == "--world") world = next;
        else if (option == "--compressed") compressed = next;
        else {
            std::cerr << "longrun: unknown option '" << option << "'\n";
            return 2;
        }
        ++i;
    }

    std::ostringstream out, err;
    try {
        HostSession session({library, false}, out, err);
        session.runLine("new m", "");
        session.runLine("open m", "");
        session.runLine("pick m \"" + world + "\"", "");
        JModuleObj& m = session.module("m");
        MarionetteState state{};
        session.inspector()->state(&m, &state);
        const int joints = state.jointCount;
        if (joints <= 0 || m.inputCount <= joints + 1) {
            std::cerr << "longrun: '" << world << "' bound no joints or behaviours\n" << err.str();
            return 2;
        }
        const int behaviours = m.inputCount - joints - 1;

        // The host's links: one value source on each joint input and on "freeze" and the
        // behaviour inputs, made by a first delivery.
        std::vector<JLinkObj*> links(static_cast<std::size_t>(m.inputCount), nullptr);
        for (int n = 0; n < m.inputCount; ++n) session.send("m", n, 32768);
        for (const auto& l : session.network().links())
            if (l->to == &m) links[static_cast<std::size_t>(l->toPort)] = l.get();

        std::printf("world %s: %d joints, %d behaviours\n", world.c_str(), joints, behaviours);
        std::printf("%ld values, then %ld picks\n", values, picks);
        const Memory start = memory();
        print("start", start);

        // Values: round the joints, a behaviour chosen every 1000th, time moved on every
        // 10,000th, so the behaviours' interpolators run between the joint values.
        const auto valuesStart = std::chrono::steady_clock::now();
        Memory afterFirstTenth{};
        int value = 0;
        for (long i = 0; i < values; ++i) {
            int input = static_cast<int>(i % joints);
            if (i % 1000 == 999) input = joints + 1 + static_cast<int>((i / 1000) % behaviours);
            if (i % 100000 == 99999) input = joints;  // freeze
            JLinkObj* link = links[static_cast<std::size_t>(input)];
            static_cast<JValueSource*>(link->from)->value = value;
            value = (value + 997) & 0xFFFF;
            session.network().deliver(*link);
            if (i % 10000 == 9999) worldviewer::setTime(worldviewer::time() + 0.04);
            if ((i + 1) % (values / 10 > 0 ? values / 10 : 1) == 0) {
                const Memory now = memory();
                if (afterFirstTenth.rssKiB == 0) afterFirstTenth = now;
                print("after " + std::to_string(i + 1) + " values", now);
            }
        }
        const double valueSeconds = secondsSince(valuesStart);
        const Memory afterValues = memory();

        // Picks: the robot and its compressed copy in turn, a few values after each.
        const auto picksStart = std::chrono::steady_clock::now();
        Memory afterFirstTenthPicks{};
        for (long p = 0; p < picks; ++p) {
            session.pick("m", p % 2 == 0 ? compressed : world);
            for (int n = 0; n < joints; ++n) session.send("m", n, (n * 4099 + static_cast<int>(p)) & 0xFFFF);
            session.send("m", joints + 1 + static_cast<int>(p % behaviours), 0);
            worldviewer::setTime(worldviewer::time() + 0.04);
            if ((p + 1) % (picks / 10 > 0 ? picks / 10 : 1) == 0) {
                const Memory now = memory();
                if (afterFirstTenthPicks.rssKiB == 0) afterFirstTenthPicks = now;
                print("after " + std::to_string(p + 1) + " picks", now);
            }
        }
        const double pickSeconds = secondsSince(picksStart);
        const Memory end = memory();
        print("end", end);

        if (!err.str().empty()) std::printf("the session said: %s\n", err.str().c_str());
        std::printf("values: %.3f s, %.0f ns a value\n", valueSeconds,
                    values > 0 ? valueSeconds * 1e9 / static_cast<double>(values) : 0.0);
        std::printf("picks: %.3f s, %.2f ms a pick\n", pickSeconds,
                    picks > 0 ? pickSeconds * 1e3 / static_cast<double>(picks) : 0.0);

        // Flat: from the first tenth of each phase to its end, the heap in use grows by
        // less than 64 KiB and the resident size by less than 1 MiB.
        bool flat = true;
        auto judge = [&](const char* phase, const Memory& from, const Memory& to) {
            const long heap = to.heapBytes - from.heapBytes;
            const long rss = to.rssKiB - from.rssKiB;
            const bool ok = heap < 64 * 1024 && rss < 1024;
            std::printf("%s: heap %+ld B, VmRSS %+ld KiB from the first tenth to the end: %s\n",
                        phase, heap, rss, ok ? "flat" : "GROWING");
            flat = flat && ok;
        };
        if (values >= 10) judge("values", afterFirstTenth, afterValues);
        if (picks >= 10) judge("picks", afterFirstTenthPicks, end);
        std::printf("peak resident size: %ld KiB at the start, %ld KiB at the end\n", start.hwmKiB,
                    end.hwmKiB);
        return flat ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "longrun: " << e.what() << '\n' << err.str();
        return 2;
    }
}
