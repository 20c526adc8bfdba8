// Inside the world viewer: the Coin scene of one loaded world, the engine's start-up,
// the shared clock and the trace sink. Nothing here is seen by the control's host.
#pragma once

#include "platform/worldviewer/WorldViewer.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class SoNode;
class SoField;
class SoSeparator;

namespace worldviewer::detail {

// Starts Coin once (scene database, clock held at the host's time, messages caught).
void ensureEngine();

// A loaded world. Coin's name registry is global and outlives worlds, so each world
// keeps its own table of the names DEF'd in it.
struct World {
    std::string path;
    SoSeparator* root = nullptr;                      // one reference held
    std::unordered_map<std::string, SoNode*> names;   // each with one reference held

    World() = default;
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    ~World();

    SoNode* find(const std::string& name) const;
};

// Reads a .wrl, or a gzip-compressed .wrz or .gz, file. On failure answers nullptr and
// sets error to "Can't load world 'PATH': WHAT".
std::shared_ptr<World> loadWorld(const std::string& path, std::string* error);

// The field behind event-in `name` of node: an eventIn or exposed field of that name,
// or for "set_x" the exposed field x. nullptr when there is none.
SoField* findEventIn(SoNode* node, const std::string& name);

// The FieldType code of a field.
int fieldTypeCode(const SoField* field);

// Draws world (or, when nullptr, only the background) at width x height through
// OSMesa: RGBA bytes, rows top first, alpha 255.
bool renderWorld(const World* world, const State& state, int width, int height,
                 std::vector<std::uint8_t>* rgba, std::string* error);

// Writes an RGBA picture as a PNG file: whole to a temporary beside it, then renamed.
bool writePng(const std::string& path, const std::vector<std::uint8_t>& rgba, int width,
              int height, std::string* error);

// The scene time that the host last set.
extern double sceneTime;

// Trace: on only while a sink is set.
extern bool traceOn;
void trace(const char* line);

}  // namespace worldviewer::detail
