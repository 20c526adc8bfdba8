// live_load: the live command under load, measured. Not a test (speed is no test here):
// it starts `marionette-host live` on the robot network, sends N messages to one joint
// as fast as liblo's lo_send can on loopback, checks that every message that arrived
// was delivered, in order, and prints what it measured: send and delivery rates, the
// time from a packet to the call that reaches the scene, and the program's memory.
//
//   live_load [--messages N] [--rounds N] [--latency N] [--frames] [--fps N]
//   live_load --figures N [--rate R] [--seconds S] [--fps N] [--one-file]
//   live_load --bare [--messages N]
//
// With --figures: N robots (modules m1..mN), frames on at 640 x 480, a sender paced at R
// messages a second (default 50,000) to all of them in turn for S seconds (default 5);
// prints frames written a second per figure (and, counted on disk, while it sends), frames
// dropped, frame slots missed, the messages lost, the CPU of the host and of its world
// processes while it sends, and their PSS in the middle of it. --one-file: one frame file
// a figure, written over (no sequence on disk).
// With --bare: the same flood as the first step below, received by liblo's own server on
// a thread of its own with the same 8 MiB receive buffer: what a bare liblo receiver loses.
#include "live/LiveChild.h"

#include <lo/lo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Waits until a count stops growing for half a second: the count then, and when it last
// grew. pause: a millisecond between looks (none: the end is seen at once).
struct Settled {
    long count;
    Clock::time_point lastNew;
};
Settled settle(const std::function<long()>& count, bool pause = true) {
    Settled settled{count(), Clock::now()};
    while (since(settled.lastNew) < 0.5) {
        if (const long now = count(); now != settled.count) {
            settled.count = now;
            settled.lastNew = Clock::now();
        }
        if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return settled;
}

// "VmRSS" or "VmHWM" of a process, in KiB.
long memoryOf(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key) + 1);
    return -1;
}

// The processes whose parent is pid (the world processes and the ready process of a host),
// by each process's own parent: a world process forked by the ready process is the
// host's by reaping, under no thread of its in /proc/PID/task/*/children.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const pid_t candidate = std::atoi(entry.path().filename().c_str());
        if (candidate <= 0) continue;
        const std::string text = live::readFile(entry.path().string() + "/stat");
        const std::size_t close = text.rfind(')');
        char state = 0;
        int parent = 0;
        if (close != std::string::npos && std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == pid)
            found.push_back(candidate);
    }
    return found;
}

// "Pss" of a process, in KiB: its share of every page it maps.
long pssOf(pid_t pid) {
    for (const std::string& line : live::linesOf(live::readFile("/proc/" + std::to_string(pid) + "/smaps_rollup")))
        if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
    return 0;
}

// What the host and its world processes use: CPU seconds so far and PSS now.
struct Use {
    double hostCpu = 0, worldsCpu = 0;
    long hostPss = 0, worldsPss = 0;
    int worlds = 0;
};
Use useOf(pid_t host) {
    Use use;
    use.hostCpu = live::cpuSeconds(host);
    use.hostPss = pssOf(host);
    for (pid_t child : childrenOf(host)) {
        use.worldsCpu += live::cpuSeconds(child);
        use.worldsPss += pssOf(child);
        ++use.worlds;
    }
    return use;
}

// The frames of each module on disk (one file a module, numbered by --sequence).
long framesOnDisk(const std::string& folder) {
    long count = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(folder, ignored); it != std::filesystem::directory_iterator();
         it.increment(ignored))
        ++count;
    return count;
}

// N robots m1..mN, saved by a real session.
std::string makeFigures(const std::string& folder, int figures) {
    std::string script;
    for (int i = 1; i <= figures; ++i) {
        const std::string m = "m" + std::to_string(i);
        script += "new " + m + "\nopen " + m + "\npick " + m + " " + live::robotWorld() + "\n";
    }
    live::writeFile(folder + "/figures.session", script + "save figures.txt\n");
    const live::Ran r = live::runHost("run " + folder + "/figures.session", folder);
    if (r.status != 0) throw std::runtime_error("making the figures failed: " + r.err);
    return folder + "/figures.txt";
}

int figuresRun(int figures, double rate, double seconds, double fps, bool sequence) {
    const std::string folder = std::filesystem::temp_directory_path().string() + "/live-figures-" +
                               std::to_string(getpid());
    std::filesystem::create_directories(folder);
    const std::string network = makeFigures(folder, figures);
    std::vector<std::string> arguments{"live", network, "--osc-port", "0", "--open", "--frames", folder + "/frames",
                                       "--fps", std::to_string(fps)};
    if (sequence) arguments.push_back("--sequence");
    live::Child child(arguments, folder);
    const int port = child.waitUntilListening(600);
    if (port <= 0) {
        std::cerr << "live_load: the program did not start:\n" << child.err();
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // its first frames
    lo_address to = lo_address_new("127.0.0.1", std::to_string(port).c_str());
    std::vector<std::string> addresses;
    for (int i = 1; i <= figures; ++i) addresses.push_back("/m" + std::to_string(i) + "/0");
    // In steps of half a millisecond: each sends what the rate owes by then.
    const Use before = useOf(child.pid());
    const long framesBefore = sequence ? framesOnDisk(folder + "/frames") : 0;
    Use during;
    const Clock::time_point start = Clock::now();
    long sent = 0;
    bool looked = false;
    while (since(start) < seconds) {
        const long owed = static_cast<long>(since(start) * rate);
        for (; sent < owed; ++sent)
            lo_send(to, addresses[static_cast<std::size_t>(sent) % addresses.size()].c_str(), "i",
                    static_cast<int>(20000 + sent % 20000));
        if (!looked && since(start) >= seconds / 2) {  // the memory in the middle of the run
            during = useOf(child.pid());
            looked = true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double sending = since(start);
    const Use after = useOf(child.pid());
    const long framesAfter = sequence ? framesOnDisk(folder + "/frames") : 0;
    lo_address_free(to);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    child.signal(SIGTERM);
    const int status = child.wait(600);
    const std::string out = child.out();
    const long long received = live::summaryValue(out, "messages received");
    const long long written = live::summaryValue(out, "frames written");
    const long long dropped = live::summaryValue(out, "frames dropped");
    const long long missed = live::summaryValue(out, "frame slots missed");
    const double running = sending + 2;  // the second before sending, the one after
    std::printf("figures: %d, frames %d fps 640x480, sender paced at %.0f/s for %.1f s\n", figures,
                static_cast<int>(fps), rate, sending);
    std::printf("frames: %.1f written a second per figure (%lld in about %.1f s), %lld dropped, %lld not written\n",
                written / running / figures, written, running, dropped,
                live::summaryValue(out, "frames not written"));
    if (sequence)
        std::printf("frames while sending: %.1f a second per figure\n",
                    static_cast<double>(framesAfter - framesBefore) / sending / figures);
    // How evenly the figures missed theirs: the fewest and the most of one figure.
    long fewest = -1, most = 0;
    int missing = 0;
    for (const std::string& line : live::linesOf(out))
        if (line.rfind("frame slots missed by ", 0) == 0) {
            const long n = std::atol(line.c_str() + line.rfind(": ") + 2);
            fewest = fewest < 0 ? n : std::min(fewest, n);
            most = std::max(most, n);
            ++missing;
        }
    if (missing < figures) fewest = 0;
    std::printf("frame slots missed: %lld (%.1f a second per figure; %ld to %ld a figure)\n", missed,
                missed / running / figures, fewest, most);
    std::printf("osc: %ld sent, %lld received, %.2f %% lost; exit %d\n", sent, received,
                100.0 * static_cast<double>(sent - received) / static_cast<double>(sent), status);
    std::printf("cpu while sending: host %.0f %% of a core, world processes %.0f %% (%d processes)\n",
                100 * (after.hostCpu - before.hostCpu) / sending, 100 * (after.worldsCpu - before.worldsCpu) / sending,
                after.worlds);
    std::printf("pss: %.1f MiB in all (host %.1f, world processes %.1f: %.1f each)\n",
                (during.hostPss + during.worldsPss) / 1024.0, during.hostPss / 1024.0, during.worldsPss / 1024.0,
                during.worlds ? during.worldsPss / 1024.0 / during.worlds : 0.0);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status == 0 ? 0 : 1;
}

int bareFlood(int messages) {
    lo_server server = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    if (!server) {
        std::cerr << "live_load: can't start a liblo server\n";
        return 1;
    }
    int buffer = 8 << 20;
    setsockopt(lo_server_get_socket_fd(server), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    std::atomic<long> received{0};
    lo_server_add_method(
        server, nullptr, nullptr,
        [](const char*, const char*, lo_arg**, int, lo_message, void* count) {
            ++*static_cast<std::atomic<long>*>(count);
            return 0;
        },
        &received);
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        while (!done) lo_server_recv_noblock(server, 10);
    });
    lo_address to = lo_address_new("127.0.0.1", std::to_string(lo_server_get_port(server)).c_str());
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < messages; ++i) lo_send(to, "/m/0", "i", 20000 + i);
    const double sending = since(start);
    const long seen = settle([&] { return static_cast<long>(received); }).count;
    done = true;
    receiver.join();
    lo_address_free(to);
    lo_server_free(server);
    std::printf("bare liblo receiver, 8 MiB buffer: %d sent in %.3f s (%.0f messages/s), %ld received, "
                "%ld lost by UDP (%.2f %%)\n",
                messages, sending, messages / sending, seen, messages - seen,
                100.0 * static_cast<double>(messages - seen) / messages);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int messages = 20000, probes = 500, rounds = 3;
    double fps = 25, rate = 50000, seconds = 5;
    int figures = 0;
    bool frames = false, bare = false, sequence = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--messages" && i + 1 < argc) messages = std::atoi(argv[++i]);
        else if (a == "--latency" && i + 1 < argc) probes = std::atoi(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--fps" && i + 1 < argc) fps = std::atof(argv[++i]);
        else if (a == "--frames") frames = true;
        else if (a == "--bare") bare = true;
        else if (a == "--figures" && i + 1 < argc) figures = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rate" && i + 1 < argc) rate = std::atof(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (a == "--one-file") sequence = false;
        else {
            std::cerr << "usage: live_load [--messages N] [--rounds N] [--latency N] [--frames] [--fps N]\n"
                         "       live_load --figures N [--rate R] [--seconds S] [--fps N] [--one-file]\n"
                         "       live_load --bare [--messages N]\n";
            return 2;
        }
    }
    if (figures > 0) return figuresRun(figures, rate, seconds, fps, sequence);
    if (bare) return bareFlood(std::clamp(messages, 1, 45000));
    messages = std::clamp(messages, 1, 45000);  // the values stay within a joint's range
    const std::string folder = std::filesystem::temp_directory_path().string() + "/live-load-" +
                               std::to_string(getpid());
    std::filesystem::create_directories(folder);
    const std::string network = live::makeRobotNetwork(folder);

    std::vector<std::string> arguments{"live", network, "--osc-port", "0", "--open", "--trace"};
    if (frames)
        arguments.insert(arguments.end(), {"--frames", folder + "/frames", "--fps", std::to_string(fps)});
    live::Child child(arguments, folder);
    const int port = child.waitUntilListening();
    if (port <= 0) {
        std::cerr << "live_load: the program did not start:\n" << child.err();
        return 1;
    }
    live::Tail tail(child.outPath());
    live::waitFor([&] { return tail.lines() >= 1; });  // its loadWorld line
    const long rssStart = memoryOf(child.pid(), "VmRSS:");
    const long peakStart = memoryOf(child.pid(), "VmHWM:");
    lo_address to = lo_address_new("127.0.0.1", std::to_string(port).c_str());

    // 1. Floods: values rising by one, so the order shows in the angles. The first warms
    // the program up; memory after each of the others shows whether it grows.
    const int first = 20000;
    double sendSeconds = 0, deliverSeconds = 0;
    long arrived = 0;
    std::vector<long> rssAfter;
    for (int round = 0; round < rounds; ++round) {
        const long linesBefore = tail.lines();
        const Clock::time_point floodStart = Clock::now();
        for (int i = 0; i < messages; ++i) lo_send(to, "/m/0", "i", first + i);
        const double sending = since(floodStart);
        // Delivered once no new call has come for half a second.
        const Settled settled = settle([&] { return tail.lines(); });
        const long seen = settled.count;
        const Clock::time_point lastNew = settled.lastNew;
        rssAfter.push_back(memoryOf(child.pid(), "VmRSS:"));
        if (round == 0) {  // the figures are the first flood's; the order is checked on it
            sendSeconds = sending;
            deliverSeconds = std::chrono::duration<double>(lastNew - floodStart).count();
            arrived = seen - linesBefore;
        }
    }

    // 2. One packet at a time: from lo_send to its call's trace line being read back.
    std::vector<double> latencies;
    for (int k = 0; k < probes; ++k) {
        const long before = tail.lines();
        const Clock::time_point sent = Clock::now();
        lo_send(to, "/m/0", "i", 1000 + k);
        while (tail.lines() == before && since(sent) < 5) {
        }
        latencies.push_back(since(sent));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // 3. What the program itself can take: packets queued while it is stopped, then the
    // time it needs to deliver them all once it goes on.
    long queued = 0;
    double drainSeconds = 0;
    {
        kill(child.pid(), SIGSTOP);
        const long before = tail.lines();
        constexpr int backlog = 3000;  // fits the receive buffer
        for (int i = 0; i < backlog; ++i) lo_send(to, "/m/1", "i", 1000 + i);
        const Clock::time_point resumed = Clock::now();
        kill(child.pid(), SIGCONT);
        const Settled settled = settle([&] { return tail.lines(); }, false);
        const long seen = settled.count;
        const Clock::time_point lastNew = settled.lastNew;
        queued = seen - before;
        drainSeconds = std::chrono::duration<double>(lastNew - resumed).count();
    }
    lo_address_free(to);
    const long rssEnd = memoryOf(child.pid(), "VmRSS:");
    const long peakEnd = memoryOf(child.pid(), "VmHWM:");
    child.signal(SIGTERM);
    const int status = child.wait();
    const std::string out = child.out();

    // Every message that arrived was delivered, once, in the order sent.
    const long long received = live::summaryValue(out, "messages received");
    const long long delivered = live::summaryValue(out, "messages delivered");
    std::vector<double> angles;
    for (const std::string& line : live::linesOf(out))
        if (line.rfind("set_rotation ", 0) == 0) angles.push_back(std::atof(line.substr(line.rfind(' ')).c_str()));
    bool inOrder = static_cast<long>(angles.size()) >= arrived;
    for (long i = 1; i < arrived && inOrder; ++i) inOrder = angles[i] > angles[i - 1];
    const bool ok = status == 0 && received == delivered &&
                    static_cast<long long>(angles.size()) == delivered && inOrder;

    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) {
        return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))];
    };
    std::printf("frames: %s\n", frames ? ("on, " + std::to_string(static_cast<int>(fps)) + " fps 640x480").c_str() : "off");
    std::printf("flood: %d sent in %.3f s (%.0f messages/s sent)\n", messages, sendSeconds, messages / sendSeconds);
    std::printf("flood: %ld arrived and delivered in %.3f s (%.0f messages/s delivered), %ld lost by UDP\n",
                arrived, deliverSeconds, arrived / deliverSeconds, messages - arrived);
    std::printf("packet to scene, one at a time (%d): median %.0f us, 90%% %.0f us, 99%% %.0f us, max %.0f us\n",
                probes, at(0.5) * 1e6, at(0.9) * 1e6, at(0.99) * 1e6, latencies.empty() ? 0 : latencies.back() * 1e6);
    std::printf("backlog: %ld queued while stopped, delivered in %.3f s (%.0f messages/s)\n", queued,
                drainSeconds, queued / drainSeconds);
    std::printf("memory: VmRSS %ld KiB at start; after each flood:", rssStart);
    for (long kib : rssAfter) std::printf(" %ld", kib);
    std::printf("; %ld at the end; VmHWM %ld -> %ld KiB\n", rssEnd, peakStart, peakEnd);
    std::printf("summary: received %lld, delivered %lld; trace calls %zu; in order: %s; exit %d\n", received,
                delivered, angles.size(), inOrder ? "yes" : "NO", status);
    std::printf("%s\n", ok ? "OK" : "FAILED");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return ok ? 0 : 1;
}
