/*
 * Loads shared-library plug-ins into the process and keeps each loaded one with its handle and
 * version text. Load adds the plug-in's directory to the data-model search path, opens the
 * library, checks that its static initialisers added no activation error, then calls its exported
 * PluginRegister. LoadDirectory loads every plug-in file in a directory in sorted order.
 */
#include <orx/framework/PluginLoader.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>

#include <orx/framework/MetaClass.h>
#include <orx/framework/NamedLogger.h>

namespace orx::framework {

namespace {

constinit orx::framework::NamedLogger g_loaderLog{"framework.plugins"};

constexpr const char* kPluginSuffix = ".plugin.so";

bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

PluginLoader& PluginLoader::Instance() {
    static PluginLoader instance;
    return instance;
}

bool PluginLoader::Load(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = path + ": " + why;
        ORX_LOG_ERROR(g_loaderLog, "Plug-in " + path + " not loaded: " + why);
        return false;
    };
    // A path that is already loaded counts as success. Paths are compared as given, so two
    // spellings of the same file are not recognised as one.
    for (const LoadedPlugin& p : m_plugins) {
        if (p.path == path)
            return true;
    }
    std::filesystem::path file(path);
    auto& classes = CMetaClassManager::Instance();
    // The plug-in's data-model description sits next to it; its static initialisers activate it.
    classes.AddDataModelPath(file.parent_path().empty() ? "." : file.parent_path().string());
    // Errors are counted before opening, so only entries added during dlopen count as this
    // plug-in's failure.
    size_t errorsBefore = classes.GetActivationErrors().size();

    // RTLD_NOW resolves all symbols at open time, so an unresolved symbol fails here rather than
    // at a later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return fail(std::string("cannot be loaded: ") + (why ? why : "unknown reason"));
    }
    if (classes.GetActivationErrors().size() > errorsBefore) {
        // Once its initialisers have run the library stays loaded: the host keeps pointers into it.
        return fail("its data model was not activated: " + classes.GetActivationErrors().back());
    }
    using RegisterFn = int (*)();
    using VersionFn = const char* (*)();
    auto reg = reinterpret_cast<RegisterFn>(dlsym(handle, "PluginRegister"));
    auto unreg = reinterpret_cast<RegisterFn>(dlsym(handle, "PluginUnregister"));
    auto version = reinterpret_cast<VersionFn>(dlsym(handle, "PluginVersion"));
    if (!reg || !unreg || !version) {
        return fail("it does not export PluginRegister, PluginUnregister and PluginVersion");
    }
    // Only std::exception is caught. A nonzero status also fails, and in either case the plug-in
    // is not recorded.
    int status = 0;
    try {
        status = reg();
    } catch (const std::exception& e) {
        return fail(std::string("PluginRegister raised: ") + e.what());
    }
    if (status != 0)
        return fail("PluginRegister returned " + std::to_string(status));
    const char* text = version();
    m_plugins.push_back(LoadedPlugin{path, handle, text ? text : ""});
    ORX_LOG_INFO(g_loaderLog, "Loaded plug-in " + path + " (" + m_plugins.back().version + ")");
    return true;
}

bool PluginLoader::LoadDirectory(const std::string& directory, std::string* error) {
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    std::error_code ec;
    // Only names ending in ".plugin.so" are collected. An iteration error stops the scan and fails
    // before anything is loaded.
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (EndsWith(name, kPluginSuffix))
            paths.push_back(it->path().string());
    }
    if (ec) {
        if (error)
            *error = directory + ": " + ec.message();
        return false;
    }
    // Sorting gives a fixed load order. The first plug-in that fails stops the rest, and its error
    // text comes from Load.
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
        if (!Load(p, error))
            return false;
    }
    return true;
}

}  // namespace orx::framework
