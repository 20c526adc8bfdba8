/* Poses a figure with the embedding API and writes its picture:
 *
 *     pose LIBRARY WORLD PICTURE.png
 *
 * LIBRARY is the module library (build/lib/libmarionette.so), WORLD a world with its
 * description beside it (examples/robot/robot.wrl). Every call answers a code; on
 * anything but MARIONETTE_OK, marionette_error() says what went wrong. */
#include "marionette_embed.h"

#include <stdio.h>

static int failed(const char* step) {
    fprintf(stderr, "pose: %s: %s\n", step, marionette_error());
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: pose LIBRARY WORLD PICTURE.png\n");
        return 2;
    }
    MarionetteContext* context = NULL;
    if (marionette_context_open(MARIONETTE_EMBED_VERSION, argv[1], &context) != MARIONETTE_OK)
        return failed("open the context");

    int status = 1;
    Marionette* robot = NULL;
    if (marionette_new(context, &robot) != MARIONETTE_OK) {
        failed("make a module");
        goto close;
    }
    /* As a user does: open the module's viewer, pick the world in it. */
    if (marionette_open(robot) != MARIONETTE_OK || marionette_pick(robot, argv[2]) != MARIONETTE_OK) {
        failed("pick the world");
        goto close;
    }

    /* Values by label (exact, or '_' for each space) and by number; time moves only
     * when the caller says, so the picture is the same on every run. */
    int elbow = -1;
    if (marionette_send_label(robot, "robot left shoulder", 45291) != MARIONETTE_OK ||
        marionette_input(robot, "robot_left_elbow", &elbow) != MARIONETTE_OK ||
        marionette_send(robot, elbow, 50000) != MARIONETTE_OK ||
        marionette_set_time(context, 0.5) != MARIONETTE_OK) {
        failed("pose the figure");
        goto close;
    }

    /* 320 x 240 pixels, written whole (a picture there before stays if this fails). */
    if (marionette_snapshot(robot, argv[3], 320, 240) != MARIONETTE_OK) {
        failed("write the picture");
        goto close;
    }
    printf("pose: the left elbow is input %d; the picture is in %s\n", elbow, argv[3]);
    status = 0;

close:
    marionette_context_close(context); /* deletes the module and ends its world process */
    return status;
}
