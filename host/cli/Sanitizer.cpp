// The program runs RtMidi on JACK (live --midi): the sanitizers' settings for it.
#include "host/midi/SanitizerSuppressions.h"
