#include "OraConn/OciLibrary.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "util/Error.h"

namespace pelicote::oci {

namespace {

constexpr const char* kWhatToSet =
    "Set ORACLE_HOME to an Oracle home holding lib/libclntsh.so, or add its folder to "
    "LD_LIBRARY_PATH";

bool is_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The places to try, in order.
std::vector<std::string> candidates(const std::optional<std::string>& oracle_home,
                                    const std::string& system_name) {
    std::vector<std::string> paths;
    if (oracle_home && !oracle_home->empty()) {
        std::string in_home = *oracle_home + "/lib/libclntsh.so";
        if (is_file(in_home)) paths.push_back(in_home);
    }
    paths.push_back(system_name);
    return paths;
}

std::string loader_message() {
    const char* message = ::dlerror();
    return message ? message : "unknown loader error";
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

std::unique_ptr<OciLibrary> OciLibrary::load(const std::optional<std::string>& oracle_home,
                                             const std::string& system_name) {
    // The first failure usually explains most (a broken library in ORACLE_HOME rather than
    // the system loader's "not found"), so its text is the one reported.
    std::optional<std::string> first_failure;
    for (const auto& path : candidates(oracle_home, system_name)) {
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            if (!first_failure) first_failure = loader_message();
            continue;
        }
        std::unique_ptr<OciLibrary> library(new OciLibrary(handle, path));
        library->resolve_all();
        return library;
    }
    throw Error(fmt::format("Could not load the Oracle client library {0} ({1}). {2}", system_name,
                            *first_failure, kWhatToSet));
}

void OciLibrary::resolve_all() {
    auto need = [this](const char* name, auto& slot) {
        if (resolve(handle_, name, slot)) return;
        // The caller's unique_ptr closes the library as this unwinds.
        throw Error(fmt::format("The Oracle client library {0} lacks the function {1} ({2}). {3}",
                                path_, name, loader_message(), kWhatToSet));
    };
    Functions& f = functions_;
    need("OCIEnvCreate", f.OCIEnvCreate);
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
