#include "OciLibrary.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>
#include <vector>

#include "util/Error.h"
#include "util/Paths.h"
#include "util/Platform.h"
#include "util/SharedLibrary.h"
#include "util/System.h"

namespace pelicote::oci {

namespace {

constexpr const char* WHAT_TO_SET =
    platform::CURRENT == platform::Os::Windows
        ? "Set ORACLE_HOME to the home of a full Oracle client or database (Pelicote loads "
          "%ORACLE_HOME%\\bin\\oci.dll), or, for an Instant Client, add its folder to PATH"
        : "Set ORACLE_HOME to the home of a full Oracle client or database (Pelicote loads "
          "$ORACLE_HOME/lib/libclntsh.so), or, for an Instant Client, whose folder has no lib/ "
          "subfolder, add that folder to LD_LIBRARY_PATH or register it with ldconfig";

// The places to try, in order.
std::vector<std::string> candidates(const std::optional<std::string>& oracle_home,
                                    const std::vector<std::string>& system_names) {
    std::vector<std::string> paths;
    if (oracle_home && !oracle_home->empty()) paths.push_back(library_in_home(*oracle_home));
    paths.insert(paths.end(), system_names.begin(), system_names.end());
    return paths;
}

std::string load_failure(const std::vector<std::string>& tried,
                         const std::vector<shared_library::Loaded>& failures) {
    std::string text = "Could not load the Oracle client library (tried " +
                       fmt::format("{0}", fmt::join(tried, ", "));
    // A library that was there but would not load explains more than the names that follow it.
    for (std::size_t i = 0; i + 1 < failures.size(); ++i)
        if (!failures[i].missing) text += "; " + failures[i].failure;
    text += "; last loader error: " + failures.back().failure + "). " + WHAT_TO_SET;
    return text;
}

}  // namespace

std::string library_in_home(const std::string& oracle_home) {
    if constexpr (platform::CURRENT == platform::Os::Windows)
        return paths::join(paths::join(oracle_home, "bin"), "oci.dll");
    return oracle_home + "/lib/libclntsh.so";
}

const std::vector<std::string>& system_library_names() {
    static const std::vector<std::string> names =
        platform::CURRENT == platform::Os::Windows
            ? std::vector<std::string>{"oci.dll"}
            : std::vector<std::string>{"libclntsh.so",      "libclntsh.so.23.1",
                                       "libclntsh.so.21.1", "libclntsh.so.19.1",
                                       "libclntsh.so.18.1", "libclntsh.so.12.1",
                                       "libclntsh.so.11.1"};
    return names;
}

std::unique_ptr<OciLibrary> OciLibrary::load(const std::optional<std::string>& oracle_home,
                                             const std::vector<std::string>& system_names) {
    const std::vector<std::string> tried = candidates(oracle_home, system_names);
    std::vector<shared_library::Loaded> failures;
    for (const auto& path : tried) {
        shared_library::Loaded loaded = shared_library::load(path);
        if (!loaded.handle) {
            failures.push_back(std::move(loaded));
            continue;
        }
        std::unique_ptr<OciLibrary> library(new OciLibrary(loaded.handle, path));
        library->resolve_all();
        return library;
    }
    if (tried.empty()) throw Error("Could not load the Oracle client library: no name to try");
    throw Error(load_failure(tried, failures));
}

void OciLibrary::resolve_all() {
    auto need = [this](const char* name, auto& slot) {
        if (shared_library::find_function(handle_, name, slot)) return;
        // The caller's unique_ptr closes the library as this unwinds.
        throw Error(fmt::format("The Oracle client library {0} lacks the function {1} ({2}). {3}",
                                path_, name, shared_library::failure_text(), WHAT_TO_SET));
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
    shared_library::unload(handle_);
}

const Functions& client_library() {
    // Never closed: handles may still be released while the process ends.
    static const OciLibrary* library = [] {
        return OciLibrary::load(sys::environment_variable("ORACLE_HOME")).release();
    }();
    return library->functions();
}

}  // namespace pelicote::oci
