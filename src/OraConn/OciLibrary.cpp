#include "OraConn/OciLibrary.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>
#include <vector>

#include "util/Error.h"

namespace pelicote::oci {

namespace {

constexpr const char* WHAT_TO_SET =
    "Set ORACLE_HOME to the home of a full Oracle client or database (Pelicote loads "
    "$ORACLE_HOME/lib/libclntsh.so), or, for an Instant Client, whose folder has no lib/ "
    "subfolder, add that folder to LD_LIBRARY_PATH or register it with ldconfig";

// The places to try, in order.
std::vector<std::string> candidates(const std::optional<std::string>& oracle_home,
                                    const std::vector<std::string>& system_names) {
    std::vector<std::string> paths;
    if (oracle_home && !oracle_home->empty()) paths.push_back(*oracle_home + "/lib/libclntsh.so");
    paths.insert(paths.end(), system_names.begin(), system_names.end());
    return paths;
}

std::string loader_message() {
    const char* message = ::dlerror();
    return message ? message : "unknown loader error";
}

// Whether a loader message says only that there was no such file; any other message is about
// a library that exists and would not load (another architecture, a missing dependency).
bool is_not_found(const std::string& message) {
    return message.find("No such file or directory") != std::string::npos;
}

std::string load_failure(const std::vector<std::string>& tried,
                         const std::vector<std::string>& messages) {
    std::string text = "Could not load the Oracle client library (tried " +
                       fmt::format("{0}", fmt::join(tried, ", "));
    // A library that was there but would not load explains more than the names that follow it.
    for (std::size_t i = 0; i + 1 < messages.size(); ++i)
        if (!is_not_found(messages[i])) text += "; " + messages[i];
    text += "; last loader error: " + messages.back() + "). " + WHAT_TO_SET;
    return text;
}

// Resolves `name` into `slot`; false when the library lacks it.
template <class Fn>
bool resolve(void* handle, const char* name, Fn& slot) {
    ::dlerror();
    void* symbol = ::dlsym(handle, name);
    if (!symbol) return false;
    slot = reinterpret_cast<Fn>(symbol);
    return true;
}

}  // namespace

const std::vector<std::string>& system_library_names() {
    static const std::vector<std::string> names{
        "libclntsh.so",      "libclntsh.so.23.1", "libclntsh.so.21.1", "libclntsh.so.19.1",
        "libclntsh.so.18.1", "libclntsh.so.12.1", "libclntsh.so.11.1"};
    return names;
}

std::unique_ptr<OciLibrary> OciLibrary::load(const std::optional<std::string>& oracle_home,
                                             const std::vector<std::string>& system_names) {
    const std::vector<std::string> tried = candidates(oracle_home, system_names);
    std::vector<std::string> messages;
    for (const auto& path : tried) {
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            messages.push_back(loader_message());
            continue;
        }
        std::unique_ptr<OciLibrary> library(new OciLibrary(handle, path));
        library->resolve_all();
        return library;
    }
    if (tried.empty()) throw Error("Could not load the Oracle client library: no name to try");
    throw Error(load_failure(tried, messages));
}

void OciLibrary::resolve_all() {
    auto need = [this](const char* name, auto& slot) {
        if (resolve(handle_, name, slot)) return;
        // The caller's unique_ptr closes the library as this unwinds.
        throw Error(fmt::format("The Oracle client library {0} lacks the function {1} ({2}). {3}",
                                path_, name, loader_message(), WHAT_TO_SET));
    };
    Functions& f = functions_;
    need("OCIEnvNlsCreate", f.OCIEnvNlsCreate);
    need("OCIHandleAlloc", f.OCIHandleAlloc);
    need("OCIHandleFree", f.OCIHandleFree);
    need("OCIAttrSet", f.OCIAttrSet);
    need("OCIAttrGet", f.OCIAttrGet);
    need("OCIServerAttach", f.OCIServerAttach);
    need("OCIServerDetach", f.OCIServerDetach);
    need("OCISessionBegin", f.OCISessionBegin);
    need("OCISessionEnd", f.OCISessionEnd);
    need("OCIStmtPrepare2", f.OCIStmtPrepare2);
    need("OCIStmtRelease", f.OCIStmtRelease);
    need("OCIBindByPos", f.OCIBindByPos);
    need("OCIDefineByPos", f.OCIDefineByPos);
    need("OCIStmtExecute", f.OCIStmtExecute);
    need("OCIStmtFetch2", f.OCIStmtFetch2);
    need("OCIErrorGet", f.OCIErrorGet);
}

OciLibrary::~OciLibrary() {
    ::dlclose(handle_);
}

const Functions& client_library() {
    // Never closed: handles may still be released while the process ends.
    static const OciLibrary* library = [] {
        const char* home = std::getenv("ORACLE_HOME");
        return OciLibrary::load(home ? std::optional<std::string>(home) : std::nullopt).release();
    }();
    return library->functions();
}

}  // namespace pelicote::oci
