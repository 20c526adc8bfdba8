// Text that came from a world process, made fit to show: the process may have been taken
// over by its world, so what it says is data, never control of a terminal or a log. Each
// message is one line of printable text: control characters (C0, DEL, C1), the marks
// that turn text's direction, bytes that are no UTF-8 and the backslash itself are written
// as escapes (\x1b, \u202e, \\), and at most `most` characters are shown, the rest counted.
// Threads: any; no state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace worldviewer {

inline constexpr std::size_t shownMost = 300;  // characters of one message shown

// "Can't load world 'a\x1b[2Jb.wrl'", or "AAAA…AAA [1048276 more bytes not shown]".
std::string shownText(std::string_view raw, std::size_t most = shownMost);

// What a world process writes on its standard error, relayed line by line to out: each
// line made fit to show and led by "marionette-host: world process PID: ". Past `lines`
// lines, the rest are counted and said once the process is gone (finish()).
class TextRelay {
public:
    explicit TextRelay(std::size_t lines = 100) : most_(lines) {}
    void setPid(int pid) { pid_ = pid; }
    void feed(std::string_view bytes);
    void finish();  // a last line without its end; and what was not shown

private:
    void line();
    int pid_ = 0;
    std::size_t most_;
    std::string pending_;        // the line so far, at most a little past what is shown
    std::size_t pendingMore_ = 0;  // its bytes not kept
    std::size_t shown_ = 0, hiddenLines_ = 0, hiddenBytes_ = 0;
};

}  // namespace worldviewer
