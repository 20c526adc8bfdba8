// Record from a panel: a take started and stopped at a touch (the desktop's Record button,
// the web panel's), as `live --record` records one, named by the time it started and kept
// in a folder: beside the network by default, or where the user said. A take started in
// the middle of a run begins with what the figures stand in then (TakeRecorder::writeStanding).
// Threads: the host thread.
#pragma once

#include "host/takes/Take.h"

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <memory>
#include <string>

// "take-20270102-230512.session": the take's name for a UTC time.
std::string takeNameAt(std::time_t time);

class TakeSwitch {
public:
    // folder: where takes go (empty: where the network is, else the working folder);
    // network: the file the session's network was read from (empty: none).
    TakeSwitch(HostSession& session, std::string folder, std::string network, std::ostream& err);
    ~TakeSwitch();
    TakeSwitch(const TakeSwitch&) = delete;
    TakeSwitch& operator=(const TakeSwitch&) = delete;

    // Starts a take in the folder, named by the time now (with "-2", "-3" … when that name
    // is taken); answers its path. Throws TakeError (the folder can't be written, a take
    // being recorded already).
    std::string start();
    // Finishes the take: true when it is on disk whole (what failed has been said).
    bool stop();
    bool recording() const { return take_ != nullptr; }
    // The take being recorded (or the last one), and how long it is: scene time since it began.
    const std::string& path() const { return path_; }
    std::int64_t length() const;
    // Each turn: writes what waits and notices what the windows opened and picked.
    void tick();

    void setFolder(std::string folder) { folder_ = std::move(folder); }
    void setNetwork(std::string network) { network_ = std::move(network); }
    std::string folder() const;  // where the next take goes

private:
    HostSession& session_;
    std::string folder_, network_;
    std::ostream& err_;
    std::unique_ptr<TakeRecorder> take_;
    std::string path_;
    std::int64_t started_ = 0;
};
