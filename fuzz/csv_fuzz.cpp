// The CSV reader: the same input read whole from memory and read from a pipe in small chunks
// (each write a packet that one read returns) must give the same rows and fail at the same row.
// The first byte chooses the chunk sizes.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <thread>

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

void write_in_chunks(int fd, std::string_view text, unsigned seed) {
    const size_t most = seed % 8 + 1;
    for (unsigned state = seed; !text.empty();) {
        state = state * 1103515245u + 12345u;
        size_t n = std::min(text.size(), (state >> 16) % most + 1);
        if (::write(fd, text.data(), n) != static_cast<ssize_t>(n)) break;
        text.remove_prefix(n);
    }
    ::close(fd);
}

Outcome read_chunked(std::string_view text, unsigned seed) {
    // A reader that stops early closes the pipe on the writer, as the program would: the
    // write then fails instead of ending the process.
    static const bool ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)ignored;
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_DIRECT | O_CLOEXEC) != 0) fuzz::fail("pipe2 with O_DIRECT", text);
    std::thread writer(write_in_chunks, pipe_ends[1], text, seed);
    Outcome outcome;
    try {
        outcome = read_all(csv::Reader::open("/proc/self/fd/" + std::to_string(pipe_ends[0])));
    } catch (...) {
        writer.join();
        throw;
    }
    ::close(pipe_ends[0]);
    writer.join();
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
