// What the sanitizers are to let go of in RtMidi on JACK, for a program that runs it:
// include this in exactly one file of that program (the host program, the MIDI tests).
//   ThreadSanitizer: JACK's ring buffers (between RtMidi and the JACK server's thread) are
//   lock-free by design, and neither library is built with it, so it sees no order in what
//   they hand from thread to thread: not ours to judge. What our callback on their thread
//   does (a lock, a queue, a write to an eventfd) is small enough to read.
//   LeakSanitizer: RtMidi's JACK output leaves its ring buffers behind when it closes.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:libjack.so\n"
           "race:librtmidi.so\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:jack_ringbuffer_create\n";
}
#endif
