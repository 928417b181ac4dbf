/* The floor for bench_whole_run: the least any run of the program must do for one source, done
 * plainly in C on the same simulated site.
 *   - Load the same stand-in client library, log on to the catalog and to the source, and fetch,
 *     500 rows at a time, what the program fetches: the catalog's DBID for the source, its
 *     available pieces within the range and outside it, and the source's V$BACKUP_PIECE.
 *   - Run the agent tool's listing (and, for prune, its Oracle-home lookup) to its end.
 *   - Put the catalog's handles in one tuned hash table and look up every handle of the listing
 *     file (no CSV quoting, no per-job structure), holding back what RMAN still lists.
 *   - Report: write the aged handles to a file. Prune: write the RMAN script and run the fake
 *     RMAN in a pseudo-terminal, sending its commands and draining its output to the end.
 *
 *   floor_whole_run <libclntsh.so> <catalog user/pw@id> <source user/pw@id> <sid> <listing>
 *                   <rman|-> <output> -- <listing argv...> [-- <home lookup argv...>]
 *
 * <rman> "-" is report mode and <output> the report; otherwise <output> is the RMAN script.
 * Prints handles=N aged=N withheld=N on success.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

typedef int sword;
typedef uint32_t ub4;
typedef int32_t sb4;
typedef uint16_t ub2;
typedef int16_t sb2;

/* Constants and signatures as Oracle's OCI Programmer's Guide gives them. */
enum { OCI_SUCCESS = 0, OCI_SUCCESS_WITH_INFO = 1, OCI_NO_DATA = 100 };
enum {
    HTYPE_ENV = 1,
    HTYPE_ERROR = 2,
    HTYPE_SVCCTX = 3,
    HTYPE_STMT = 4,
    HTYPE_SERVER = 8,
    HTYPE_SESSION = 9
};
enum {
    ATTR_SERVER = 6,
    ATTR_SESSION = 7,
    ATTR_USERNAME = 22,
    ATTR_PASSWORD = 23,
    ATTR_ROWS_FETCHED = 197
};
enum { CRED_RDBMS = 1, SYSDBA = 2, NTV_SYNTAX = 1, FETCH_NEXT = 2, SQLT_STR = 5, AL32UTF8 = 873 };
enum { FETCH_ROWS = 500, WIDTH = 1024 * 4 + 1 };

static struct {
    sword (*EnvNlsCreate)(void**, ub4, void*, void*, void*, void*, size_t, void**, ub2, ub2);
    sword (*HandleAlloc)(const void*, void**, ub4, size_t, void**);
    sword (*AttrSet)(void*, ub4, void*, ub4, ub4, void*);
    sword (*AttrGet)(const void*, ub4, void*, ub4*, ub4, void*);
    sword (*ServerAttach)(void*, void*, const char*, sb4, ub4);
    sword (*SessionBegin)(void*, void*, void*, ub4, ub4);
    sword (*StmtPrepare2)(void*, void**, void*, const char*, ub4, const char*, ub4, ub4, ub4);
    sword (*StmtRelease)(void*, void*, const char*, ub4, ub4);
    sword (*BindByPos)(void*, void**, void*, ub4, void*, sb4, ub2, void*, ub2*, ub2*, ub4, ub4*,
                       ub4);
    sword (*DefineByPos)(void*, void**, void*, ub4, void*, sb4, ub2, void*, ub2*, ub2*, ub4);
    sword (*StmtExecute)(void*, void*, void*, ub4, ub4, const void*, void*, ub4);
    sword (*StmtFetch2)(void*, void*, ub4, ub2, sb4, ub4);
    sword (*ErrorGet)(void*, ub4, char*, sb4*, char*, ub4, ub4);
} oci;

static void* last_error; /* the error handle of the latest call, for its message */

static void die(const char* what) {
    fprintf(stderr, "floor_whole_run: %s\n", what);
    exit(1);
}

static void ok(sword status, const char* what) {
    if (status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO) return;
    char text[1024] = "";
    sb4 code = 0;
    if (last_error) oci.ErrorGet(last_error, 1, NULL, &code, text, sizeof text, HTYPE_ERROR);
    fprintf(stderr, "floor_whole_run: %s: %s\n", what, text);
    exit(1);
}

static void load(const char* path) {
    void* lib = dlopen(path, RTLD_NOW);
    if (!lib) die(dlerror());
    void** slots = (void**)&oci;
    const char* names[] = {
        "OCIEnvNlsCreate", "OCIHandleAlloc",  "OCIAttrSet",     "OCIAttrGet",   "OCIServerAttach",
        "OCISessionBegin", "OCIStmtPrepare2", "OCIStmtRelease", "OCIBindByPos", "OCIDefineByPos",
        "OCIStmtExecute",  "OCIStmtFetch2",   "OCIErrorGet"};
    for (size_t i = 0; i < sizeof names / sizeof *names; ++i)
        if (!(slots[i] = dlsym(lib, names[i]))) die(names[i]);
}

struct conn {
    void *env, *err, *svc;
};

static void* handle(void* env, ub4 type) {
    void* h = NULL;
    ok(oci.HandleAlloc(env, &h, type, 0, NULL), "allocating a handle");
    return h;
}

/* "user/password@identifier" */
static struct conn logon(char* text) {
    struct conn c = {0};
    char* at = strrchr(text, '@');
    char* slash = strchr(text, '/');
    if (!at || !slash) die("a connection string without / or @");
    *at = *slash = '\0';
    ok(oci.EnvNlsCreate(&c.env, 0, NULL, NULL, NULL, NULL, 0, NULL, AL32UTF8, AL32UTF8), "env");
    c.err = last_error = handle(c.env, HTYPE_ERROR);
    void* server = handle(c.env, HTYPE_SERVER);
    void* session = handle(c.env, HTYPE_SESSION);
    c.svc = handle(c.env, HTYPE_SVCCTX);
    ok(oci.ServerAttach(server, c.err, at + 1, (sb4)strlen(at + 1), 0), "attach");
    ok(oci.AttrSet(c.svc, HTYPE_SVCCTX, server, 0, ATTR_SERVER, c.err), "server");
    ok(oci.AttrSet(session, HTYPE_SESSION, text, (ub4)strlen(text), ATTR_USERNAME, c.err), "user");
    ok(oci.AttrSet(session, HTYPE_SESSION, slash + 1, (ub4)strlen(slash + 1), ATTR_PASSWORD, c.err),
       "password");
    ok(oci.SessionBegin(c.svc, c.err, session, CRED_RDBMS, strncmp(text, "sys", 4) ? 0 : SYSDBA),
       "logon");
    ok(oci.AttrSet(c.svc, HTYPE_SVCCTX, session, 0, ATTR_SESSION, c.err), "session");
    return c;
}

/* Handles back to back, each NUL-terminated, and where each starts. */
struct rows {
    char* bytes;
    size_t used, capacity;
    size_t* starts;
    size_t count, slots;
};

static void add_row(struct rows* r, const char* text, size_t n) {
    if (r->used + n + 1 > r->capacity) {
        r->capacity = (r->capacity + n + 1) * 2;
        if (!(r->bytes = realloc(r->bytes, r->capacity))) die("out of memory");
    }
    if (r->count == r->slots) {
        r->slots = r->slots ? r->slots * 2 : 1024;
        if (!(r->starts = realloc(r->starts, r->slots * sizeof *r->starts))) die("out of memory");
    }
    r->starts[r->count++] = r->used;
    memcpy(r->bytes + r->used, text, n);
    r->bytes[r->used + n] = '\0';
    r->used += n + 1;
}

/* Runs `sql` with the texts of `binds` as :1, :2, ... and appends every row to `out`. */
static void query(struct conn* c, const char* sql, char** binds, int nbinds, struct rows* out) {
    static char buffer[FETCH_ROWS * WIDTH];
    static sb2 indicators[FETCH_ROWS];
    static ub2 lengths[FETCH_ROWS], codes[FETCH_ROWS];
    void* stmt = NULL;
    void* define = NULL;
    last_error = c->err;
    ok(oci.StmtPrepare2(c->svc, &stmt, c->err, sql, (ub4)strlen(sql), NULL, 0, NTV_SYNTAX, 0), sql);
    void* binds_made[8] = {0}; /* one handle per position: reusing one would move it */
    for (int i = 0; i < nbinds; ++i)
        ok(oci.BindByPos(stmt, &binds_made[i], c->err, (ub4)i + 1, binds[i],
                         (sb4)strlen(binds[i]) + 1, SQLT_STR, NULL, NULL, NULL, 0, NULL, 0),
           "bind");
    ok(oci.StmtExecute(c->svc, stmt, c->err, 0, 0, NULL, NULL, 0), sql);
    ok(oci.DefineByPos(stmt, &define, c->err, 1, buffer, WIDTH, SQLT_STR, indicators, lengths,
                       codes, 0),
       "define");
    for (sword status = OCI_SUCCESS; status != OCI_NO_DATA;) {
        status = oci.StmtFetch2(stmt, c->err, FETCH_ROWS, FETCH_NEXT, 0, 0);
        if (status != OCI_NO_DATA) ok(status, "fetch");
        ub4 fetched = 0;
        ok(oci.AttrGet(stmt, HTYPE_STMT, &fetched, NULL, ATTR_ROWS_FETCHED, c->err), "rows");
        for (ub4 i = 0; i < fetched; ++i)
            add_row(out, buffer + (size_t)i * WIDTH, indicators[i] == -1 ? 0 : lengths[i]);
    }
    oci.StmtRelease(stmt, c->err, NULL, 0, 0);
}

/* Open addressing over a rows list: the row's index + 1 and 32 bits of its hash per slot. */
struct table {
    const struct rows* rows;
    uint32_t (*slots)[2];
    size_t mask;
};

static uint64_t fnv1a(const char* s, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ (unsigned char)s[i]) * 1099511628211ull;
    return h;
}

/* Inserts (insert != 0) or looks up one text; returns 1 when it was present. */
static int probe(struct table* t, const char* s, size_t n, uint32_t index_plus_one) {
    uint64_t h = fnv1a(s, n);
    uint32_t tag = (uint32_t)(h >> 32);
    for (size_t pos = h & t->mask;; pos = (pos + 1) & t->mask) {
        uint32_t* slot = t->slots[pos];
        if (!slot[0]) {
            if (index_plus_one) slot[0] = index_plus_one, slot[1] = tag;
            return 0;
        }
        const char* other = t->rows->bytes + t->rows->starts[slot[0] - 1];
        if (slot[1] == tag && strlen(other) == n && memcmp(other, s, n) == 0) return 1;
    }
}

static struct table index_rows(const struct rows* r) {
    size_t capacity = 8;
    while (capacity < 2 * r->count) capacity *= 2;
    struct table t = {r, calloc(capacity, sizeof *t.slots), capacity - 1};
    if (!t.slots) die("out of memory");
    for (size_t i = 0; i < r->count; ++i) {
        const char* s = r->bytes + r->starts[i];
        probe(&t, s, strlen(s), (uint32_t)i + 1);
    }
    return t;
}

static void run_to_end(char** argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status;
    if (posix_spawn(&pid, argv[0], &actions, NULL, argv, environ) != 0) die(argv[0]);
    if (waitpid(pid, &status, 0) < 0) die("waitpid");
}

static char* read_whole(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (!f) die(path);
    fseek(f, 0, SEEK_END);
    *size = (size_t)ftell(f);
    fseek(f, 0, SEEK_SET);
    char* data = malloc(*size + 1);
    if (!data || fread(data, 1, *size, f) != *size) die(path);
    fclose(f);
    data[*size] = '\0';
    return data;
}

/* The listing's handles that the catalog does not hold, less those RMAN still lists, each
 * followed by a NUL. */
static struct rows aged_handles(const char* path, struct table* catalog, struct table* still,
                                size_t* listed, size_t* withheld) {
    size_t size;
    char* listing = read_whole(path, &size);
    char* p = listing;
    struct rows aged = {0};
    for (int row = 0; row < 3 && p; ++row) p = strchr(p, '\n') ? strchr(p, '\n') + 1 : NULL;
    while (p && *p) {
        size_t line = strcspn(p, "\r\n");
        char* field = memchr(p, ',', line); /* the job id is not a handle */
        while (field && field < p + line) {
            char* next = field + 1;
            size_t n = strcspn(next, ",\r\n");
            ++*listed;
            if (!probe(catalog, next, n, 0)) {
                if (still->rows->count && probe(still, next, n, 0))
                    ++*withheld;
                else
                    add_row(&aged, next, n);
            }
            field = next + n < p + line ? next + n : NULL;
        }
        p += line;
        while (*p == '\r' || *p == '\n') ++p;
    }
    free(listing);
    return aged;
}

static void write_report(const char* path, const struct rows* aged) {
    FILE* f = fopen(path, "wb");
    if (!f) die(path);
    for (size_t i = 0; i < aged->count; ++i) fprintf(f, "%s\r\n", aged->bytes + aged->starts[i]);
    if (fclose(f) != 0) die(path);
}

static void write_script(const char* path, const struct rows* aged) {
    FILE* f = fopen(path, "wb");
    if (!f) die(path);
    fputs("run{\nconfigure channel device type 'sbt_tape' PARMS=\"ENV=(x)\";\n", f);
    fputs("delete backuppiece ", f);
    for (size_t i = 0; i < aged->count; ++i)
        fprintf(f, "%s\"%s\"", i ? ", " : "", aged->bytes + aged->starts[i]);
    fputs(";\nconfigure channel device type 'sbt_tape' clear;\n}\n", f);
    if (fclose(f) != 0) die(path);
}

/* RMAN in a pseudo-terminal with echo off: the four commands, then its output to the end. */
static void drain_rman(const char* rman, const char* target, const char* catalog,
                       const char* script) {
    struct termios settings;
    cfmakeraw(&settings);
    settings.c_lflag = ICANON;
    settings.c_oflag = OPOST | ONLCR;
    int master;
    pid_t pid = forkpty(&master, NULL, &settings, NULL);
    if (pid < 0) die("forkpty");
    if (pid == 0) {
        execl(rman, rman, (char*)NULL);
        _exit(127);
    }
    dprintf(master, "connect target %s\nconnect catalog %s\n@%s\nexit;\n", target, catalog, script);
    static char buffer[1 << 16];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    }
    int status;
    waitpid(pid, &status, 0);
    close(master);
}

#define PIECES "SELECT HANDLE FROM RC_BACKUP_PIECE WHERE DB_ID = :1 AND STATUS = 'A'"
#define DATE(n) "TO_DATE(:" #n ", 'DD-MON-YYYY HH24:MI:SS', 'NLS_DATE_LANGUAGE=AMERICAN')"
static const char* const RANGE_SQL =
    PIECES " AND START_TIME >= " DATE(2) " AND START_TIME <= " DATE(3);
static const char* const OUTSIDE_SQL =
    PIECES " AND (START_TIME < " DATE(2) " OR START_TIME > " DATE(3) " OR START_TIME IS NULL)";

/* The source's DBID in binds[0], the range of bench_whole_run's arguments file in binds[1] and
 * binds[2], and the catalog's pieces within it. */
static void fetch_range(struct conn* catalog, char* sid, char* binds[3], struct rows* pieces) {
    static struct rows dbid;
    query(catalog, "SELECT DBID FROM RC_DATABASE WHERE NAME = :1", &sid, 1, &dbid);
    if (!dbid.count) die("no such database");
    binds[0] = dbid.bytes;
    binds[1] = "01-Jan-2020 00:00:00";
    binds[2] = "31-Dec-2030 23:59:59";
    query(catalog, RANGE_SQL, binds, 3, pieces);
}

/* What RMAN still lists beyond the range: the catalog's other dates and the control file. */
static void fetch_still_available(struct conn* catalog, struct conn* source, char* binds[3],
                                  struct rows* still) {
    query(catalog, OUTSIDE_SQL, binds, 3, still);
    query(source, "SELECT HANDLE FROM V$BACKUP_PIECE WHERE STATUS = 'A'", NULL, 0, still);
}

int main(int argc, char** argv) {
    if (argc < 10 || strcmp(argv[8], "--") != 0) die("usage: see the head of floor_whole_run.c");
    char** listing_argv = argv + 9;
    char** home_argv = NULL;
    for (char** a = listing_argv; *a; ++a)
        if (strcmp(*a, "--") == 0) *a = NULL, home_argv = a + 1;
    char *target = strdup(argv[3]), *catalog_string = strdup(argv[2]), *binds[3];
    load(argv[1]);
    struct conn catalog = logon(argv[2]);
    struct conn source = logon(argv[3]);
    struct rows pieces = {0}, still = {0};
    fetch_range(&catalog, argv[4], binds, &pieces);
    run_to_end(listing_argv);
    struct table catalog_table = index_rows(&pieces);
    fetch_still_available(&catalog, &source, binds, &still);
    struct table still_table = index_rows(&still);
    size_t listed = 0, withheld = 0;
    struct rows aged = aged_handles(argv[5], &catalog_table, &still_table, &listed, &withheld);
    if (strcmp(argv[6], "-") == 0) {
        write_report(argv[7], &aged);
    } else {
        write_script(argv[7], &aged);
        if (home_argv) run_to_end(home_argv);
        drain_rman(argv[6], target, catalog_string, argv[7]);
    }
    printf("handles=%zu aged=%zu withheld=%zu\n", listed, aged.count, withheld);
    return 0;
}
