#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OciApi.h"

namespace pelicote::oci {

// The client library in an Oracle home: $ORACLE_HOME/lib/libclntsh.so, on Windows
// %ORACLE_HOME%\bin\oci.dll.
std::string library_in_home(const std::string& oracle_home);

// The names the system loader is asked for, in order, after the library in the Oracle home: the
// unversioned name, then the versioned names of the client releases, newest first, as an
// Instant Client folder often lacks the unversioned link. Windows has the one name oci.dll,
// found through the DLL search order.
const std::vector<std::string>& system_library_names();

// One opened Oracle client library with all the entry points of Functions resolved. The
// library is closed again when the object goes.
class OciLibrary {
  public:
    // Opens library_in_home(`oracle_home`) when `oracle_home` is given, and otherwise (or when
    // that fails) each of `system_names` in turn through the system loader (LD_LIBRARY_PATH,
    // ldconfig; PATH on Windows); the first that opens is kept. When none opens, fails with an
    // Error that names every path tried, the last loader message (and the message of any library
    // that was found but would not load) and says what to set. A library that lacks an entry point
    // fails with an Error naming it; it is closed again before the failure is thrown.
    static std::unique_ptr<OciLibrary> load(
        const std::optional<std::string>& oracle_home,
        const std::vector<std::string>& system_names = system_library_names());

    ~OciLibrary();
    OciLibrary(const OciLibrary&) = delete;
    OciLibrary& operator=(const OciLibrary&) = delete;

    const Functions& functions() const { return functions_; }
    // The name or path the library was opened by.
    const std::string& path() const { return path_; }

  private:
    OciLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    void resolve_all();

    void* handle_;
    std::string path_;
    Functions functions_;
};

// The process's client library, loaded at the first call from $ORACLE_HOME or the system
// loader and kept until the process ends. A failed load throws (and is tried again on the
// next call).
const Functions& client_library();

}  // namespace pelicote::oci
