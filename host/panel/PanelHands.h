// The page's camera and touch messages, read into requests for the host thread: the
// picture orbited, zoomed, panned, sent home or to one of the world's viewpoints, and
// the figure taken by the hand in it (a limb or a reach), in the picture's pixels.
// Threads: any (it only reads the message).
#pragma once

#include "host/panel/WebPanel.h"

#include <nlohmann/json_fwd.hpp>

// A message of type "camera" or "touch" read into request (command, input: the verb,
// seconds and to: its two numbers, value: a viewpoint's index or 1 for a reach, width and
// height: the picture's size the pixels belong to). False when the message is of another
// type. A message of those types that is not right gets request->fault and ->why.
bool readHandsMessage(const nlohmann::json& message, PanelRequest* request);
