#include "util/Csv.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "util/Error.h"
#include "util/Files.h"

namespace pelicote::csv {

namespace {

constexpr size_t CHUNK = 1 << 16;

bool is_line_end(int c) {
    return c == '\r' || c == '\n';
}

bool needs_quotes(std::string_view field) {
    return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

}  // namespace

Reader Reader::open(const std::string& path) {
    Fd fd = files::open_for_reading(path);
    if (!fd.is_open()) throw_system_error("Could not open", path);
    return Reader(std::move(fd), path);
}

Reader::Reader(Fd fd, std::string name)
    : fd_(std::move(fd)), name_(std::move(name)), buffer_(new char[CHUNK]), capacity_(CHUNK) {}

Reader::Reader(std::string_view text, std::string name)
    : name_(std::move(name)),
      buffer_(new char[text.size()]),
      capacity_(text.size()),
      size_(text.size()),
      eof_(true) {
    std::copy(text.begin(), text.end(), buffer_.get());
}

// Moves the row begun at pos_ to the buffer's start, making room when the row fills it, and
// reads what follows.
void Reader::read_more() {
    std::copy(buffer_.get() + pos_, buffer_.get() + size_, buffer_.get());
    size_ -= pos_;
    pos_ = 0;
    if (capacity_ - size_ < CHUNK) {
        capacity_ = std::max(2 * capacity_, size_ + CHUNK);
        std::unique_ptr<char[]> larger(new char[capacity_]);
        std::copy(buffer_.get(), buffer_.get() + size_, larger.get());
        buffer_ = std::move(larger);
    }
    ssize_t n;
    do {
        n = ::read(fd_.get(), buffer_.get() + size_, CHUNK);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw_system_error("Could not read", name_);
    size_ += static_cast<size_t>(n);
    if (n == 0) eof_ = true;
}

// Whether another row begins.
bool Reader::at_row() {
    while (pos_ == size_) {
        if (eof_) return false;
        read_more();
    }
    return true;
}

void Reader::fail(std::string_view what) const {
    throw Error(fmt::format("Malformed CSV in {}, row {}: {}", name_, row_, what));
}

bool Reader::next_row(std::vector<std::string_view>& fields) {
    fields.clear();
    if (!at_row()) return false;
    ++row_;
    size_t row_end = 0;
    // A row is parsed once all of it is held; one cut short by the buffer's end is parsed
    // again after the next read (rows are short beside a chunk).
    while (!parse_row(row_end)) read_more();
    char* row = buffer_.get() + pos_;
    for (const Span& span : spans_) {
        size_t end = span.end;
        if (span.doubled_quotes) {  // each "" becomes one " in place: the text only shrinks
            end = span.begin;
            for (size_t i = span.begin; i < span.end; ++i) {
                row[end++] = row[i];
                if (row[i] == '"') ++i;
            }
        }
        fields.emplace_back(row + span.begin, end - span.begin);
    }
    pos_ += row_end;
    return true;
}

bool Reader::next_row(std::vector<std::string>& fields) {
    std::vector<std::string_view> views;
    const bool more = next_row(views);
    fields.assign(views.begin(), views.end());
    return more;
}

// Finds the fields of the row at pos_ and where it ends (after its line end); false when the
// buffer ends before the row does and more input may follow.
bool Reader::parse_row(size_t& row_end) {
    spans_.clear();
    if (parse_plain_row(row_end)) return true;
    const char* row = buffer_.get() + pos_;
    const size_t held = size_ - pos_;
    size_t p = 0;
    if (is_line_end(row[p])) {  // a blank line
        if (!parse_line_end(p)) return false;
        row_end = p;
        return true;
    }
    for (;;) {
        if (p < held && row[p] == '"') {
            if (!parse_quoted(p)) return false;
        } else {
            const size_t begin = p;
            while (p < held && row[p] != ',' && row[p] != '"' && !is_line_end(row[p])) ++p;
            if (p < held && row[p] == '"') fail("a double quote inside an unquoted field");
            if (p == held && !eof_) return false;
            spans_.push_back({begin, p, false});
        }
        if (p == held) break;  // the end of the input ends the row
        if (row[p] == ',') {
            ++p;
            continue;
        }
        if (!parse_line_end(p)) return false;
        break;
    }
    row_end = p;
    return true;
}

// The common row, held whole up to its LF and with no double quote and no CR but one just
// before that LF: split at its commas by memchr, which reads many bytes a step. False for any
// other row, which parse_row reads byte by byte.
bool Reader::parse_plain_row(size_t& row_end) {
    const char* row = buffer_.get() + pos_;
    const auto* lf = static_cast<const char*>(std::memchr(row, '\n', size_ - pos_));
    if (!lf) return false;
    size_t end = static_cast<size_t>(lf - row);
    if (end > 0 && row[end - 1] == '\r') --end;
    if (std::memchr(row, '"', end) || std::memchr(row, '\r', end)) return false;
    row_end = static_cast<size_t>(lf - row) + 1;
    if (end == 0) return true;  // a blank line
    for (size_t begin = 0;;) {
        const auto* comma = static_cast<const char*>(std::memchr(row + begin, ',', end - begin));
        const size_t stop = comma ? static_cast<size_t>(comma - row) : end;
        spans_.push_back({begin, stop, false});
        if (!comma) return true;
        begin = stop + 1;
    }
}

// A quoted field at `p`; false when the buffer ends before the field does.
bool Reader::parse_quoted(size_t& p) {
    const char* row = buffer_.get() + pos_;
    const size_t held = size_ - pos_;
    const size_t begin = p + 1;
    bool doubled = false;
    for (size_t from = begin;;) {
        const void* found = std::memchr(row + from, '"', held - from);
        if (!found) {
            if (!eof_) return false;
            fail("a quoted field is not closed at the end of the input");
        }
        const size_t quote = static_cast<size_t>(static_cast<const char*>(found) - row);
        if (quote + 1 == held && !eof_) return false;  // a doubled quote may follow
        if (quote + 1 < held && row[quote + 1] == '"') {
            doubled = true;
            from = quote + 2;
            continue;
        }
        p = quote + 1;
        if (p < held && row[p] != ',' && !is_line_end(row[p]))
            fail(
                "a closing double quote is followed by something other than a comma or a line end");
        spans_.push_back({begin, quote, doubled});
        return true;
    }
}

// Consumes the line end at `p`: CR LF, LF or CR. False when a CR is the last byte held and an
// LF may follow.
bool Reader::parse_line_end(size_t& p) {
    const char* row = buffer_.get() + pos_;
    const size_t held = size_ - pos_;
    if (row[p++] == '\r') {
        if (p == held && !eof_) return false;
        if (p < held && row[p] == '\n') ++p;
    }
    return true;
}

void append_field(std::string& out, std::string_view field) {
    if (!needs_quotes(field)) {
        out.append(field);
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void append_row(std::string& out, std::span<const std::string_view> fields) {
    // Written bare, a lone empty field would read back as a blank line, a row with no field.
    if (fields.size() == 1 && fields[0].empty()) out += "\"\"";
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        append_field(out, fields[i]);
    }
    out += "\r\n";
}

std::string format_row(std::span<const std::string_view> fields) {
    std::string out;
    append_row(out, fields);
    return out;
}

void Writer::write_row(std::span<const std::string_view> fields) {
    append_row(buffer_, fields);
    if (buffer_.size() >= CHUNK) flush();
}

void Writer::flush() {
    file_.write(buffer_);
    buffer_.clear();
}

}  // namespace pelicote::csv
