// The anchor of a pick: a program that starts, reads a world and draws it once at
// 640 x 480 with Coin3D and OSMesa alone (bench/BareCoin.h), with the camera it is given
// (the world viewer's, so that both draw the same view). bench_worldprocess times it
// beside a pick. Arguments: the world, then position (3), orientation (4), height
// angle, near and far distances.
#include "BareCoin.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 12) {
        std::fprintf(stderr, "usage: bare_pick WORLD X Y Z QX QY QZ QW HEIGHT-ANGLE NEAR FAR\n");
        return 2;
    }
    float numbers[10];
    for (int i = 0; i < 10; ++i) numbers[i] = std::strtof(argv[2 + i], nullptr);
    bare::Camera camera{{numbers[0], numbers[1], numbers[2]},
                        {numbers[3], numbers[4], numbers[5], numbers[6]},
                        numbers[7],
                        numbers[8],
                        numbers[9]};
    try {
        bare::Picture picture(argv[1], 640, 480, camera);
        return picture.draw().empty() ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bare_pick: %s\n", e.what());
        return 1;
    }
}
