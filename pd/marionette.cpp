// [marionette WORLD]: one Marionette module as a Pure Data object, through the embedding
// API. Everything runs on Pd's scheduler thread; the worlds are read and drawn in world
// processes of their own. The scene time is Pd's logical time since the external loaded,
// so a patch played with -batch draws the same pictures every time.
#include "host/embed/marionette_embed.h"

#include <m_pd.h>

#include <nlohmann/json.hpp>

#include <dlfcn.h>

#include <cmath>
#include <string>

namespace {

t_class* marionetteClass = nullptr;
MarionetteContext* context = nullptr;
std::string contextError;  // why the context did not open, said to every object made
double startTime = 0;      // Pd's logical time when the external loaded

struct State {
    Marionette* module = nullptr;
    bool pending = false;  // the outlet is yet to say what became of the first world
    std::string announce;  // "" (ready) or the error
};

struct Object {
    t_object object;
    t_outlet* out;
    t_canvas* canvas;
    t_clock* clock;
    State* state;
};

// The module library lies beside this external, in the build and where it is installed.
std::string besideExternal(const char* file) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&besideExternal), &info) || !info.dli_fname) return file;
    std::string self = info.dli_fname;
    const std::size_t slash = self.find_last_of('/');
    return slash == std::string::npos ? std::string(file) : self.substr(0, slash + 1) + file;
}

bool openContext() {
    if (context) return true;
    if (!contextError.empty()) return false;
    const std::string library = besideExternal("libmarionette.so");
    if (marionette_context_open(MARIONETTE_EMBED_VERSION, library.c_str(), &context) != MARIONETTE_OK) {
        contextError = marionette_error();
        return false;
    }
    return true;
}

// A path as Pd objects take it: relative to the folder of the patch.
std::string inPatchFolder(Object* x, const char* path) {
    if (!path || path[0] == '/') return path ? path : "";
    const t_symbol* dir = canvas_getdir(x->canvas);
    return (dir && *dir->s_name) ? std::string(dir->s_name) + "/" + path : std::string(path);
}

void sayError(Object* x, const std::string& what) {
    pd_error(x, "marionette: %s", what.c_str());
    t_atom message;
    SETSYMBOL(&message, gensym(what.c_str()));
    outlet_anything(x->out, gensym("error"), 1, &message);
}

void announce(Object* x);

// Moves the scene to Pd's logical time; answers false (said) when it can't. What became
// of the world the object was made with is said before anything a method says.
bool followClock(Object* x) {
    if (x->state->pending) {
        clock_unset(x->clock);
        announce(x);
    }
    const double seconds = clock_gettimesince(startTime) / 1000.0;
    if (marionette_set_time(context, seconds) == MARIONETTE_OK) return true;
    sayError(x, marionette_error());
    return false;
}

// Answers whether the call went well; says its error when not.
bool check(Object* x, int result) {
    if (result == MARIONETTE_OK) return true;
    sayError(x, marionette_error());
    return false;
}

// Opens the module and picks the world; "" or what went wrong.
std::string pickWorld(Object* x, const char* path) {
    const std::string world = inPatchFolder(x, path);
    if (marionette_open(x->state->module) != MARIONETTE_OK ||
        marionette_pick(x->state->module, world.c_str()) != MARIONETTE_OK)
        return marionette_error();
    return "";
}

void announce(Object* x) {
    const std::string said = x->state->announce;
    x->state->announce.clear();
    x->state->pending = false;
    if (said.empty())
        outlet_anything(x->out, gensym("ready"), 0, nullptr);
    else {
        t_atom message;
        SETSYMBOL(&message, gensym(said.c_str()));
        outlet_anything(x->out, gensym("error"), 1, &message);
    }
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
    x->state = new State;
    if (marionette_new(context, &x->state->module) != MARIONETTE_OK) {
        pd_error(x, "marionette: %s", marionette_error());
        clock_free(x->clock);
        delete x->state;
        outlet_free(x->out);
        pd_free(&x->object.ob_pd);
        return nullptr;
    }
    if (argc >= 1 && argv[0].a_type == A_SYMBOL) {
        // Read now, so that what the patch sends when it loads finds the world; said on
        // the outlet once the outlet is linked, at the same logical time.
        x->state->announce = pickWorld(x, atom_getsymbol(argv)->s_name);
        if (!x->state->announce.empty()) pd_error(x, "marionette: %s", x->state->announce.c_str());
        x->state->pending = true;
        clock_delay(x->clock, 0);
    } else if (argc >= 1) {
        pd_error(x, "marionette: the argument is a world's path");
    }
    return x;
}

void destroy(Object* x) {
    clock_free(x->clock);
    marionette_delete(x->state->module);
    delete x->state;
}

// N VALUE: an integer on input N.
void list(Object* x, t_symbol*, int argc, t_atom* argv) {
    if (argc != 2 || argv[0].a_type != A_FLOAT || argv[1].a_type != A_FLOAT) {
        sayError(x, "a value is 'N VALUE': an input number and an integer");
        return;
    }
    const t_float input = atom_getfloat(argv), value = atom_getfloat(argv + 1);
    if (input != std::floor(input) || value != std::floor(value) || std::fabs(value) > 2147483647.0) {
        sayError(x, "an input number and a value are whole numbers");
        return;
    }
    if (followClock(x)) check(x, marionette_send(x->state->module, static_cast<int>(input), static_cast<int>(value)));
}

// joint LABEL VALUE: the label with '_' for its spaces.
void joint(Object* x, t_symbol* label, t_float value) {
    if (value != std::floor(value) || std::fabs(value) > 2147483647.0) {
        sayError(x, "a value is a whole number");
        return;
    }
    if (followClock(x)) check(x, marionette_send_label(x->state->module, label->s_name, static_cast<int>(value)));
}

void behaviour(Object* x, t_float k) {
    const std::string label = "behavior " + std::to_string(static_cast<int>(k));
    if (followClock(x)) check(x, marionette_send_label(x->state->module, label.c_str(), 1));
}

void freeze(Object* x) {
    if (followClock(x)) check(x, marionette_send_label(x->state->module, "freeze", 0));
}

void open(Object* x) {
    if (followClock(x)) check(x, marionette_open(x->state->module));
}

void snapshot(Object* x, t_symbol*, int argc, t_atom* argv) {
    if ((argc != 1 && argc != 3) || argv[0].a_type != A_SYMBOL ||
        (argc == 3 && (argv[1].a_type != A_FLOAT || argv[2].a_type != A_FLOAT))) {
        sayError(x, "usage: snapshot FILE.png [WIDTH HEIGHT]");
        return;
    }
    const std::string file = inPatchFolder(x, atom_getsymbol(argv)->s_name);
    const int width = argc == 3 ? static_cast<int>(atom_getfloat(argv + 1)) : 0;
    const int height = argc == 3 ? static_cast<int>(atom_getfloat(argv + 2)) : 0;
    if (argc == 3 && (width < 1 || height < 1)) {
        sayError(x, "a picture is 1 to 8192 pixels wide and high");
        return;
    }
    if (followClock(x)) check(x, marionette_snapshot(x->state->module, file.c_str(), width, height));
}

// One list an input: INDEX SIDE LABEL DEFNAME AXIS SWING (spaces as '_', none as "none").
void ports(Object* x) {
    const char* text = nullptr;
    if (!followClock(x) || !check(x, marionette_ports(x->state->module, &text))) return;
    const auto word = [](const nlohmann::json& value) {
        std::string s = value.is_string() ? value.get<std::string>() : std::string("none");
        for (char& c : s)
            if (c == ' ') c = '_';
        return gensym(s.c_str());
    };
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return sayError(x, "the ports did not read");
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

void world(Object* x, t_symbol* path) {
    if (!*path->s_name) return sayError(x, "usage: world PATH");

    if (!followClock(x)) return;
    const std::string problem = pickWorld(x, path->s_name);
    if (problem.empty())
        outlet_anything(x->out, gensym("ready"), 0, nullptr);
    else
        sayError(x, problem);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void marionette_setup(void) {
    startTime = clock_getlogicaltime();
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
}
