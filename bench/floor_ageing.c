/* The floor for bench_ageing: only reads the listing and the catalog list that
 * "bench_ageing generate" wrote and puts every handle through one hash table (the catalog's
 * handles in, the listing's handles looked up), counting the aged ones. No CSV quoting, no
 * per-job structure, no report: the least any reconciliation of these files must do.
 *
 *   floor_ageing <folder>   prints its figures as name=value pairs
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

struct slot {
    const char* text; /* NULL: empty */
    uint32_t length;
    uint32_t hash;
};

static char* read_whole(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (!f) {
        perror(path);
        exit(1);
    }
    fseek(f, 0, SEEK_END);
    *size = (size_t)ftell(f);
    fseek(f, 0, SEEK_SET);
    char* data = malloc(*size + 1);
    if (!data || fread(data, 1, *size, f) != *size) {
        perror(path);
        exit(1);
    }
    fclose(f);
    data[*size] = '\0';
    return data;
}

static uint64_t fnv1a(const char* s, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ (unsigned char)s[i]) * 1099511628211ull;
    return h;
}

static struct slot* table;
static size_t mask;

/* Inserts (insert != 0) or looks up one handle; returns 1 when it was present. */
static int probe(const char* s, size_t n, int insert) {
    uint64_t h = fnv1a(s, n);
    for (size_t pos = h & mask;; pos = (pos + 1) & mask) {
        struct slot* e = &table[pos];
        if (!e->text) {
            if (insert) {
                e->text = s;
                e->length = (uint32_t)n;
                e->hash = (uint32_t)(h >> 32);
            }
            return 0;
        }
        if (e->hash == (uint32_t)(h >> 32) && e->length == n && memcmp(e->text, s, n) == 0)
            return 1;
    }
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    double start = now();
    char path[4096];
    size_t catalog_size, listing_size, count = 0, aged = 0;
    snprintf(path, sizeof path, "%s/catalog.txt", argv[1]);
    char* catalog = read_whole(path, &catalog_size);
    for (size_t i = 0; i < catalog_size; ++i) count += catalog[i] == '\n';
    size_t capacity = 8;
    while (capacity < 2 * count) capacity *= 2;
    table = calloc(capacity, sizeof *table);
    mask = capacity - 1;
    for (char *p = catalog, *end = catalog + catalog_size; p < end;) {
        char* nl = memchr(p, '\n', (size_t)(end - p));
        if (!nl) nl = end;
        probe(p, (size_t)(nl - p), 1);
        p = nl + 1;
    }

    snprintf(path, sizeof path, "%s/QuennixHandles.csv", argv[1]);
    char* listing = read_whole(path, &listing_size);
    char* p = listing;
    for (int row = 0; row < 3 && p; ++row) p = strchr(p, '\n') ? strchr(p, '\n') + 1 : NULL;
    size_t listed = 0;
    while (p && *p) {
        size_t line = strcspn(p, "\r\n");
        char* field = memchr(p, ',', line); /* the job id is not a handle */
        while (field && field < p + line) {
            char* next = field + 1;
            size_t n = strcspn(next, ",\r\n");
            aged += !probe(next, n, 0);
            ++listed;
            field = next + n < p + line ? next + n : NULL;
        }
        p += line;
        while (*p == '\r' || *p == '\n') ++p;
    }
    double seconds = now() - start;
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                 usage.ru_stime.tv_usec / 1e6;
    printf("handles=%zu aged=%zu seconds=%.3f cpu=%.3f maxrss_kb=%ld\n", listed, aged, seconds, cpu,
           usage.ru_maxrss);
    return 0;
}
