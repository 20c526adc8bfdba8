// What the live tests and the load program share: the real host program run as a child
// process (its output into files, so a child that prints a lot never waits on us), a
// saved network made by the real program, and senders of OSC and of raw datagrams.
#pragma once

#include "support/Files.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace live {

inline std::string hostProgram() { return std::string(MARIONETTE_BINDIR) + "/marionette-host"; }
inline std::string robotWorld() { return std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.wrl"; }

using support::readFile;

using support::writeFile;

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The user and system time a process and its threads have spent, in seconds (0 once it
// is gone).
inline double cpuSeconds(pid_t pid) {
    const std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i >= 14) ticks += std::atol(field.c_str());  // utime and stime
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Polls until ready() or the time is up (a guard against a hung child, not a measure).
inline bool waitFor(const std::function<bool()>& ready, double seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs the real program to completion: its exit status, standard output and error.
struct Ran {
    int status;
    std::string out;
    std::string err;
};
inline Ran runHost(const std::string& arguments, const std::string& folder) {
    const std::string out = folder + "/run.out", err = folder + "/run.err";
    const std::string command = hostProgram() + " " + arguments + " >" + out + " 2>" + err;
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(out), readFile(err)};
}

// A network saved by a session that makes module m, opens it and picks the robot.
// The robot network after sends (session lines), saved as folder/name.
inline std::string makeNetwork(const std::string& folder, const std::string& name, const std::string& sends) {
    const std::string script = folder + "/make.session";
    writeFile(script, "new m\nopen m\npick m " + robotWorld() + "\n" + sends + "save " + name + "\n");
    const Ran r = runHost("run " + script, folder);
    if (r.status != 0) throw std::runtime_error("making the network failed: " + r.err);
    return folder + "/" + name;
}
inline std::string makeRobotNetwork(const std::string& folder) { return makeNetwork(folder, "net.txt", ""); }
// Session lines after which the figure keeps the pose "up" (the shoulder, input 4, at
// 40000) and stands at 32768.
inline const std::string posedSends = "send m 4 40000\nkeep m up\nsend m 4 32768\n";

// The trace lines and a 640 x 480 picture that a session gives for the same sends, to
// compare a live run with.
inline std::vector<std::string> sessionTrace(const std::string& folder, const std::string& sends,
                                             const std::string& snapshot = "") {
    const std::string script = folder + "/expect.session";
    writeFile(script, "new m\nopen m\npick m " + robotWorld() + "\n" + sends +
                          (snapshot.empty() ? "" : "snapshot m " + snapshot + " 640 480\n"));
    const Ran r = runHost("run --trace " + script, folder);
    if (r.status != 0) throw std::runtime_error("the session failed: " + r.err);
    return linesOf(r.out);
}

// A UDP port free on loopback just now.
inline int freePort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A WebSocket of the web panel's protocol to a loopback port, at path: its descriptor once
// the program has answered the upgrade (101), else -1.
inline int panelSocket(int port, const std::string& path) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string upgrade = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Protocol: marionette-panel\r\n\r\n";
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, upgrade.data(), upgrade.size(), 0) == static_cast<ssize_t>(upgrade.size()))
        for (char c = 0; reply.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1;) reply += c;
    if (reply.rfind("HTTP/1.1 101", 0) == 0) return fd;
    close(fd);
    return -1;
}

// Raw datagrams to a loopback port, for packets no OSC library would make.
class RawSender {
public:
    explicit RawSender(int port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        to_.sin_family = AF_INET;
        to_.sin_port = htons(static_cast<std::uint16_t>(port));
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~RawSender() { close(fd_); }
    RawSender(const RawSender&) = delete;
    RawSender& operator=(const RawSender&) = delete;
    void send(const void* data, std::size_t size) {
        sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
    }
    void send(const std::string& bytes) { send(bytes.data(), bytes.size()); }

private:
    int fd_;
    sockaddr_in to_{};
};

// The real program as a child process; killed if it is still running at the end.
class Child {
public:
    Child(const std::vector<std::string>& arguments, const std::string& folder)
        : outPath_(folder + "/child.out"), errPath_(folder + "/child.err") {
        std::vector<std::string> words{hostProgram()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& outPath() const { return outPath_; }
    std::string out() const { return readFile(outPath_); }
    std::string err() const { return readFile(errPath_); }
    bool running() {
        if (done_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            done_ = true;
            status_ = status;
        }
        return !done_;
    }
    // The web panel's http://HOST:PORT it says it serves on, once it is ready; "" if it
    // never says.
    std::string waitForPanel(double seconds = 60) {
        std::string base;
        waitFor([&] {
            const std::string text = err();
            const std::size_t at = text.find("panel on http://");
            if (at == std::string::npos) return !running();
            const std::size_t end = text.find('/', at + 16);
            if (end == std::string::npos) return false;
            base = text.substr(at + 9, end - at - 9);
            return true;
        }, seconds);
        return base;
    }
    // The port it says it listens on, once it is ready; 0 if it never says.
    int waitUntilListening(double seconds = 120) {
        int port = 0;
        waitFor([&] {
            const std::string text = err();
            const std::size_t at = text.find("listening on osc.udp://");
            if (at == std::string::npos) return !running();
            const std::size_t end = text.find("/ ", at + 23);
            const std::size_t colon = text.rfind(':', end);
            port = std::atoi(text.substr(colon + 1, end - colon - 1).c_str());
            return true;
        }, seconds);
        return port;
    }
    void signal(int number) { kill(pid_, number); }
    // Its exit status once it has ended (-1: killed by a signal, or still running).
    int wait(double seconds = 60) {
        waitFor([&] { return !running(); }, seconds);
        if (!done_) return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

private:
    std::string outPath_, errPath_;
    pid_t pid_ = -1;
    bool done_ = false;
    int status_ = 0;
};

// "KEY: N" from a live run's summary; -1 when it is missing.
inline long long summaryValue(const std::string& out, const std::string& key) {
    for (const std::string& line : linesOf(out))
        if (line.rfind(key + ": ", 0) == 0) return std::atoll(line.c_str() + key.size() + 2);
    return -1;
}

// Runs `oscsend localhost PORT ARGS...`, the liblo-tools program.
inline int oscsend(int port, const std::string& arguments) {
    const std::string command = "oscsend localhost " + std::to_string(port) + " " + arguments;
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Follows the lines a child writes to a file, as they come.
class Tail {
public:
    explicit Tail(const std::string& path) : fd_(open(path.c_str(), O_RDONLY)) {}
    ~Tail() { close(fd_); }
    // Reads what is new; answers the number of whole lines so far.
    long lines() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            lines_ += std::count(buffer, buffer + n, '\n');
        }
        return lines_;
    }

private:
    int fd_;
    long lines_ = 0;
};

// A mount namespace of this test process's own (as root, or as root of a user namespace
// of its own), with a tmpfs of `bytes` at folder. "" when it is there, else why not.
inline std::string privateTmpfs(const std::string& folder, std::size_t bytes) {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("no mount namespace: ") + std::strerror(errno);
        writeFile("/proc/self/setgroups", "deny");
        writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("can't make the mounts private: ") + std::strerror(errno);
    std::filesystem::create_directories(folder);
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
        return std::string("can't mount a tmpfs: ") + std::strerror(errno);
    return {};
}

// Fills the file system of folder with one file; answers its path.
inline std::string fill(const std::string& folder) {
    const std::string path = folder + "/filler";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
    return path;
}

}  // namespace live
