// Loading a module library into the host: static initialisation (which registers the
// library's module types), then the toolkit's start for the library's application
// object; unloading in the reverse order.
// Threads: loading, unloading and every call into the library on the host thread.
#pragma once

#include <string>

class ModuleLibrary {
public:
    ModuleLibrary() = default;
    ~ModuleLibrary();  // unloads
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    // Loads the library at path; false with error() set when it can't be loaded.
    bool load(const std::string& path);
    // Every module made from the library's types must be destroyed before this.
    void unload();
    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

    // A symbol the library exports, or nullptr.
    void* symbol(const char* name) const;

    // The module library beside the running program (MARIONETTE_LIBRARY overrides it).
    static std::string defaultPath();
    // A library of the build beside the running program: its lib/ folder holds them.
    static std::string besideProgram(const std::string& file);

private:
    void* handle_ = nullptr;
    int tag_ = 0;
    std::string path_;
    std::string error_;
};
