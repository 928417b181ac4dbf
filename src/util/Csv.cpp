#include "util/Csv.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/Error.h"
#include "util/Files.h"

namespace pelicote::csv {

namespace {

constexpr size_t CHUNK = 1 << 16;
constexpr int END = -1;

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

Reader::Reader(Fd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

Reader::Reader(std::string text, std::string name)
    : name_(std::move(name)), buffer_(std::move(text)), eof_(true) {}

bool Reader::fill() {
    if (eof_) return false;
    buffer_.erase(0, pos_);
    pos_ = 0;
    size_t kept = buffer_.size();
    buffer_.resize(kept + CHUNK);
    ssize_t n;
    do {
        n = ::read(fd_.get(), buffer_.data() + kept, CHUNK);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw_system_error("Could not read", name_);
    buffer_.resize(kept + static_cast<size_t>(n));
    if (n == 0) eof_ = true;
    return n > 0;
}

int Reader::peek() {
    while (pos_ == buffer_.size()) {
        if (!fill()) return END;
    }
    return static_cast<unsigned char>(buffer_[pos_]);
}

void Reader::fail(std::string_view what) const {
    throw Error(fmt::format("Malformed CSV in {}, row {}: {}", name_, row_, what));
}

bool Reader::next_row(std::vector<std::string>& fields) {
    if (std::exchange(skip_lf_, false) && peek() == '\n') ++pos_;
    int c = peek();
    size_t count = 0;
    if (c != END) ++row_;
    if (is_line_end(c)) after_field();
    for (bool more = c != END && !is_line_end(c); more; ++count) {
        // The caller's strings are reused row after row rather than made anew.
        if (count == fields.size()) fields.emplace_back();
        std::string& field = fields[count];
        field.clear();
        more = peek() == '"' ? read_quoted(field) : read_plain(field);
    }
    fields.resize(count);
    return c != END;
}

// Consumes what ends a field: true after a comma (another field follows), false at a line end
// or the end of the input.
bool Reader::after_field() {
    int c = peek();
    if (c == END) return false;
    ++pos_;
    if (c == ',') return true;
    if (c == '\r') skip_lf_ = true;  // the LF of a CR LF pair may only arrive with the next chunk
    return false;
}

bool Reader::read_plain(std::string& field) {
    for (;;) {
        size_t start = pos_;
        const char* data = buffer_.data();
        size_t end = buffer_.size();
        while (pos_ < end && data[pos_] != ',' && data[pos_] != '"' && !is_line_end(data[pos_]))
            ++pos_;
        field.append(data + start, pos_ - start);
        int c = peek();
        if (c == '"') fail("a double quote inside an unquoted field");
        if (c == END || c == ',' || is_line_end(c)) return after_field();
    }
}

bool Reader::read_quoted(std::string& field) {
    ++pos_;  // the opening quote
    for (;;) {
        size_t quote = buffer_.find('"', pos_);
        size_t stop = quote == std::string::npos ? buffer_.size() : quote;
        field.append(buffer_, pos_, stop - pos_);
        pos_ = stop;
        int c = peek();
        if (c == END) fail("a quoted field is not closed at the end of the input");
        if (c != '"') continue;
        ++pos_;
        c = peek();
        if (c == '"') {
            field += '"';
            ++pos_;
            continue;
        }
        if (c != END && c != ',' && !is_line_end(c))
            fail(
                "a closing double quote is followed by something other than a comma or a line end");
        return after_field();
    }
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
