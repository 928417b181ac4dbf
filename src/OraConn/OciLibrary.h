#pragma once

#include <memory>
#include <optional>
#include <string>

#include "OraConn/OciApi.h"

namespace pelicote::oci {

// One opened Oracle client library with all the entry points of Functions resolved. The
// library is closed again when the object goes.
class OciLibrary {
  public:
    // Opens `oracle_home`/lib/libclntsh.so when `oracle_home` is given and that file exists,
    // and otherwise (or when that fails) `system_name` through the system loader
    // (LD_LIBRARY_PATH, ldconfig). Fails with an Error that carries the first loader message
    // and says what to set, or that names the first entry point the library lacks; a library
    // that was opened is closed again before the failure is thrown.
    static std::unique_ptr<OciLibrary> load(const std::optional<std::string>& oracle_home,
                                            const std::string& system_name = "libclntsh.so");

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
