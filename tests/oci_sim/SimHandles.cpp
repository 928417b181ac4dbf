#include "SimHandles.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

namespace ocisim {

namespace {

std::unordered_set<Handle*>* g_handles = nullptr;  // every live handle

std::unordered_set<Handle*>& registry() {
    if (!g_handles) g_handles = new std::unordered_set<Handle*>;
    return *g_handles;
}

bool owned_by_environment(ub4 type) {
    return type != OCI_HTYPE_ENV && type != OCI_HTYPE_BIND && type != OCI_HTYPE_DEFINE;
}

// At exit or unload: names the handles the client never freed, and drops the registry once it is
// empty. One that still holds handles stays, for a client that frees them from its own static
// destructors later.
struct UnloadReport {
    ~UnloadReport() {
        if (!g_handles) return;
        if (!g_handles->empty()) {
            std::fprintf(stderr, "oci_sim: %zu handle(s) not freed\n", g_handles->size());
            return;
        }
        delete g_handles;
        g_handles = nullptr;
    }
} g_unload_report;

void forget_references(const Handle* gone) {
    for (Handle* h : registry()) {
        if (h->type == OCI_HTYPE_SVCCTX) {
            auto* svc = static_cast<SvcCtxHandle*>(h);
            if (svc->server == gone) svc->server = nullptr;
            if (svc->session == gone) svc->session = nullptr;
        } else if (h->type == OCI_HTYPE_SESSION) {
            auto* session = static_cast<SessionHandle*>(h);
            if (session->server == gone) session->server = nullptr;
        }
    }
}

template <class T>
void erase_value(std::map<ub4, T*>& map, const Handle* value) {
    std::erase_if(map, [value](const auto& entry) { return entry.second == value; });
}

}  // namespace

Handle::Handle(ub4 handle_type, EnvHandle* owner) : type(handle_type), env(owner) {
    registry().insert(this);
    if (owned_by_environment(type)) env->children.push_back(this);
}

Handle::~Handle() {
    registry().erase(this);
    if (owned_by_environment(type)) std::erase(env->children, this);
}

EnvHandle::~EnvHandle() {
    auto doomed = std::move(children);
    children.clear();
    // Newest first, so that statements go before the connections they use.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) delete *it;
}

ServerHandle::~ServerHandle() {
    if (connection) connection->open = false;
}

StmtHandle::~StmtHandle() {
    forget_compiled();
    drop_binds_and_defines();
}

void StmtHandle::forget_compiled() {
    sqlite3_finalize(compiled);
    compiled = nullptr;
    connection.reset();
}

void StmtHandle::drop_binds_and_defines() {
    for (auto& [position, bind] : binds) delete bind;
    for (auto& [position, define] : defines) delete define;
    binds.clear();
    defines.clear();
}

std::mutex& api_mutex() {
    static std::mutex mutex;
    return mutex;
}

Handle* find_handle(const void* p, ub4 type) {
    auto* h = static_cast<Handle*>(const_cast<void*>(p));
    if (!p || !registry().contains(h) || h->type != type) return nullptr;
    return h;
}

size_t live_handle_count() {
    return registry().size();
}

void end_sessions_on(const ServerHandle* server) {
    for (Handle* h : registry()) {
        if (h->type != OCI_HTYPE_SESSION) continue;
        auto* session = static_cast<SessionHandle*>(h);
        if (session->server == server) session->server = nullptr;
    }
}

void free_handle(Handle* h) {
    if (h->type == OCI_HTYPE_BIND) {
        erase_value(static_cast<BindHandle*>(h)->stmt->binds, h);
    } else if (h->type == OCI_HTYPE_DEFINE) {
        erase_value(static_cast<DefineHandle*>(h)->stmt->defines, h);
    } else if (h->type != OCI_HTYPE_ENV) {
        forget_references(h);
    }
    delete h;
}

ErrorRecord ora_record(int code, std::string_view message) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "ORA-%05d: ", code);
    return ErrorRecord{code, prefix + std::string(message)};
}

sword fail(ErrorHandle* err, int code, std::string_view message) {
    return fail(err, ora_record(code, message));
}

sword fail(ErrorHandle* err, const ErrorRecord& record) {
    err->records = {record};
    return OCI_ERROR;
}

sword invalid_handle(const char* function, const char* why) {
    std::fprintf(stderr, "oci_sim: %s: %s\n", function, why);
    return OCI_INVALID_HANDLE;
}

}  // namespace ocisim
