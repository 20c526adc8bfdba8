// The video module, libmarionette-video.so: H.264 in MP4 through FFmpeg's libraries
// behind four calls. host/frames/Video.cpp loads it for the first video a process writes,
// so that a command writing none neither links nor loads those libraries (about 100 of
// them, most of a start's time).
// Threads: one video is used on one thread at a time; videos are independent.
#pragma once

#include <cstdint>
#include <string>

struct VideoModuleEntries {
    int version;  // 1
    // A video started at path for pictures of width x height (both even), fps a second;
    // nullptr with *error set (what failed, naming the file) when it can't be.
    void* (*open)(const char* path, int width, int height, double fps, std::string* error);
    // One picture of at least width x height, RGBA rows top first, stride bytes apart,
    // shown from frame number `frame` (each above the last). False with *error set.
    bool (*write)(void* video, const std::uint8_t* rgba, int stride, std::int64_t frame, std::string* error);
    // Encodes what is held back and finishes the file; after it the video takes no more.
    // False with *error set.
    bool (*close)(void* video, std::string* error);
    void (*free)(void* video);  // closes the file if close was not called (errors dropped)
};
using VideoModuleFunction = const VideoModuleEntries* (*)();
// The module's one exported name.
#define MARIONETTE_VIDEO_ENTRY "marionetteVideo"
