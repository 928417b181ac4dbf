// Prints RMAN-like deletion lines until at least <megabytes> MiB have gone out, then, with
// --checksum, "checksum <bytes> <fnv-1a 64 of those bytes in hex>\n", then <final text>.
// Usage: child_flooder <megabytes> <final text> [--checksum]
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class Output {
  public:
    void append(const char* bytes, size_t n) {
        if (used_ + n > sizeof buffer_) flush();
        std::memcpy(buffer_ + used_, bytes, n);
        used_ += n;
    }
    void flush() {
        for (size_t done = 0; done < used_;) {
            ssize_t n = ::write(1, buffer_ + done, used_ - done);
            if (n <= 0) std::exit(97);
            done += static_cast<size_t>(n);
        }
        used_ = 0;
    }

  private:
    char buffer_[65536];
    size_t used_ = 0;
};

// Writes `value` as decimal digits ending just before `end`; returns where they start.
char* digits(char* end, uint64_t value) {
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    return end;
}

// Writes the two lines of deletion number `n` to `line` and returns their length.
size_t deletion_lines(char* line, uint64_t n) {
    static const char head[] = "deleted backup piece\nbackup piece handle=c-1234567890-20210309-";
    char recid[24], stamp[24];
    char* r = digits(recid + sizeof recid, n + 1000);
    char* s = digits(stamp + sizeof stamp, 1066000000 + n * 7);
    char* p = line;
    auto put = [&p](const char* from, const char* to) {
        std::memcpy(p, from, static_cast<size_t>(to - from));
        p += to - from;
    };
    put(head, head + sizeof head - 1);
    put(r, recid + sizeof recid);
    put(" RECID=", " RECID=" + 7);
    put(r, recid + sizeof recid);
    put(" STAMP=", " STAMP=" + 7);
    put(s, stamp + sizeof stamp);
    *p++ = '\n';
    return static_cast<size_t>(p - line);
}

uint64_t fnv1a(uint64_t hash, const char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ULL;
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    uint64_t target = std::strtoull(argv[1], nullptr, 10) * 1024 * 1024;
    bool checksum = argc > 3 && std::strcmp(argv[3], "--checksum") == 0;
    static Output out;
    uint64_t total = 0, hash = 14695981039346656037ULL;
    for (uint64_t n = 0; total < target; ++n) {
        char lines[256];
        size_t size = deletion_lines(lines, n);
        out.append(lines, size);
        total += size;
        if (checksum) hash = fnv1a(hash, lines, size);
    }
    if (checksum) {
        char line[80];
        int n = std::snprintf(line, sizeof line, "checksum %llu %016llx\n",
                              static_cast<unsigned long long>(total),
                              static_cast<unsigned long long>(hash));
        out.append(line, static_cast<size_t>(n));
    }
    out.append(argv[2], std::strlen(argv[2]));
    out.flush();
    return 0;
}
