/* The embedding API: Marionette modules inside another program, for instance a dataflow
 * environment that hosts them as objects of its own. One C header, one shared library
 * (libmarionette_embed.so).
 *
 * Threads: every call, on the context and on every module, is made from one thread, the
 * thread that opened the context; nothing here is locked. Worlds are read and drawn in
 * world processes of their own, so a hostile world ends only its process.
 *
 * One context a process: module types are registered once a process. A context holds any
 * number of modules.
 *
 * Errors: every call that can fail answers MARIONETTE_OK (0) or one of the codes below;
 * marionette_error() then says what went wrong. Its text lives until the next call on the
 * same thread.
 */
#ifndef MARIONETTE_EMBED_H
#define MARIONETTE_EMBED_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(MARIONETTE_EMBED_BUILDING)
#define MARIONETTE_EMBED_API __attribute__((visibility("default")))
#else
#define MARIONETTE_EMBED_API
#endif

/* The version of this header. A library answers the version it was built with; a context
 * opens only when the caller's and the library's agree. */
#define MARIONETTE_EMBED_VERSION 1

enum {
    MARIONETTE_OK = 0,
    MARIONETTE_ERROR_VERSION = 1,   /* the library is of another version than the header */
    MARIONETTE_ERROR_LIBRARY = 2,   /* the module library can't be loaded, or has no Marionette */
    MARIONETTE_ERROR_STATE = 3,     /* not now: a second context, no window yet, no world */
    MARIONETTE_ERROR_ARGUMENT = 4,  /* no such input, a size out of range, a missing argument */
    MARIONETTE_ERROR_WORLD = 5,     /* the world was refused, or its viewer stopped */
    MARIONETTE_ERROR_FILE = 6,      /* a file could not be written or read */
    MARIONETTE_ERROR_CONTENT = 7,   /* saved content that does not read */
    MARIONETTE_ERROR_DISPLAY = 8    /* the display can't be reached, or refused the window */
};

typedef struct MarionetteContext MarionetteContext;
typedef struct Marionette Marionette;

/* The version the library was built with (MARIONETTE_EMBED_VERSION of its header). */
MARIONETTE_EMBED_API int marionette_embed_version(void);

/* What the last call on this thread went wrong with ("" when it went well). */
MARIONETTE_EMBED_API const char* marionette_error(void);

/* Opens the process's context: loads the module library at library_path (the caller says
 * where it is; nothing is guessed from the running program). version is
 * MARIONETTE_EMBED_VERSION as the caller was built with it. */
MARIONETTE_EMBED_API int marionette_context_open(int version, const char* library_path,
                                                 MarionetteContext** context);
/* Deletes the context's modules that are left, then unloads the module library. */
MARIONETTE_EMBED_API void marionette_context_close(MarionetteContext* context);

/* The scene time in seconds, shared by every module of the context. It moves forward only
 * when the caller says so (it counts in whole nanoseconds, as a session's `advance` does),
 * so that the same steps give the same pictures. Up to 1e9 seconds, never back. Poses
 * being recalled over a time (marionette_recall_pose) get their values for the new time. */
MARIONETTE_EMBED_API int marionette_set_time(MarionetteContext* context, double seconds);
MARIONETTE_EMBED_API double marionette_time(const MarionetteContext* context);

/* A new Marionette module, made by cloning the registered type; deleting it closes its
 * viewer window and ends its world process. */
MARIONETTE_EMBED_API int marionette_new(MarionetteContext* context, Marionette** module);
MARIONETTE_EMBED_API void marionette_delete(Marionette* module);

/* The host's request to open the module: its "3D Viewer" window comes up (once). */
MARIONETTE_EMBED_API int marionette_open(Marionette* module);
/* Shows the live picture of the module's scene in a window on the user's X display
 * (DISPLAY), titled as the module's viewer window is ("3D Viewer"). The window is the world
 * process's own: it draws it in its own loop, at the window's size, again whenever values
 * or the scene time change (at most 60 times a second), so the caller's thread, windows
 * and event loop take no part. A module that has a window shown brings it to the front;
 * each world picked later comes up in one again. Closing the window (through the window
 * manager) ends only the window: the module, its world and its pictures go on, and this
 * call shows it again. The module must be open; before a world is picked the window comes
 * up with the first one. Without a display (DISPLAY not set) nothing is shown and the call
 * succeeds: shown (when not NULL) says whether a window is or will be on the screen. */
MARIONETTE_EMBED_API int marionette_show_window(Marionette* module, int* shown);
/* Picks a world in the module's viewer window, as a user does in its file dialog. The
 * module must be open. A world that does not exist, or that its world process refuses, is
 * MARIONETTE_ERROR_WORLD with the reason. */
MARIONETTE_EMBED_API int marionette_pick(Marionette* module, const char* world_path);

/* A pick in steps, so that the caller's thread goes on while the module's world process
 * reads the world: ask (the module must be open; the reading starts at once), see whether
 * it is read, then take it. Taking runs the pick as marionette_pick does (the description,
 * the bindings of joints and behaviours) with the world read already, and answers what
 * marionette_pick would; it waits only while the world is still being read. One pick a
 * module at a time: asking again lets the one before go. marionette_pick is an ask and a
 * take at once. */
MARIONETTE_EMBED_API int marionette_pick_ask(Marionette* module, const char* world_path);
MARIONETTE_EMBED_API int marionette_pick_ready(Marionette* module, int* ready);
MARIONETTE_EMBED_API int marionette_pick_take(Marionette* module);

/* A module's world on a time of its own, behind the context's: marionette_hold stops it
 * at seconds (from its time now on, up to the context's time, on the same nanosecond
 * grid); it then moves only by marionette_hold, until marionette_follow brings it to the
 * context's time and lets it follow the context's clock again. A world picked while the
 * module holds its time starts at that time. So a caller that kept the calls made to a
 * module while its world was read applies them, once the pick is taken, each at the time
 * it was made: the pictures are those of a pick that took no time. */
MARIONETTE_EMBED_API int marionette_hold(Marionette* module, double seconds);
MARIONETTE_EMBED_API int marionette_follow(Marionette* module);

/* The input a word names, as at every door of the host: digits are its number ("6"),
 * else its label, exact or with '_' for each space ("robot_left_elbow"). */
MARIONETTE_EMBED_API int marionette_input(Marionette* module, const char* label, int* input);
/* Delivers value on an input (by its number, or by its label as marionette_input reads
 * it) through the host's links, as a value from another module arrives. */
MARIONETTE_EMBED_API int marionette_send(Marionette* module, int input, int value);
MARIONETTE_EMBED_API int marionette_send_label(Marionette* module, const char* label, int value);

/* Hands and behaviours, Rest and poses: the calls the host's other doors have (a session's
 * `hands`, `release`, `rest`, `keep` and `pose` lines; docs/desktop.md), made by the same
 * code. */
/* Who wins a joint that a hand (a value sent here) and a running behaviour both move, for
 * every module of the process: "hold" (the value sent, until Rest or a release), "off"
 * (whichever came last; the embedding's default), or a number of seconds ("2.5": held
 * until that long after its last value). */
MARIONETTE_EMBED_API int marionette_hands(MarionetteContext* context, const char* rule);
/* Lets go of the module's joints held by hand: its running behaviour moves them again. */
MARIONETTE_EMBED_API int marionette_release(Marionette* module);
/* Rest: the behaviours stop (freeze), each bound joint goes to its angle 0, and the hands
 * let go. rested (when not NULL) is how many joints were rested. */
MARIONETTE_EMBED_API int marionette_rest(Marionette* module, int* rested);
/* Keeps where each bound joint of the module stands now (its last value, or its rest) as
 * a pose of that name, replacing one of the same name. MARIONETTE_ERROR_STATE before a
 * world is picked. */
MARIONETTE_EMBED_API int marionette_keep_pose(Marionette* module, const char* name);
/* Recalls a pose kept: at once (seconds 0), or each joint eased from where it stands over
 * that many seconds of scene time, landing exactly on the pose's values once
 * marionette_set_time has moved the time so far (the values between go as it moves). */
MARIONETTE_EMBED_API int marionette_recall_pose(Marionette* module, const char* name, double seconds);

/* What the module's viewer shows at the scene time: width x height RGBA bytes, rows top
 * first, into rgba (size bytes, at least width * height * 4). 1 to 8192 pixels each way. */
MARIONETTE_EMBED_API int marionette_picture(Marionette* module, int width, int height,
                                            unsigned char* rgba, size_t size);
/* The size of the viewer in the module's window (what a picture of size 0 x 0 is). */
MARIONETTE_EMBED_API int marionette_viewer_size(Marionette* module, int* width, int* height);

/* A picture in steps, so that the caller's thread never waits while it is drawn: ask for
 * the picture of the scene as it stands now (the values and the time so far; later ones
 * don't change it), see whether it is drawn, then take it (which waits only when it is
 * not). One picture a module is asked for at a time: asking again lets the one before go. */
MARIONETTE_EMBED_API int marionette_picture_ask(Marionette* module, int width, int height);
MARIONETTE_EMBED_API int marionette_picture_ready(Marionette* module, int* ready);
MARIONETTE_EMBED_API int marionette_picture_take(Marionette* module, unsigned char* rgba,
                                                 size_t size);
/* Writes width x height RGBA bytes as a PNG file, whole. It touches no module or context:
 * unlike every other call it may be made on any thread (to keep the work off the caller's). */
MARIONETTE_EMBED_API int marionette_png_write(const char* png_path, const unsigned char* rgba,
                                              int width, int height);

/* The same picture as a PNG file, written whole (a file that was there stays as it was
 * when the write fails). width and height 0: the size of the viewer in its window. */
MARIONETTE_EMBED_API int marionette_snapshot(Marionette* module, const char* png_path,
                                             int width, int height);

/* The module's inputs as one JSON object, the shape of `marionette-host ports --json`:
 * {"inputCount", "jointCount", "inputs": [{"index", "side", "label", "defName", "axis",
 * "swing"}, ...]}. The text lives until the next call on the module. */
MARIONETTE_EMBED_API int marionette_ports(Marionette* module, const char** json);

/* The module's saved content (its entries as a saved network holds them), and reading
 * such content back into a module, which then rebuilds its joint inputs. The text lives
 * until the next call on the module. */
MARIONETTE_EMBED_API int marionette_save_content(Marionette* module, const char** text);
MARIONETTE_EMBED_API int marionette_read_content(Marionette* module, const char* text);

#ifdef __cplusplus
}
#endif

#endif
