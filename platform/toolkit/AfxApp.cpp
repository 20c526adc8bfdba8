// The application object, the start and stop of a library's toolkit life, the list of
// run-time classes, the control-container switch and the resources of a library.
#include "platform/toolkit/AfxInternal.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

struct AppState {
    std::vector<CWinApp*> apps;     // living application objects, construction order
    std::vector<CWinApp*> pending;  // constructed, InitInstance not yet run
    std::vector<CWinApp*> started;  // InitInstance ran, ExitInstance not yet
    std::vector<const CRuntimeClass*> classes;
    bool containerEnabled = false;
    bool toolkitStarted = false;
};

// Never destroyed: application objects and class-list entries of other libraries leave
// from static destructors that may run after this library's own.
AppState& state() {
    static auto* s = new AppState;
    return *s;
}

void erase(std::vector<CWinApp*>& list, CWinApp* app) {
    list.erase(std::remove(list.begin(), list.end(), app), list.end());
}

std::string fileStem(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

std::string mainProgramPath() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    buffer[n] = '\0';
    return buffer;
}

}  // namespace

std::string afx::appName() {
    CWinApp* app = AfxGetApp();
    return app ? app->m_pszAppName : std::string();
}

// ---------------------------------------------------------------- objects and classes

CObject::~CObject() = default;

CObject* CRuntimeClass::CreateObject() const {
    if (!m_pfnCreateObject) return nullptr;
    try {
        return m_pfnCreateObject();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

const CRuntimeClass* CRuntimeClass::FromName(const char* name) {
    if (!name) return nullptr;
    const auto& classes = state().classes;
    for (auto it = classes.rbegin(); it != classes.rend(); ++it)
        if ((*it)->m_lpszClassName && std::strcmp((*it)->m_lpszClassName, name) == 0) return *it;
    return nullptr;
}

AfxClassListEntry::AfxClassListEntry(const CRuntimeClass& runtimeClass) : class_(&runtimeClass) {
    state().classes.push_back(class_);
}

AfxClassListEntry::~AfxClassListEntry() {
    auto& classes = state().classes;
    auto it = std::find(classes.rbegin(), classes.rend(), class_);
    if (it != classes.rend()) classes.erase(std::next(it).base());
}

// ---------------------------------------------------------------- application

CWinApp::CWinApp(const char* appName) {
    // The object sits in the static data of the library that defines it.
    m_libraryPath = afx::libraryOfAddress(this);
    if (m_libraryPath.empty()) m_libraryPath = mainProgramPath();
    m_pszAppName = appName ? appName : fileStem(m_libraryPath);
    state().apps.push_back(this);
    state().pending.push_back(this);
}

CWinApp::~CWinApp() {
    erase(state().apps, this);
    erase(state().pending, this);
    erase(state().started, this);
}

bool CWinApp::InitInstance() { return true; }
int CWinApp::ExitInstance() { return 0; }

CWinApp* AfxGetApp() { return state().apps.empty() ? nullptr : state().apps.back(); }

const char* AfxGetAppName() {
    CWinApp* app = AfxGetApp();
    return app ? app->m_pszAppName.c_str() : "";
}

void AfxEnableControlContainer() { state().containerEnabled = true; }
bool AfxControlContainerEnabled() { return state().containerEnabled; }

// ---------------------------------------------------------------- resources

const AfxResource* AfxFindResource(const char* type, int id) {
    CWinApp* app = AfxGetApp();
    if (!app || !type) return nullptr;
    // RTLD_NOLOAD: only a library that is loaded already; the handle is a reference that
    // is given back at once.
    void* handle = dlopen(app->m_libraryPath.c_str(), RTLD_NOLOAD | RTLD_LAZY);
    if (!handle) handle = dlopen(nullptr, RTLD_LAZY);
    if (!handle) return nullptr;
    const auto* table = static_cast<const AfxResourceTable*>(dlsym(handle, "afxResources"));
    dlclose(handle);
    if (!table || !table->entries) return nullptr;
    for (std::size_t i = 0; i < table->count; ++i) {
        const AfxResource& r = table->entries[i];
        if (r.id == id && r.type && std::strcmp(r.type, type) == 0) return &r;
    }
    return nullptr;
}

// ---------------------------------------------------------------- library life

namespace afxdriver {

int startLibraryApps() {
    AppState& s = state();
    if (!s.toolkitStarted) {
        afx::backend().start();
        s.toolkitStarted = true;
    }
    std::vector<CWinApp*> starting;
    starting.swap(s.pending);
    int count = 0;
    for (CWinApp* app : starting) {
        if (std::find(s.apps.begin(), s.apps.end(), app) == s.apps.end()) continue;
        s.started.push_back(app);
        ++count;
        afx::deliver(nullptr, [&] { app->InitInstance(); });
    }
    return count;
}

void stopLibraryApps(const std::string& libraryPath) {
    AppState& s = state();
    std::vector<std::string> libraries;
    std::vector<CWinApp*> stopping;
    for (auto it = s.started.rbegin(); it != s.started.rend(); ++it)
        if (libraryPath.empty() || (*it)->m_libraryPath == libraryPath) stopping.push_back(*it);
    for (CWinApp* app : stopping) {
        erase(s.started, app);
        libraries.push_back(app->m_libraryPath);
        afx::deliver(nullptr, [&] { app->ExitInstance(); });
    }
    if (!libraryPath.empty()) libraries.push_back(libraryPath);
    // The library's code is about to go: no window may keep calling into it.
    std::vector<HWND> doomed;
    for (const auto& w : afx::allWindows())
        if (w->alive && std::find(libraries.begin(), libraries.end(), w->library) != libraries.end())
            doomed.push_back(w.get());
    for (HWND w : doomed) afx::destroyWindow(w);
}

void setControlContainerEnabled(bool on) { state().containerEnabled = on; }

}  // namespace afxdriver
