#include "host/takes/Take.h"

#include "host/core/Listen.h"
#include "host/core/Say.h"
#include "platform/files/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <ostream>

namespace {

// Scene time in whole microseconds: the take's precision.
std::int64_t sceneMicroseconds() {
    const std::int64_t ns = HostSession::clockNow();
    return (ns >= 0 ? ns + 500 : ns - 500) / 1000;
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

// The take each session is recording: the session's action listener is one at a time.
std::map<const HostSession*, const TakeRecorder*>& recording() {
    static std::map<const HostSession*, const TakeRecorder*> takes;
    return takes;
}

}  // namespace

TakeRecorder::TakeRecorder(HostSession& session, const std::string& path, const std::string& network,
                           std::ostream& err)
    : session_(session), path_(path), err_(err),
      listening_(session, [this](const std::string& module, int input, int value) { sent(module, input, value); }) {
    folder_ = std::filesystem::absolute(path).parent_path().string();
    std::error_code same;
    if (std::filesystem::equivalent(path, network, same))
        throw TakeError("can't record the take '" + path + "': it is the network the run reads");
    if (const auto other = recording().find(&session); other != recording().end())
        throw TakeError("can't record the take '" + path + "': the take '" + other->second->path() +
                        "' is being recorded");
    const std::string made = preamble(network);  // before the file: a network it can't name makes none
    // Written as it goes, not whole: a crash keeps all but the last second. A device or a
    // FIFO is refused (and never waited on), as for every file the program writes.
    std::string target;
    unsigned mode = 0;
    if (const std::string problem = wholefile::outputTarget(path, &target, &mode, wholefile::named); !problem.empty())
        throw TakeError("can't record the take '" + path + "': " + problem);
    fd_ = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd_ < 0) throw TakeError("can't record the take '" + path + "': " + std::strerror(errno));
    struct stat status {};
    if (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw TakeError("can't record the take '" + path + "': it is not a regular file");
    }
    writtenTime_ = sceneMicroseconds();
    pending_ = "# A take of marionette-host live, recorded " + utcNow() +
               ". Play it again with: marionette-host run THIS-FILE\ntake\n";
    // The rule the run's hands were under: the take plays under it too.
    pending_ += "hands " + handsWord(worldviewer::hands()) + "\n";
    pending_ += made;
    session_.setActionListener([this](const std::vector<std::string>& words) { acted(words); });
    write();
    if (failing_) {
        ::close(fd_);
        session_.setActionListener({});
        throw TakeError("can't record the take '" + path + "'");
    }
    recording()[&session_] = this;
}

TakeRecorder::~TakeRecorder() {
    // A run that ends early (a video that can't start) keeps what it did so far.
    if (!finished_) finish();
    session_.setActionListener({});
    if (fd_ >= 0) ::close(fd_);
}

void TakeRecorder::acted(const std::vector<std::string>& words) {
    std::string text = words[0] + " " + quoteWord(words[1]);
    if (words[0] == "open") opened_.insert(words[1]);
    if (words.size() > 2) {
        std::string file = words[2] == "cancel" ? words[2] : relative(words[2]);
        if (words[2] != "cancel" && file == "cancel") file = "./cancel";
        text += " " + quoteWord(file);
        // What the viewer says it shows from now on, so noticeViewers() sees no change.
        if (IWorldImage* image = session_.worldImage(words[1])) {
            image->WorldPath(&picked_[words[1]]);
            image->Release();
        }
    }
    line(text);
}

void TakeRecorder::noticeViewers() {
    if (finished_) return;
    for (const std::string& name : session_.network().moduleNames()) {
        if (!session_.windowOf(name) || name.find('\n') != std::string::npos) continue;
        if (!opened_.count(name)) acted({"open", name});
        std::string world;
        if (IWorldImage* image = session_.worldImage(name)) {
            image->WorldPath(&world);
            image->Release();
        }
        const auto known = picked_.find(name);
        if (!world.empty() && (known == picked_.end() || known->second != world)) acted({"pick", name, world});
    }
}

std::string TakeRecorder::preamble(const std::string& network) const {
    // A network of Marionettes alone is made again module by module, so the take stands
    // on its own: what a module shows comes from the world its take picks.
    std::string lines;
    const MarionetteInspector* inspector = session_.inspector();
    for (const std::string& name : session_.network().moduleNames()) {
        MarionetteState state{};
        // The host's value sources are made again by the values that go through them.
        if (isHostModule(&session_.module(name))) continue;
        if (!inspector || name.find('\n') != std::string::npos ||
            !inspector->state(&session_.module(name), &state)) {
            if (network.empty())
                throw TakeError("can't record a take of a network of other modules before it is saved");
            return "load " + quoteWord(relative(network)) + "\n";
        }
        lines += "new " + quoteWord(name) + "\n";
    }
    return lines;
}

void TakeRecorder::writeStanding() {
    const MarionetteInspector* inspector = session_.inspector();
    for (const std::string& name : session_.network().moduleNames()) {
        MarionetteState state{};
        JModuleObj& module = session_.module(name);
        if (!inspector || isHostModule(&module) || !inspector->state(&module, &state)) continue;
        for (const auto& [input, value] : session_.lastValues(name))
            if (input < state.jointCount) sent(name, input, value);
        MarionetteViewerState viewer{};
        if (inspector->viewer(&module, &viewer))
            for (int k = 0; k < marionette::behaviourCount; ++k)
                if (viewer.behaviourActive[k]) sent(name, state.jointCount + 1 + k, 1);
    }
}

std::string TakeRecorder::relative(const std::string& file) const {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    if (error) return file;
    // Beside the take or below it: relative, so the folder can move as a whole.
    const std::filesystem::path near = std::filesystem::proximate(absolute, folder_, error);
    if (error || near.empty() || near.is_absolute() || *near.begin() == "..") return absolute.generic_string();
    return near.generic_string();
}

void TakeRecorder::sent(const std::string& module, int input, int value) {
    if (session_.acting()) return;  // the values of a rest: its own line says them
    if (module.find('\n') != std::string::npos) {
        if (!unwritableSaid_)
            say(err_, "live") << "values of '" << printableAddress(module)
                 << "' are left out of the take: a session line can't hold its name" << std::endl;
        unwritableSaid_ = true;
        return;
    }
    ++values_;
    if (finished_) return;
    advanceToNow();
    // Written straight into what waits for the disk, which keeps its room: a value costs
    // no allocation. The name is quoted once while the values go to one module.
    if (module != quotedFor_) {
        quotedFor_ = module;
        quoted_ = quoteWord(module);
    }
    char number[16];  // an int's digits and sign
    pending_ += "send ";
    pending_ += quoted_;
    pending_ += ' ';
    pending_ += inputWordOf(module, input);
    pending_ += ' ';
    pending_.append(number, std::to_chars(number, number + sizeof number, value).ptr);
    pending_ += '\n';
}

const std::string& TakeRecorder::inputWordOf(const std::string& module, int input) {
    // Worked out once per input while the ports stay as they are: a label costs a value
    // no more than a number did.
    if (wordsVersion_ != session_.portsVersion()) {
        words_.clear();
        wordsVersion_ = session_.portsVersion();
    }
    std::vector<std::string>& words = words_[module];
    if (static_cast<std::size_t>(input) >= words.size()) words.resize(static_cast<std::size_t>(input) + 1);
    std::string& word = words[static_cast<std::size_t>(input)];
    if (word.empty()) {
        try {
            word = quoteWord(inputWord(session_.module(module), input));
        } catch (const SessionError&) {
            word = std::to_string(input);
        }
    }
    return word;
}

void TakeRecorder::advanceToNow() {
    const std::int64_t now = sceneMicroseconds();
    if (now <= writtenTime_) return;
    const std::int64_t step = now - writtenTime_;
    char text[48];
    std::snprintf(text, sizeof text, "advance %lld.%06lld\n", static_cast<long long>(step / 1000000),
                  static_cast<long long>(step % 1000000));
    pending_ += text;
    writtenTime_ = now;
}

void TakeRecorder::line(const std::string& text) {
    if (finished_) return;
    advanceToNow();
    pending_ += text;
    pending_ += '\n';
}

void TakeRecorder::write() {
    lastWrite_ = Clock::now();
    std::size_t done = 0;
    while (done < pending_.size()) {
        const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const std::string why = n < 0 ? std::strerror(errno) : "nothing was written";
        // What could not be written is kept, and tried again at the next write.
        pending_.erase(0, done);
        if (!failing_)
            say(err_, "live") << "can't write the take '" << path_ << "': " << why
                 << "; trying again" << std::endl;
        failing_ = true;
        return;
    }
    pending_.clear();
    failing_ = false;
}

void TakeRecorder::tick() {
    if (!finished_ && !pending_.empty() && Clock::now() - lastWrite_ >= std::chrono::milliseconds(500))
        write();
}

bool TakeRecorder::finish() {
    if (finished_) return !failing_;
    advanceToNow();
    finished_ = true;
    session_.setActionListener({});
    if (const auto mine = recording().find(&session_); mine != recording().end() && mine->second == this)
        recording().erase(mine);
    write();
    if (failing_) {
        say(err_, "live") << "the take '" << path_ << "' is missing its last "
             << pending_.size() << " bytes" << std::endl;
        return false;
    }
    if (::close(fd_) != 0) {
        fd_ = -1;
        say(err_, "live") << "can't write the take '" << path_ << "': " << std::strerror(errno)
             << std::endl;
        return false;
    }
    fd_ = -1;
    return true;
}
