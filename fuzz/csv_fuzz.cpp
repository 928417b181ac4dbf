// The CSV reader: the same input read whole from memory and read from a pipe in small chunks
// (each write a packet that one read returns) must give the same rows and fail at the same row.
// The first byte chooses the chunk sizes.
#include <fcntl.h>
#include <unistd.h>

#include <climits>

#include "FuzzSupport.h"
#include "util/Csv.h"
#include "util/Error.h"

using namespace pelicote;

namespace {

struct Outcome {
    std::vector<std::vector<std::string>> rows;
    bool failed = false;
    size_t failed_at = 0;
    bool operator==(const Outcome&) const = default;
};

Outcome read_all(csv::Reader reader) {
    Outcome outcome;
    std::vector<std::string> fields;
    try {
        while (reader.next_row(fields)) outcome.rows.push_back(fields);
    } catch (const Error&) {
        outcome.failed = true;
        outcome.failed_at = reader.row_number();
    }
    return outcome;
}

// Pipe slots for the small chunks; the rest of the text follows in packets of up to PIPE_BUF.
// The pipe is made large enough to hold every packet, so that all of them are written before
// the reader starts and no second thread is needed.
constexpr size_t SMALL_CHUNKS = 24;

// Writes `text` into the pipe as packets of 1 to 8 bytes chosen by `seed` (a read returns one
// packet at most), then the rest in larger packets; fails when the pipe cannot hold them.
void write_in_chunks(int fd, std::string_view text, unsigned seed) {
    const size_t most = seed % 8 + 1;
    unsigned state = seed;
    for (size_t chunk = 0; !text.empty(); ++chunk) {
        state = state * 1103515245u + 12345u;
        size_t n = chunk < SMALL_CHUNKS ? (state >> 16) % most + 1 : PIPE_BUF;
        n = std::min(text.size(), n);
        if (::write(fd, text.data(), n) != static_cast<ssize_t>(n))
            fuzz::fail("the pipe is full", text);
        text.remove_prefix(n);
    }
}

Outcome read_chunked(std::string_view text, unsigned seed) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_DIRECT | O_CLOEXEC | O_NONBLOCK) != 0)
        fuzz::fail("pipe2 with O_DIRECT", text);
    // Each packet takes a slot of a page.
    const int size = static_cast<int>((SMALL_CHUNKS + text.size() / PIPE_BUF + 1) * 4096);
    if (::fcntl(pipe_ends[1], F_SETPIPE_SZ, size) < size) fuzz::fail("F_SETPIPE_SZ", text);
    write_in_chunks(pipe_ends[1], text, seed);
    ::close(pipe_ends[1]);
    // The reader opens its own descriptor, which blocks; only the write end was non-blocking.
    Outcome outcome = read_all(csv::Reader::open("/proc/self/fd/" + std::to_string(pipe_ends[0])));
    ::close(pipe_ends[0]);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text = fuzz::as_text(data + 1, size - 1);
    const Outcome whole = read_all(csv::Reader(std::string(text)));
    fuzz::check(whole == read_chunked(text, data[0]), "whole and chunked reads differ", text);
    // What the writer writes, the reader reads back.
    if (!whole.failed) {
        std::string written;
        for (const auto& row : whole.rows) {
            std::vector<std::string_view> fields(row.begin(), row.end());
            csv::append_row(written, fields);
        }
        fuzz::check(read_all(csv::Reader(written)).rows == whole.rows, "rows do not round-trip",
                    text);
    }
    return 0;
}
