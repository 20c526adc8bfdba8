// A figure's camera in its viewer: moved, sent to one of the world's own viewpoints, read
// and put back (a network keeps it). Every door (the web panel, the desktop, a network
// read back) takes it this way.
// Threads: the host thread.
#pragma once

#include "host/core/Host.h"

#include <optional>
#include <string>
#include <vector>

// The camera of the figure's viewer; empty when it has no world shown.
ComRef<IWorldNavigate> cameraOf(HostSession& session, const std::string& module);
// The descriptions of its world's Viewpoints, in the scene's order ("Viewpoint N", from 1,
// for one without); empty without a world.
std::vector<std::string> viewpointsOf(HostSession& session, const std::string& module);
// Where its camera is now, once it has left the world's own; nullopt otherwise.
std::optional<WorldCamera> movedCamera(HostSession& session, const std::string& module);

// Before a save: each figure's camera that has left its world's own is kept with the
// network (as "camera:FIGURE"); one that hasn't, or shows no world, keeps none.
void keepCameras(HostSession& session);
// Once a figure is back (its world picked again): its camera put where the network kept
// it. False when it kept none, or one that can't be drawn with.
bool restoreCamera(HostSession& session, const std::string& module);
