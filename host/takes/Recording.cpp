/*
 * Runs at most one take recording at a time. start() picks an unused file name and keeps the new
 * recorder in take_, whose presence the other methods test. tick() feeds it each turn until stop()
 * or the destructor finishes the file.
 */
#include "host/takes/Recording.h"

#include <filesystem>

std::string takeNameAt(std::time_t time) {
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[64];
    std::strftime(text, sizeof text, "take-%Y%m%d-%H%M%S", &parts);
    return text;
}

TakeSwitch::TakeSwitch(HostSession& session, std::string folder, std::string network, std::ostream& err)
    : session_(session), folder_(std::move(folder)), network_(std::move(network)), err_(err) {}

TakeSwitch::~TakeSwitch() {
    if (take_) stop();
}

std::string TakeSwitch::folder() const {
    if (!folder_.empty()) return folder_;
    if (!network_.empty()) {
        const std::filesystem::path beside = std::filesystem::path(network_).parent_path();
        // A bare file name such as "show.net" has an empty parent: that is the working folder.
        return beside.empty() ? "." : beside.string();
    }
    return ".";
}

std::string TakeSwitch::start() {
    if (take_) throw TakeError("a take is being recorded already: '" + path_ + "'");
    const std::filesystem::path folder = this->folder();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        throw TakeError("can't record a take in '" + folder.string() + "': it is not a folder");
    const std::string stem = takeNameAt(std::time(nullptr));
    // symlink_status sees the link itself, so a dangling link's name counts as taken.
    std::filesystem::path path = folder / (stem + ".session");
    // A take is never written over another: two in one second get a number.
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(path, error)); ++n)
        path = folder / (stem + "-" + std::to_string(n) + ".session");
    // Held locally until its opening lines are in: if a call here throws, take_ stays null.
    auto take = std::make_unique<TakeRecorder>(session_, path.string(), network_, err_);
    take->noticeViewers();  // what is open and picked now: the take opens and picks it again
    take->writeStanding();
    take_ = std::move(take);
    path_ = path.string();
    started_ = HostSession::clockNow();
    return path_;
}

bool TakeSwitch::stop() {
    if (!take_) return true;
    // Asked before the reset: the recorder's destructor would finish too, but drop the answer.
    const bool whole = take_->finish();
    take_.reset();
    return whole;
}

std::int64_t TakeSwitch::length() const { return take_ ? HostSession::clockNow() - started_ : 0; }

void TakeSwitch::tick() {
    if (!take_) return;
    // Viewers first, so their lines can go out in the same write.
    take_->noticeViewers();
    take_->tick();
}
