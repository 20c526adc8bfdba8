// [marionette WORLD]: one Marionette module as a Pure Data object, through the embedding
// API. Everything runs on Pd's scheduler thread; the worlds are read and drawn in world
// processes of their own. The scene time is Pd's logical time since the external loaded,
// so a patch played with -batch draws the same pictures every time.
//
// A world is read while Pd goes on: the messages the object gets meanwhile are kept, and
// once the world is there (and `ready` said) they are applied in order, each at the
// scene time it came at, the module's world held behind the clock until it has caught up.
// So the pictures are those of a world read in no time, however long it took.
#include "host/embed/marionette_embed.h"

#include <m_pd.h>

#include <nlohmann/json.hpp>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

t_class* marionetteClass = nullptr;
MarionetteContext* context = nullptr;
std::string contextError;  // why the context did not open, said to every object made
double startTime = 0;      // Pd's logical time when the external loaded

// What the writer found while writing an object's pictures; the object reads it on Pd's
// thread (and may be gone by then: the writer holds the box, not the object).
struct Outbox {
    std::mutex lock;
    std::vector<std::pair<int, std::string>> errors;  // result and text
    int writing = 0;
};

// Pictures are encoded and written on a thread of their own, never on Pd's.
class Writer {
public:
    void put(std::string path, std::vector<unsigned char> rgba, int width, int height,
             std::shared_ptr<Outbox> outbox) {
        {
            std::lock_guard<std::mutex> hold(outbox->lock);
            ++outbox->writing;
        }
        std::lock_guard<std::mutex> hold(lock_);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        jobs_.push_back({std::move(path), std::move(rgba), width, height, std::move(outbox)});
        wake_.notify_one();
    }
    // Writes what is queued, then ends the thread (at the process's exit).
    void finish() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
            wake_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    struct Job {
        std::string path;
        std::vector<unsigned char> rgba;
        int width, height;
        std::shared_ptr<Outbox> outbox;
    };
    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [this] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            const int written = marionette_png_write(job.path.c_str(), job.rgba.data(), job.width, job.height);
            std::lock_guard<std::mutex> hold(job.outbox->lock);
            if (written != MARIONETTE_OK) job.outbox->errors.emplace_back(written, marionette_error());
            --job.outbox->writing;
        }
    }
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::thread thread_;
    bool stop_ = false;
};

Writer* writer = nullptr;  // made with the class, ended at exit

struct Asked {
    bool pending = false;
    std::string path;
    int width = 0, height = 0;
};

// A message that came while a world was read.
struct Kept {
    t_symbol* selector;
    std::vector<t_atom> atoms;
    double at;  // the scene time it came at
};

struct State {
    Marionette* module = nullptr;
    Asked asked;  // the picture being drawn for a snapshot
    std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
    bool pending = false;  // the outlet is yet to say why the first world could not be asked for
    int announceResult = MARIONETTE_OK;  // that error
    bool picking = false;  // a world is being read
    double askedLogical = 0, askedReal = 0;  // Pd's logical time and real time at the ask
    std::deque<Kept> kept;
    bool held = false;         // the module's world is behind the clock
    bool replaying = false;    // the kept messages are being applied
    bool dispatching = false;  // the kept message being handed to its method
    double replayAt = 0;       // the scene time of that message
};

struct Object {
    t_object object;
    t_outlet* out;
    t_canvas* canvas;
    t_clock* clock;
    t_clock* poll;  // while a picture is drawn or written
    t_clock* tick;  // while a live window shows: the scene's time follows Pd's clock
    t_clock* ease;  // while a pose is recalled over a time: its values go as the time does
    double easeUntil;  // the scene time the pose lands at
    State* state;
};

std::vector<Object*> objects;  // the living ones, for what is left to write at exit

// The module library lies beside this external, in the build and where it is installed.
std::string besideExternal(const char* file) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&besideExternal), &info) || !info.dli_fname) return file;
    std::string self = info.dli_fname;
    const std::size_t slash = self.find_last_of('/');
    return slash == std::string::npos ? std::string(file) : self.substr(0, slash + 1) + file;
}

void finishPictures();

bool openContext() {
    if (context) return true;
    if (!contextError.empty()) return false;
    const std::string library = besideExternal("libmarionette.so");
    if (marionette_context_open(MARIONETTE_EMBED_VERSION, library.c_str(), &context) != MARIONETTE_OK) {
        contextError = marionette_error();
        return false;
    }
    // After the module library has loaded: what it holds (the viewer windows) is let go
    // at exit only after this has written the pictures still being drawn.
    std::atexit(finishPictures);
    return true;
}

// A path as Pd objects take it: relative to the folder of the patch.
std::string inPatchFolder(Object* x, const char* path) {
    if (!path || path[0] == '/') return path ? path : "";
    const t_symbol* dir = canvas_getdir(x->canvas);
    return (dir && *dir->s_name) ? std::string(dir->s_name) + "/" + path : std::string(path);
}

// What the outlet says of an error: one of a fixed set of words, its kind, since Pd keeps
// every symbol it makes for good; the text itself goes to Pd's console.
constexpr int usageError = -1;  // a message of the wrong shape
const char* errorKind(int result) {
    switch (result) {
        case usageError: return "usage";
        case MARIONETTE_ERROR_VERSION: return "version";
        case MARIONETTE_ERROR_LIBRARY: return "library";
        case MARIONETTE_ERROR_STATE: return "state";
        case MARIONETTE_ERROR_ARGUMENT: return "argument";
        case MARIONETTE_ERROR_WORLD: return "world";
        case MARIONETTE_ERROR_FILE: return "file";
        case MARIONETTE_ERROR_CONTENT: return "content";
        case MARIONETTE_ERROR_DISPLAY: return "display";
        default: return "failed";
    }
}

void sayError(Object* x, int result, const std::string& what) {
    pd_error(x, "marionette: %s", what.c_str());
    t_atom kind;
    SETSYMBOL(&kind, gensym(errorKind(result)));
    outlet_anything(x->out, gensym("error"), 1, &kind);
}

void announce(Object* x);
void tick(Object* x);
void easeOn(Object* x);

double sceneNow() { return clock_gettimesince(startTime) / 1000.0; }

// Keeps a message that comes while a world is read (or while those kept before it are
// still to be applied); answers whether it did. The kept message itself, handed back to
// its method, is not kept again.
bool keep(Object* x, t_symbol* selector, int argc, const t_atom* argv) {
    State& s = *x->state;
    if (s.dispatching) {
        s.dispatching = false;
        return false;
    }
    if (!s.picking && !s.replaying && s.kept.empty()) return false;
    s.kept.push_back({selector, std::vector<t_atom>(argv, argv + argc), sceneNow()});
    return true;
}

// Moves the scene to Pd's logical time (a kept message: the module's world to the time it
// came at); answers false (said) when it can't. Why the world the object was made with
// could not be asked for is said before anything a method says.
bool followClock(Object* x) {
    if (x->state->pending) {
        clock_unset(x->clock);
        announce(x);
    }
    const int moved = x->state->replaying ? marionette_hold(x->state->module, x->state->replayAt)
                                          : marionette_set_time(context, sceneNow());
    if (moved == MARIONETTE_OK) return true;
    sayError(x, moved, marionette_error());
    return false;
}

// Answers whether the call went well; says its error when not.
bool check(Object* x, int result) {
    if (result == MARIONETTE_OK) return true;
    sayError(x, result, marionette_error());
    return false;
}

// Opens the module and asks its world process to read the world, the module's world
// held at the time of the message; MARIONETTE_OK, or the result with its text in *why.
int askWorld(Object* x, const char* path, std::string* why) {
    State& s = *x->state;
    const std::string world = inPatchFolder(x, path);
    int result = marionette_open(s.module);
    if (result == MARIONETTE_OK && !s.held) {
        result = marionette_set_time(context, sceneNow());
        if (result == MARIONETTE_OK) result = marionette_hold(s.module, s.replaying ? s.replayAt : sceneNow());
        s.held = result == MARIONETTE_OK;
    }
    if (result == MARIONETTE_OK) result = marionette_pick_ask(s.module, world.c_str());
    if (result != MARIONETTE_OK) {
        *why = marionette_error();
        return result;
    }
    s.picking = true;
    s.askedLogical = clock_getlogicaltime();
    s.askedReal = sys_getrealtime();
    clock_delay(x->poll, 1);
    return MARIONETTE_OK;
}

// The text was said on the console when the object was made; the outlet says its kind.
void announce(Object* x) {
    x->state->pending = false;
    t_atom kind;
    SETSYMBOL(&kind, gensym(errorKind(x->state->announceResult)));
    outlet_anything(x->out, gensym("error"), 1, &kind);
}

// Hands the kept messages to their methods in order, each at the time it came at, until
// one asks for another world; then the module's world follows the clock again.
void replay(Object* x) {
    State& s = *x->state;
    if (s.replaying) return;  // a message an outlet sent back while replaying is kept
    s.replaying = true;
    while (!s.picking && !s.kept.empty()) {
        Kept message = std::move(s.kept.front());
        s.kept.pop_front();
        s.replayAt = message.at;
        s.dispatching = true;
        pd_typedmess(&x->object.ob_pd, message.selector, static_cast<int>(message.atoms.size()),
                     message.atoms.data());
        s.dispatching = false;
    }
    s.replaying = false;
    if (!s.picking && s.held) {
        s.held = false;
        if (const int followed = marionette_follow(s.module); followed != MARIONETTE_OK)
            sayError(x, followed, marionette_error());
    }
}

// Whether Pd's logical time runs ahead of real time (a -batch run: no audio that could
// drop out, and a clock that would pass the world by), so the object waits for the world.
bool clockRunsAhead(const State& s) {
    return clock_gettimesince(s.askedLogical) - (sys_getrealtime() - s.askedReal) * 1000.0 > 250.0;
}

// Ends the pick once the world is read (or at once, waiting for it): says `ready` or the
// error, then applies what was kept meanwhile.
void settle(Object* x, bool wait) {
    State& s = *x->state;
    while (s.picking) {
        int ready = 1;
        if (!wait && !clockRunsAhead(s) && marionette_pick_ready(s.module, &ready) == MARIONETTE_OK &&
            !ready)
            return;
        s.picking = false;
        // The kept messages' times lie behind Pd's time now.
        if (const int set = marionette_set_time(context, sceneNow()); set != MARIONETTE_OK)
            sayError(x, set, marionette_error());
        if (const int taken = marionette_pick_take(s.module); taken == MARIONETTE_OK)
            outlet_anything(x->out, gensym("ready"), 0, nullptr);
        else
            sayError(x, taken, marionette_error());
        replay(x);
    }
}

// Hands the picture asked for to the writer; waits for its drawing only when told to.
// Answers false while it is still being drawn.
bool handOver(Object* x, bool wait) {
    Asked& asked = x->state->asked;
    if (!asked.pending) return true;
    int ready = 1;
    if (!wait && marionette_picture_ready(x->state->module, &ready) == MARIONETTE_OK && !ready) return false;
    asked.pending = false;
    std::vector<unsigned char> rgba(static_cast<std::size_t>(asked.width) * asked.height * 4);
    if (const int taken = marionette_picture_take(x->state->module, rgba.data(), rgba.size());
        taken != MARIONETTE_OK) {
        sayError(x, taken, marionette_error());
        return true;
    }
    writer->put(asked.path, std::move(rgba), asked.width, asked.height, x->state->outbox);
    return true;
}

// Says what the writer could not write; true while there is more to wait for.
bool reportWrites(Object* x) {
    std::vector<std::pair<int, std::string>> errors;
    bool writing;
    {
        std::lock_guard<std::mutex> hold(x->state->outbox->lock);
        errors.swap(x->state->outbox->errors);
        writing = x->state->outbox->writing > 0;
    }
    for (const auto& [result, text] : errors) sayError(x, result, text);
    return writing;
}

// Every logical millisecond while a world is read or a picture drawn or written.
void poll(Object* x) {
    settle(x, false);
    const bool drawing = !handOver(x, false);
    if (reportWrites(x) || drawing || x->state->picking) clock_delay(x->poll, 1);
}

// At the process's exit: the worlds asked for are read, what was said meanwhile is
// applied, and the pictures asked for are drawn and written.
void finishPictures() {
    for (Object* x : objects) settle(x, true);
    for (Object* x : objects) handOver(x, true);
    writer->finish();
    for (Object* x : objects) reportWrites(x);
}

void* make(t_symbol*, int argc, t_atom* argv) {
    if (!openContext()) {
        pd_error(nullptr, "marionette: %s", contextError.c_str());
        return nullptr;
    }
    auto* x = reinterpret_cast<Object*>(pd_new(marionetteClass));
    x->out = outlet_new(&x->object, nullptr);
    x->canvas = canvas_getcurrent();
    x->clock = clock_new(x, reinterpret_cast<t_method>(announce));
    x->poll = clock_new(x, reinterpret_cast<t_method>(poll));
    x->tick = clock_new(x, reinterpret_cast<t_method>(tick));
    x->ease = clock_new(x, reinterpret_cast<t_method>(easeOn));
    x->easeUntil = 0;
    x->state = new State;
    if (marionette_new(context, &x->state->module) != MARIONETTE_OK) {
        pd_error(x, "marionette: %s", marionette_error());
        clock_free(x->clock);
        clock_free(x->poll);
        clock_free(x->tick);
        clock_free(x->ease);
        delete x->state;
        outlet_free(x->out);
        pd_free(&x->object.ob_pd);
        return nullptr;
    }
    if (argc >= 1 && argv[0].a_type == A_SYMBOL) {
        // What the patch sends when it loads waits for the world. A world that can't even
        // be asked for is said on the outlet once the outlet is linked, at the same time.
        std::string why;
        x->state->announceResult = askWorld(x, atom_getsymbol(argv)->s_name, &why);
        if (x->state->announceResult != MARIONETTE_OK) {
            pd_error(x, "marionette: %s", why.c_str());
            x->state->pending = true;
            clock_delay(x->clock, 0);
        }
    } else if (argc >= 1) {
        pd_error(x, "marionette: the argument is a world's path");
    }
    objects.push_back(x);
    return x;
}

void destroy(Object* x) {
    settle(x, true);    // what was said while the world was read is still done
    handOver(x, true);  // and a snapshot asked for is still written
    std::erase(objects, x);
    clock_free(x->clock);
    clock_free(x->poll);
    clock_free(x->tick);
    clock_free(x->ease);
    marionette_delete(x->state->module);
    delete x->state;
}

// Pd's numbers are floats: one is taken where an int is meant only when it is a whole
// number an int holds (a cast of any other is undefined), and refused with the number.
bool whole(t_float number, int* out) {
    if (!std::isfinite(number) || number != std::floor(number) || number < -2147483648.0 || number > 2147483647.0)
        return false;
    *out = static_cast<int>(number);
    return true;
}

std::string numberText(t_float number) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(number));
    return text;
}

// N VALUE: an integer on input N.
void list(Object* x, t_symbol*, int argc, t_atom* argv) {
    if (keep(x, &s_list, argc, argv)) return;
    if (argc != 2 || argv[0].a_type != A_FLOAT || argv[1].a_type != A_FLOAT) {
        sayError(x, usageError, "a value is 'N VALUE': an input number and an integer");
        return;
    }
    int input = 0, value = 0;
    if (!whole(atom_getfloat(argv), &input) || input < 0) {
        sayError(x, usageError, "no input " + numberText(atom_getfloat(argv)) + ": an input number is a whole number from 0");
        return;
    }
    if (!whole(atom_getfloat(argv + 1), &value)) {
        sayError(x, usageError, "the value " + numberText(atom_getfloat(argv + 1)) +
                                    " is not a whole number from -2147483648 to 2147483647");
        return;
    }
    if (followClock(x)) check(x, marionette_send(x->state->module, input, value));
}

// joint LABEL VALUE: the label with '_' for its spaces.
void joint(Object* x, t_symbol* label, t_float value) {
    t_atom said[2];
    SETSYMBOL(said, label);
    SETFLOAT(said + 1, value);
    if (keep(x, gensym("joint"), 2, said)) return;
    int number = 0;
    if (!whole(value, &number)) {
        sayError(x, usageError, "the value " + numberText(value) + " is not a whole number from -2147483648 to 2147483647");
        return;
    }
    if (followClock(x)) check(x, marionette_send_label(x->state->module, label->s_name, number));
}

void behaviour(Object* x, t_float k) {
    t_atom said;
    SETFLOAT(&said, k);
    if (keep(x, gensym("behaviour"), 1, &said)) return;
    int number = 0;
    if (!whole(k, &number) || number < 0) {
        sayError(x, usageError, "no behaviour " + numberText(k) + ": a behaviour is a whole number from 0");
        return;
    }
    const std::string label = "behavior " + std::to_string(number);
    if (followClock(x)) check(x, marionette_send_label(x->state->module, label.c_str(), 1));
}

void freeze(Object* x) {
    if (keep(x, gensym("freeze"), 0, nullptr)) return;
    if (followClock(x)) check(x, marionette_send_label(x->state->module, "freeze", 0));
}

// Sixty times a logical second the live window is told the time, so behaviours run in it
// between the patch's messages (a message costs the ring one entry, nothing more).
constexpr double tickMs = 1000.0 / 60;

void tick(Object* x) {
    if (followClock(x)) clock_delay(x->tick, tickMs);
}

// The live window on the display (DISPLAY), drawn by the world process; without a
// display the module is only opened.
void open(Object* x) {
    if (keep(x, gensym("open"), 0, nullptr)) return;
    if (!followClock(x) || !check(x, marionette_open(x->state->module))) return;
    int shown = 0;
    if (check(x, marionette_show_window(x->state->module, &shown)) && shown) clock_delay(x->tick, tickMs);
}

// The picture is drawn in the world process and written by the writer thread while Pd
// goes on; it shows the scene at the logical time of the message.
void snapshot(Object* x, t_symbol*, int argc, t_atom* argv) {
    if (keep(x, gensym("snapshot"), argc, argv)) return;
    if ((argc != 1 && argc != 3) || argv[0].a_type != A_SYMBOL ||
        (argc == 3 && (argv[1].a_type != A_FLOAT || argv[2].a_type != A_FLOAT))) {
        sayError(x, usageError, "usage: snapshot FILE.png [WIDTH HEIGHT]");
        return;
    }
    if (!followClock(x)) return;
    int width = 0, height = 0;
    if (argc == 3 && (!whole(atom_getfloat(argv + 1), &width) || !whole(atom_getfloat(argv + 2), &height))) {
        sayError(x, usageError, "a picture of " + numberText(atom_getfloat(argv + 1)) + " x " +
                                    numberText(atom_getfloat(argv + 2)) + " pixels: its sides are whole numbers");
        return;
    }
    if (argc == 1 && !check(x, marionette_viewer_size(x->state->module, &width, &height))) return;
    handOver(x, true);  // one picture is drawn at a time
    if (!check(x, marionette_picture_ask(x->state->module, width, height))) return;
    x->state->asked = {true, inPatchFolder(x, atom_getsymbol(argv)->s_name), width, height};
    clock_delay(x->poll, 1);
}

// One list an input: INDEX SIDE LABEL DEFNAME AXIS SWING (spaces as '_', none as "none").
void ports(Object* x) {
    if (keep(x, gensym("ports"), 0, nullptr)) return;
    const char* text = nullptr;
    if (!followClock(x) || !check(x, marionette_ports(x->state->module, &text))) return;
    const auto word = [](const nlohmann::json& value) {
        std::string s = value.is_string() ? value.get<std::string>() : std::string("none");
        for (char& c : s)
            if (c == ' ') c = '_';
        return gensym(s.c_str());
    };
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return sayError(x, MARIONETTE_ERROR_CONTENT, "the ports did not read");
    for (const nlohmann::json& input : doc["inputs"]) {
        t_atom atoms[6];
        SETFLOAT(atoms, static_cast<t_float>(input["index"].get<int>()));
        SETSYMBOL(atoms + 1, word(input["side"]));
        SETSYMBOL(atoms + 2, word(input["label"]));
        SETSYMBOL(atoms + 3, word(input["defName"]));
        SETSYMBOL(atoms + 4, word(input["axis"]));
        SETSYMBOL(atoms + 5, word(input["swing"]));
        outlet_list(x->out, &s_list, 6, atoms);
    }
}

// One word of a message as text: a symbol as it is, a number as Pd prints it.
std::string wordOf(const t_atom& atom) {
    if (atom.a_type == A_SYMBOL) return atom_getsymbol(&atom)->s_name;
    return numberText(atom_getfloat(&atom));
}

// hands hold|off|SECONDS: who wins a joint moved by hand and by a behaviour, for every
// object of the process (the rule is the host's own: marionette_hands).
void hands(Object* x, t_symbol*, int argc, t_atom* argv) {
    if (keep(x, gensym("hands"), argc, argv)) return;
    if (argc != 1 || (argv[0].a_type != A_SYMBOL && argv[0].a_type != A_FLOAT))
        return sayError(x, usageError, "usage: hands hold|off|SECONDS");
    if (followClock(x)) check(x, marionette_hands(context, wordOf(argv[0]).c_str()));
}

void release(Object* x) {
    if (keep(x, gensym("release"), 0, nullptr)) return;
    if (followClock(x)) check(x, marionette_release(x->state->module));
}

// The behaviours stop, each joint to its rest, the hands let go.
void rest(Object* x) {
    if (keep(x, gensym("rest"), 0, nullptr)) return;
    if (followClock(x)) check(x, marionette_rest(x->state->module, nullptr));
}

// keep NAME: where the joints stand now, as a pose of that name.
void keepPose(Object* x, t_symbol*, int argc, t_atom* argv) {
    if (keep(x, gensym("keep"), argc, argv)) return;
    if (argc != 1 || (argv[0].a_type != A_SYMBOL && argv[0].a_type != A_FLOAT))
        return sayError(x, usageError, "usage: keep NAME");
    if (followClock(x)) check(x, marionette_keep_pose(x->state->module, wordOf(argv[0]).c_str()));
}

// Sixty times a logical second while a pose is recalled over a time, and once at its end.
void easeOn(Object* x) {
    if (!followClock(x)) return;
    const double left = x->easeUntil - sceneNow();
    if (left > 0) clock_delay(x->ease, std::min(tickMs, left * 1000.0));
}

// pose NAME [SECONDS]: a pose kept, at once or eased over that much scene time.
void pose(Object* x, t_symbol*, int argc, t_atom* argv) {
    if (keep(x, gensym("pose"), argc, argv)) return;
    if (argc < 1 || argc > 2 || (argv[0].a_type != A_SYMBOL && argv[0].a_type != A_FLOAT) ||
        (argc == 2 && argv[1].a_type != A_FLOAT))
        return sayError(x, usageError, "usage: pose NAME [SECONDS]");
    const double seconds = argc == 2 ? atom_getfloat(argv + 1) : 0;
    if (!followClock(x) || !check(x, marionette_recall_pose(x->state->module, wordOf(argv[0]).c_str(), seconds)))
        return;
    if (seconds > 0) {
        x->easeUntil = sceneNow() + seconds;
        clock_delay(x->ease, std::min(tickMs, seconds * 1000.0));
    }
}

// Read while Pd goes on: `ready` (or the error) comes once the world is there.
void world(Object* x, t_symbol* path) {
    t_atom said;
    SETSYMBOL(&said, path);
    if (keep(x, gensym("world"), 1, &said)) return;
    if (!*path->s_name) return sayError(x, usageError, "usage: world PATH");
    if (!followClock(x)) return;
    handOver(x, true);  // the picture of the world before
    std::string problem;
    const int asked = askWorld(x, path->s_name, &problem);
    if (asked == MARIONETTE_OK) return;
    sayError(x, asked, problem);
    if (x->state->held && !x->state->replaying) {
        x->state->held = false;
        marionette_follow(x->state->module);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void marionette_setup(void) {
    startTime = clock_getlogicaltime();
    writer = new Writer;
    marionetteClass = class_new(gensym("marionette"), reinterpret_cast<t_newmethod>(reinterpret_cast<void (*)()>(make)),
                                reinterpret_cast<t_method>(destroy), sizeof(Object), CLASS_DEFAULT,
                                A_GIMME, A_NULL);
    class_addlist(marionetteClass, reinterpret_cast<t_method>(list));
    class_addmethod(marionetteClass, reinterpret_cast<t_method>(joint), gensym("joint"), A_SYMBOL,
                    A_FLOAT, A_NULL);
    class_addmethod(marionetteClass, reinterpret_cast<t_method>(behaviour), gensym("behaviour"),
                    A_FLOAT, A_NULL);
    class_addmethod(marionetteClass, reinterpret_cast<t_method>(freeze), gensym("freeze"), A_NULL);
    class_addmethod(marionetteClass, reinterpret_cast<t_method>(open), gensym("open"), A_NULL);
    class_addmethod(marionetteClass, reinterpret_cast<t_method>(snapshot), gensym("snapshot"),
                    A_GIMME, A_NULL);
    class_addmethod(marionetteClass, reinterpret_cast<t_method>(ports), gensym("ports"), A_NULL);
    class_addmethod(marionetteClass, reinterpret_cast<t_method>(world), gensym("world"), A_SYMBOL,
                    A_NULL);
    class_addmethod(marionetteClass, reinterpret_cast<t_method>(hands), gensym("hands"), A_GIMME, A_NULL);
    class_addmethod(marionetteClass, reinterpret_cast<t_method>(release), gensym("release"), A_NULL);
    class_addmethod(marionetteClass, reinterpret_cast<t_method>(rest), gensym("rest"), A_NULL);
    class_addmethod(marionetteClass, reinterpret_cast<t_method>(keepPose), gensym("keep"), A_GIMME, A_NULL);
    class_addmethod(marionetteClass, reinterpret_cast<t_method>(pose), gensym("pose"), A_GIMME, A_NULL);
}
