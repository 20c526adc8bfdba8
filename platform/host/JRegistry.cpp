// The type registry that module libraries fill while they load.
#include "platform/host/JHost.h"

#include <algorithm>

JRegistry& JRegistry::instance() {
    // Never destroyed: at exit, prototypes may belong to libraries already finalised, and
    // running their destructors then would call into code that has shut down.
    static auto* registry = new JRegistry;
    return *registry;
}

void JRegistry::beginLibrary(int tag) { loading_ = tag; }
void JRegistry::endLibrary() { loading_ = 0; }

void JRegistry::removeLibrary(int tag) {
    // Prototypes are destroyed here, while their library's code is still loaded.
    std::erase_if(entries_, [tag](const JTypeEntry& e) { return e.library == tag; });
}

void JRegistry::add(const JObject& object) {
    const char* className = object.className();
    if (!className) return;
    const std::string name = className;

    auto count = std::find_if(counts_.begin(), counts_.end(),
                              [&](const auto& c) { return c.first == name; });
    if (count == counts_.end()) {
        counts_.emplace_back(name, 1);
    } else {
        ++count->second;
    }

    std::unique_ptr<JModuleObj> prototype;
    if (dynamic_cast<const JModuleObj*>(&object)) {
        std::unique_ptr<JObject> copy(object.clone());
        if (auto* module = dynamic_cast<JModuleObj*>(copy.get())) {
            copy.release();
            prototype.reset(module);
        }
    }

    // A later registration of the same name replaces the earlier one.
    auto entry = std::find_if(entries_.begin(), entries_.end(),
                              [&](const JTypeEntry& e) { return e.name == name; });
    if (entry == entries_.end()) {
        entries_.emplace_back();
        entry = entries_.end() - 1;
        entry->name = name;
    }
    entry->prototype = std::move(prototype);
    entry->registeredFrom = &object;
    entry->library = loading_;
}

const JTypeEntry* JRegistry::find(const std::string& name) const {
    for (const auto& e : entries_)
        if (e.name == name) return &e;
    return nullptr;
}

std::vector<std::string> JRegistry::names() const {
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.name);
    return out;
}

int JRegistry::registrations(const std::string& name) const {
    for (const auto& c : counts_)
        if (c.first == name) return c.second;
    return 0;
}

std::unique_ptr<JModuleObj> JRegistry::create(const std::string& name) const {
    const JTypeEntry* entry = find(name);
    if (!entry || !entry->prototype) return nullptr;
    std::unique_ptr<JObject> copy(entry->prototype->clone());
    auto* module = dynamic_cast<JModuleObj*>(copy.get());
    if (!module) return nullptr;
    copy.release();
    return std::unique_ptr<JModuleObj>(module);
}

void JRegistry::clear() {
    entries_.clear();
    counts_.clear();
    loading_ = 0;
}
