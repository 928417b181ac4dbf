/* The floor for bench_whole_run: the least any run of the program must do for one source, done
 * plainly in C on the same simulated site, in the program's order so that each phase can be set
 * beside the program's own.
 *   setup    Load the same stand-in client library and log on to the catalog and the source.
 *   catalog  Read the source's DBID from its V$DATABASE, check that the catalog holds it, and
 *            fetch, 500 rows at a time, its available pieces within the range, each handle
 *            copied once into memory that never moves.
 *   index    Put those handles in one hash table.
 *   listing  Run the agent tool's listing to its end.
 *   read     Read the listing file a chunk at a time into one reused buffer, keep the handles
 *            that the table lacks (the candidates) with their job ids, drop the rest.
 *   still    Free the catalog's handles and table; fetch what RMAN still lists beyond the range
 *            (the catalog's other dates and the source's control file), index it, and hold
 *            back the candidates it holds. Prune: then fetch what RMAN's repository records
 *            as expired or unavailable (the catalog's and the control file's), index it, and
 *            keep only the candidates it holds, which RMAN can name. Report: count the
 *            candidates that the repository records as unavailable and as expired.
 *   output   Report: the aged handles by job, as CSV rows. Prune: the first batch's RMAN script.
 *   homes    (prune) Run the agent tool's Oracle-home lookup to its end.
 *   rman     (prune) Run the fake RMAN in a pseudo-terminal and log on; then per batch of at
 *            most 1,000 handles write its script, send "@script" and read RMAN's output up to
 *            its end-of-file line; then "exit;" and drain its output.
 *   relist   (prune) Run the agent tool's listing again to its end and read it, counting the
 *            handles that RMAN was asked to delete and that it still lists.
 *   exit     Remove the listing file (and the script), as the program removes its working folder.
 *
 *   floor_whole_run <libclntsh.so> <catalog user/pw@id> <source user/pw@id> <sid> <listing>
 *                   <rman|-> <output> -- <listing argv...> [-- <home lookup argv...>]
 *
 * <rman> "-" is report mode and <output> the report; otherwise <output> is the RMAN script.
 * A prune also prints still=N, the handles the second listing still holds.
 * Prints "mark <phase> <seconds>" as each phase begins and "mark end <seconds>" after the last
 * (CLOCK_MONOTONIC), then handles=N aged=N withheld=N unavailable=N expired=N.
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
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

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

static void mark(const char* phase) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    printf("mark %s %.6f\n", phase, (double)now.tv_sec + (double)now.tv_nsec / 1e9);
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

/* Texts back to back, each a 2-byte length then its bytes, in address space reserved once:
 * nothing is ever copied to grow, and pages are touched only as texts are written. */
enum { RESERVE = (size_t)1 << 36 };
struct texts {
    char* bytes;
    size_t used, count;
};

/* `size` bytes of zeroes in huge pages where the system has them: a page fault per 2 MiB
 * rather than per 4 KiB. */
enum { HUGE = 2 << 20 };
static void* fresh(size_t size) {
    char* p = mmap(NULL, size + HUGE, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) die("mmap");
    p = (char*)(((uintptr_t)p + HUGE - 1) & ~(uintptr_t)(HUGE - 1));
    madvise(p, size, MADV_HUGEPAGE);
    return p;
}

static struct texts reserve(void) {
    struct texts t = {fresh(RESERVE), 0, 0};
    return t;
}

/* Gives back the pages (the address space stays reserved: this program is short-lived). */
static void release(struct texts* t) {
    madvise(t->bytes, RESERVE, MADV_DONTNEED);
    t->bytes = NULL;
}

static size_t add_text(struct texts* t, const char* text, size_t n) {
    size_t at = t->used;
    uint16_t length = (uint16_t)n;
    memcpy(t->bytes + at, &length, 2);
    memcpy(t->bytes + at + 2, text, n);
    t->used += n + 2;
    ++t->count;
    return at;
}

static size_t length_at(const struct texts* t, size_t at) {
    uint16_t length;
    memcpy(&length, t->bytes + at, 2);
    return length;
}

/* Runs `sql` with the texts of `binds` as :1, :2, ... and adds every row to `out`. */
static void query(struct conn* c, const char* sql, char** binds, int nbinds, struct texts* out) {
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
            add_text(out, buffer + (size_t)i * WIDTH, indicators[i] == -1 ? 0 : lengths[i]);
    }
    oci.StmtRelease(stmt, c->err, NULL, 0, 0);
}

/* Open addressing over a texts list, three quarters full at most: per slot the text's offset + 1
 * and 32 bits of its hash. The hash picks a text's first slot by a multiplication, which fits any
 * table size; the low 32 bits are the tag. */
struct table {
    const struct texts* texts;
    uint32_t (*slots)[2];
    size_t size;
};

static size_t home(const struct table* t, uint64_t h) {
    return (size_t)(((unsigned __int128)h * t->size) >> 64);
}

static size_t next_slot(const struct table* t, size_t pos) {
    return pos + 1 == t->size ? 0 : pos + 1;
}

static uint64_t hash(const char* s, size_t n) {
    uint64_t h = n * 0x9E3779B97F4A7C15ull, word;
    for (; n >= 8; s += 8, n -= 8) {
        memcpy(&word, s, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    word = 0;
    memcpy(&word, s, n);
    h = (h ^ word) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

static int equal_at(const struct table* t, uint32_t slot_value, const char* s, size_t n) {
    size_t at = slot_value - 1;
    return length_at(t->texts, at) == n && memcmp(t->texts->bytes + at + 2, s, n) == 0;
}

static void insert(struct table* t, size_t at, uint64_t h) {
    const char* s = t->texts->bytes + at + 2;
    size_t n = length_at(t->texts, at);
    for (size_t pos = home(t, h);; pos = next_slot(t, pos)) {
        uint32_t* slot = t->slots[pos];
        if (!slot[0]) {
            slot[0] = (uint32_t)at + 1, slot[1] = (uint32_t)h;
            return;
        }
        if (slot[1] == (uint32_t)h && equal_at(t, slot[0], s, n)) return;
    }
}

enum { BATCH = 64 };

/* Inserts in batches: the slots of a batch are requested from memory before any is written. */
static struct table index_texts(const struct texts* r) {
    const size_t size = r->count + r->count / 3 + 8;
    struct table t = {r, fresh(size * sizeof *t.slots), size};
    size_t at[BATCH];
    uint64_t h[BATCH];
    for (size_t next = 0; next < r->used;) {
        size_t count = 0;
        for (; count < BATCH && next < r->used; ++count, next += 2 + length_at(r, next)) {
            at[count] = next;
            h[count] = hash(r->bytes + next + 2, length_at(r, next));
            __builtin_prefetch(t.slots[home(&t, h[count])], 1);
        }
        for (size_t i = 0; i < count; ++i) insert(&t, at[i], h[i]);
    }
    return t;
}

/* Sets found[i] for each of `count` texts that the table holds: every slot is requested from
 * memory first, then every candidate text, so that the misses overlap. */
static void look_up(const struct table* t, const char* const* s, const size_t* n, size_t count,
                    char* found) {
    uint64_t h[BATCH];
    for (size_t i = 0; i < count; ++i) {
        h[i] = hash(s[i], n[i]);
        __builtin_prefetch(t->slots[home(t, h[i])]);
    }
    for (size_t i = 0; i < count; ++i) {
        uint32_t first = t->slots[home(t, h[i])][0];
        if (first) __builtin_prefetch(t->texts->bytes + first - 1);
    }
    for (size_t i = 0; i < count; ++i) {
        found[i] = 0;
        for (size_t pos = home(t, h[i]);; pos = next_slot(t, pos)) {
            const uint32_t* slot = t->slots[pos];
            if (!slot[0]) break;
            if (slot[1] == (uint32_t)h[i] && equal_at(t, slot[0], s[i], n[i])) {
                found[i] = 1;
                break;
            }
        }
    }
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

/* The candidates of a listing: per job with any, its id then its candidates, each job id
 * preceded by a text of length 0 (no handle is empty). */
struct candidates {
    struct texts list;
    size_t handles;
};

/* How many of the candidates `table` holds. */
static size_t count_in(const struct candidates* c, const struct table* table) {
    const struct texts* l = &c->list;
    size_t count = 0;
    for (size_t at = 0; at < l->used;) {
        size_t n = length_at(l, at);
        if (n == 0) { /* a job: its id follows */
            at += 4 + length_at(l, at + 2);
            continue;
        }
        const char* s = l->bytes + at + 2;
        char found = 0;
        if (table->texts->count) look_up(table, &s, &n, 1, &found);
        count += found != 0;
        at += 2 + n;
    }
    return count;
}

static const char* const STATUS_SQL =
    "SELECT HANDLE FROM RC_BACKUP_PIECE WHERE DB_ID = :1 AND STATUS = :2";

/* How many of the candidates the catalog and the control file record with `status`. */
static size_t count_recorded(struct conn* catalog, struct conn* source, char* dbid, char* status,
                             const struct candidates* aged) {
    char* binds[2] = {dbid, status};
    struct texts recorded = reserve();
    query(catalog, STATUS_SQL, binds, 2, &recorded);
    query(source, "SELECT HANDLE FROM V$BACKUP_PIECE WHERE STATUS = :1", &status, 1, &recorded);
    struct table table = index_texts(&recorded);
    const size_t count = count_in(aged, &table);
    madvise(table.slots, table.size * sizeof *table.slots, MADV_DONTNEED);
    release(&recorded);
    return count;
}

/* One job row "id,h1,h2,...": keeps the handles that `catalog` lacks; with `count_found`, only
 * counts those it holds. */
static int count_found = 0;
static void read_row(const char* p, const char* end, const struct table* catalog,
                     struct candidates* out, size_t* listed) {
    const char* comma = memchr(p, ',', (size_t)(end - p));
    if (!comma) return;
    const char* s[BATCH];
    size_t n[BATCH], count = 0;
    char found[BATCH];
    int job_added = 0;
    for (const char* field = comma + 1; field <= end;) {
        const char* stop = memchr(field, ',', (size_t)(end - field));
        if (!stop) stop = end;
        s[count] = field, n[count] = (size_t)(stop - field), ++count, ++*listed;
        field = stop + 1;
        if (count < BATCH && field <= end) continue;
        look_up(catalog, s, n, count, found);
        for (size_t i = 0; i < count; ++i) {
            if (count_found) {
                out->handles += found[i] != 0;
                continue;
            }
            if (found[i]) continue;
            if (!job_added) add_text(&out->list, "", 0), add_text(&out->list, p, comma - p);
            job_added = 1;
            add_text(&out->list, s[i], n[i]);
            ++out->handles;
        }
        count = 0;
    }
}

/* The listing file, read through one buffer: three leading rows skipped, then job rows. */
static struct candidates read_listing(const char* path, const struct table* catalog,
                                      size_t* listed) {
    enum { CHUNK = 1 << 20 };
    static char buffer[2 * CHUNK];
    int fd = open(path, O_RDONLY);
    if (fd < 0) die(path);
    struct candidates out = {reserve(), 0};
    size_t held = 0, row = 0;
    for (;;) {
        ssize_t got = read(fd, buffer + held, CHUNK);
        if (got < 0) die(path);
        held += (size_t)got;
        const char* p = buffer;
        const char* end = buffer + held;
        for (const char* nl; (nl = memchr(p, '\n', (size_t)(end - p))) || (got == 0 && p < end);) {
            const char* line_end = nl ? nl : end;
            const char* text_end = line_end > p && line_end[-1] == '\r' ? line_end - 1 : line_end;
            if (++row > 3) {
                read_row(p, text_end, catalog, &out, listed);
            }
            p = nl ? nl + 1 : end;
        }
        held = (size_t)(end - p);
        memmove(buffer, p, held);
        if (got == 0) break;
    }
    close(fd);
    return out;
}

/* Drops the candidates that `table` holds (drop_found) or lacks (!drop_found); returns how
 * many. */
static size_t drop_where(struct candidates* c, const struct table* table, int drop_found) {
    size_t dropped = 0;
    struct texts* l = &c->list;
    size_t kept = 0;
    size_t job_at = 0, job_kept_at = 0;
    for (size_t at = 0; at < l->used;) {
        size_t n = length_at(l, at);
        if (n == 0) { /* a job: its id follows */
            size_t id = at + 2;
            size_t id_n = length_at(l, id);
            job_at = kept;
            memmove(l->bytes + kept, l->bytes + at, 4 + id_n);
            kept += 4 + id_n;
            job_kept_at = kept;
            at = id + 2 + id_n;
            continue;
        }
        const char* s = l->bytes + at + 2;
        char found = 0;
        if (table->texts->count) look_up(table, &s, &n, 1, &found);
        if (!found == !drop_found) {
            ++dropped;
        } else {
            memmove(l->bytes + kept, l->bytes + at, 2 + n);
            kept += 2 + n;
        }
        at += 2 + n;
        if ((at == l->used || length_at(l, at) == 0) && kept == job_kept_at) kept = job_at;
    }
    l->used = kept;
    c->handles -= dropped;
    return dropped;
}

/* "JobID,PieceList" then "id,h1,h2" per job, each line ended by CR LF. */
static void write_report_rows(FILE* f, const struct candidates* c) {
    const struct texts* l = &c->list;
    fputs("JobID,PieceList", f);
    for (size_t at = 0; at < l->used;) {
        size_t n = length_at(l, at);
        const char* s = l->bytes + at + 2;
        if (n == 0) { /* a job: its id follows */
            size_t id_n = length_at(l, at + 2);
            fprintf(f, "\r\n%.*s", (int)id_n, s + 2);
            at += 4 + id_n;
            continue;
        }
        fputc(',', f);
        fwrite(s, 1, n, f);
        at += 2 + n;
    }
    fputs("\r\n", f);
}

/* The handles of `c` in order, without the job ids. */
struct names {
    const char** s;
    size_t* n;
    size_t count;
};
static struct names handles_of(const struct candidates* c) {
    struct names out = {malloc(c->handles * sizeof(char*) + 1),
                        malloc(c->handles * sizeof(size_t) + 1), 0};
    const struct texts* l = &c->list;
    for (size_t at = 0; at < l->used;) {
        size_t n = length_at(l, at);
        if (n == 0) { /* a job: its id follows */
            at += 4 + length_at(l, at + 2);
            continue;
        }
        out.s[out.count] = l->bytes + at + 2, out.n[out.count++] = n;
        at += 2 + n;
    }
    return out;
}

/* One batch's script: the handles [from, from + count) of `names`. */
static void write_batch(const char* path, const struct names* names, size_t from, size_t count) {
    char hidden[4096];
    snprintf(hidden, sizeof hidden, "%s.partial", path);
    FILE* f = fopen(hidden, "wb");
    if (!f) die(hidden);
    setvbuf(f, NULL, _IOFBF, 1 << 16);
    fputs(
        "run{\nallocate channel pelicote_sbt device type 'sbt_tape' PARMS=\"ENV=(x)\";\n"
        "delete noprompt backuppiece ",
        f);
    for (size_t i = from; i < from + count; ++i) {
        fputs(i == from ? "\"" : ", \"", f);
        fwrite(names->s[i], 1, names->n[i], f);
        fputc('"', f);
    }
    fputs(";\nrelease channel pelicote_sbt;\n}\n", f);
    if (fflush(f) != 0 || fsync(fileno(f)) != 0 || fclose(f) != 0 || rename(hidden, path) != 0)
        die(path);
}

/* The report: "id,h1,h2\r\n" per job. */
static void write_report(const char* path, const struct candidates* c) {
    /* Like the program, the file appears under its name only whole and on disk. */
    char hidden[4096];
    snprintf(hidden, sizeof hidden, "%s.partial", path);
    FILE* f = fopen(hidden, "wb");
    if (!f) die(hidden);
    setvbuf(f, NULL, _IOFBF, 1 << 16);
    write_report_rows(f, c);
    if (fflush(f) != 0 || fsync(fileno(f)) != 0 || fclose(f) != 0 || rename(hidden, path) != 0)
        die(path);
}

/* Reads RMAN's output into `out` until `text` has come (anywhere, across reads) or the output
 * ends; returns the bytes read. */
static size_t read_until(int master, int out, const char* text, const char* transcript) {
    static char buffer[(1 << 16) + 64];
    const size_t keep = strlen(text) - 1;
    size_t held = 0, drained = 0;
    for (;;) {
        ssize_t n = read(master, buffer + held, sizeof buffer - 64);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return drained;
        if (write(out, buffer + held, (size_t)n) != n) die(transcript);
        drained += (size_t)n;
        held += (size_t)n;
        if (memmem(buffer, held, text, keep + 1)) return drained;
        const size_t tail = held < keep ? held : keep;
        memmove(buffer, buffer + held - tail, tail);
        held = tail;
    }
}

/* RMAN in a pseudo-terminal: log on, one "@script" per batch of `names`, each written just
 * before and read up to its end-of-file line, then "exit;" and its output to the end, all
 * written to `transcript` as the program writes its transcript. */
static size_t drain_rman(const char* rman, const char* target, const char* catalog,
                         const char* script, const char* transcript, const struct names* names) {
    int out = open(transcript, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) die(transcript);
    /* The terminal's own settings, less echo and output processing, as the program sets them. */
    int master, slave;
    if (openpty(&master, &slave, NULL, NULL, NULL) < 0) die("openpty");
    struct termios settings;
    if (tcgetattr(slave, &settings) < 0) die("tcgetattr");
    settings.c_lflag &= ~(tcflag_t)(ECHO | ECHOE | ECHOK | ECHONL);
    settings.c_oflag &= ~(tcflag_t)OPOST;
    if (tcsetattr(slave, TCSANOW, &settings) < 0) die("tcsetattr");
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        close(master);
        if (login_tty(slave) < 0) _exit(126);
        execl(rman, rman, (char*)NULL);
        _exit(127);
    }
    close(slave);
    static char buffer[1 << 16];
    ssize_t n;
    size_t drained = 0;
    /* Like the program, nothing is sent before RMAN's first prompt. */
    for (size_t held = 0; !memmem(buffer, held, "RMAN> ", 6);) {
        if ((n = read(master, buffer + held, sizeof buffer - 1 - held)) < 0 && errno == EINTR)
            continue;
        if (n <= 0 || (held += (size_t)n) == sizeof buffer - 1) die("RMAN gave no prompt");
        if (write(out, buffer + held - (size_t)n, (size_t)n) != n) die(transcript);
        drained += (size_t)n;
    }
    dprintf(master, "connect target %s\nconnect catalog %s\n", target, catalog);
    enum { BATCH_SIZE = 1000 };
    for (size_t from = 0; from < names->count; from += BATCH_SIZE) {
        if (from > 0)
            write_batch(script, names, from,
                        names->count - from < BATCH_SIZE ? names->count - from : BATCH_SIZE);
        dprintf(master, "@%s\n", script);
        drained += read_until(master, out, "\nRMAN> **end-of-file**", transcript);
    }
    dprintf(master, "exit;\n");
    while ((n = read(master, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0 && write(out, buffer, (size_t)n) != n) die(transcript);
        drained += n > 0 ? (size_t)n : 0;
    }
    close(out);
    int status;
    waitpid(pid, &status, 0);
    close(master);
    return drained;
}

#define PIECES_AT(n) "SELECT HANDLE FROM RC_BACKUP_PIECE WHERE DB_ID = :" #n " AND STATUS = 'A'"
#define PIECES PIECES_AT(1)
#define DATE(n) "TO_DATE(:" #n ", 'DD-MON-YYYY HH24:MI:SS', 'NLS_DATE_LANGUAGE=AMERICAN')"
static const char* const RANGE_SQL =
    PIECES " AND START_TIME >= " DATE(2) " AND START_TIME <= " DATE(3);
static const char* const RECORDED_SQL =
    "SELECT HANDLE FROM RC_BACKUP_PIECE WHERE DB_ID = :1 AND STATUS IN ('X', 'U')";

/* One branch per side, as the program asks: an OR would read every piece of the source. */
static const char* const OUTSIDE_SQL = PIECES " AND START_TIME < " DATE(2) " UNION ALL " PIECES_AT(
    3) " AND START_TIME > " DATE(4) " UNION ALL " PIECES_AT(5) " AND START_TIME IS NULL";

/* The catalog's pieces within the range of bench_whole_run's arguments file, then in `binds`
 * what the outside query binds: the source's DBID, the start, the DBID, the end, the DBID. The
 * DBID is the source's own, which the catalog must hold, as the program asks. */
static void fetch_range(struct conn* catalog, struct conn* source, char* binds[5],
                        struct texts* pieces) {
    static char dbid_text[64];
    struct texts dbid = reserve();
    query(source, "SELECT DBID FROM V$DATABASE", NULL, 0, &dbid);
    if (!dbid.count || length_at(&dbid, 0) >= sizeof dbid_text) die("no DBID");
    memcpy(dbid_text, dbid.bytes + 2, length_at(&dbid, 0));
    release(&dbid);
    binds[0] = dbid_text;
    struct texts registered = reserve();
    query(catalog, "SELECT DBID FROM RC_DATABASE WHERE DBID = :1", binds, 1, &registered);
    if (!registered.count) die("no such database");
    release(&registered);
    binds[1] = "01-Jan-2020 00:00:00";
    binds[2] = "31-Dec-2030 23:59:59";
    query(catalog, RANGE_SQL, binds, 3, pieces);
    /* the outside query's binds: the DBID, the start, the DBID, the end, the DBID */
    binds[3] = binds[2], binds[2] = binds[4] = dbid_text;
}

int main(int argc, char** argv) {
    if (argc < 10 || strcmp(argv[8], "--") != 0) die("usage: see the head of floor_whole_run.c");
    char** listing_argv = argv + 9;
    char** home_argv = NULL;
    for (char** a = listing_argv; *a; ++a)
        if (strcmp(*a, "--") == 0) *a = NULL, home_argv = a + 1;
    char *target = strdup(argv[3]), *catalog_string = strdup(argv[2]), *binds[5];
    const int prune = strcmp(argv[6], "-") != 0;
    mark("setup");
    load(argv[1]);
    struct conn catalog = logon(argv[2]);
    struct conn source = logon(argv[3]);

    mark("catalog");
    struct texts pieces = reserve();
    fetch_range(&catalog, &source, binds, &pieces);
    mark("index");
    struct table catalog_table = index_texts(&pieces);
    mark("listing");
    run_to_end(listing_argv);
    mark("read");
    size_t listed = 0;
    struct candidates aged = read_listing(argv[5], &catalog_table, &listed);

    mark("still");
    madvise(catalog_table.slots, catalog_table.size * sizeof *catalog_table.slots, MADV_DONTNEED);
    release(&pieces);
    struct texts still = reserve();
    query(&catalog, OUTSIDE_SQL, binds, 5, &still);
    query(&source, "SELECT HANDLE FROM V$BACKUP_PIECE WHERE STATUS = 'A'", NULL, 0, &still);
    struct table still_table = index_texts(&still);
    const size_t withheld = drop_where(&aged, &still_table, 1);
    size_t unavailable = 0, expired = 0;
    if (prune) {
        /* RMAN can name only what its repository records as expired or unavailable. */
        madvise(still_table.slots, still_table.size * sizeof *still_table.slots, MADV_DONTNEED);
        release(&still);
        struct texts recorded = reserve();
        query(&catalog, RECORDED_SQL, binds, 1, &recorded);
        query(&source, "SELECT HANDLE FROM V$BACKUP_PIECE WHERE STATUS IN ('X', 'U')", NULL, 0,
              &recorded);
        struct table recorded_table = index_texts(&recorded);
        if (drop_where(&aged, &recorded_table, 0)) die("the site has pieces unknown to RMAN");
    } else if (aged.handles) {
        /* The report says what RMAN's repository records of the aged pieces, by status. */
        unavailable = count_recorded(&catalog, &source, binds[0], "U", &aged);
        expired = count_recorded(&catalog, &source, binds[0], "X", &aged);
    }

    mark("output");
    struct names names = {0};
    if (prune) {
        names = handles_of(&aged);
        write_batch(argv[7], &names, 0, names.count < 1000 ? names.count : 1000);
    } else {
        write_report(argv[7], &aged);
    }
    size_t still_listed = 0;
    if (prune) {
        mark("homes");
        if (home_argv) run_to_end(home_argv);
        mark("rman");
        char transcript[4096];
        snprintf(transcript, sizeof transcript, "%s.out", argv[7]);
        /* each deleted piece takes two lines of RMAN's output */
        if (drain_rman(argv[6], target, catalog_string, argv[7], transcript, &names) <
            40 * aged.handles)
            die("RMAN did not run the script");
        mark("relist");
        struct table asked = index_texts(&aged.list);
        run_to_end(listing_argv);
        count_found = 1;
        size_t relisted = 0;
        still_listed = read_listing(argv[5], &asked, &relisted).handles;
    }
    mark("end");
    /* The program removes its working folder, which holds the listing and the script. */
    unlink(argv[5]);
    if (prune) unlink(argv[7]);
    printf("handles=%zu aged=%zu withheld=%zu unavailable=%zu expired=%zu", listed, aged.handles,
           withheld, unavailable, expired);
    if (prune) printf(" still=%zu", still_listed);
    printf("\n");
    return 0;
}
