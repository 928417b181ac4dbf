#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/Fd.h"
#include "util/OutFile.h"

namespace pelicote::csv {

// Reads CSV row by row without holding the whole input: fields separated by ",", a field in
// double quotes may hold commas, line breaks and a doubled double quote standing for one; a
// row ends with CR LF, a lone LF or a lone CR, or at the end of the input. Fields are the
// bytes as they stand: nothing is trimmed or converted. A blank line is a row with no fields,
// unlike "" (one empty field). Move-only; a file is closed when the reader is discarded.
class Reader {
  public:
    // Reads the file at `path`. Fails with an Error naming the path when it cannot be opened.
    static Reader open(const std::string& path);
    // Reads `text`; `name` stands for the input in messages.
    explicit Reader(std::string_view text, std::string name = "CSV text");

    Reader(Reader&&) noexcept = default;
    Reader& operator=(Reader&&) noexcept = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Replaces `fields` with views of the next row's fields and returns true; returns false
    // (with `fields` empty) at the end of the input. The views point into the reader's buffer
    // and hold until the next call: a row that is dropped costs no copy. Fails with an Error
    // naming the input and the row for a read failure or a malformed quote: a double quote
    // inside an unquoted field, a closing double quote followed by anything but a comma or a
    // line end, or a quoted field still open at the end of the input.
    bool next_row(std::vector<std::string_view>& fields);
    // The same, each field copied into `fields`, for a caller that keeps the row.
    bool next_row(std::vector<std::string>& fields);

    // Rows returned so far.
    size_t row_number() const { return row_; }

  private:
    // Where one field lies in the buffer, from the row's start.
    struct Span {
        size_t begin, end;
        bool doubled_quotes;
    };
    Reader(Fd fd, std::string name);
    bool at_row();
    void read_more();
    bool parse_row(size_t& row_end);
    bool parse_plain_row(size_t& row_end);
    bool parse_quoted(size_t& p);
    bool parse_line_end(size_t& p);
    [[noreturn]] void fail(std::string_view what) const;

    Fd fd_;
    std::string name_;
    // Not zero-filled: the file's bytes are read straight into it.
    std::unique_ptr<char[]> buffer_;
    size_t capacity_ = 0;
    size_t size_ = 0;  // bytes held
    size_t pos_ = 0;   // where the next row starts
    bool eof_ = false;
    size_t row_ = 0;
    std::vector<Span> spans_;
};

// Appends `field` to `out`, enclosed in double quotes (inner ones doubled) only when it holds
// a comma, a double quote, a CR or an LF.
void append_field(std::string& out, std::string_view field);

// Appends one row: its fields joined by "," and ended by CR LF.
void append_row(std::string& out, std::span<const std::string_view> fields);
std::string format_row(std::span<const std::string_view> fields);

// Writes rows to a file through a buffer; write failures pass on as the file's Error. Call
// flush() before closing the file; rows still buffered when the writer goes are lost.
class Writer {
  public:
    explicit Writer(OutFile& file) : file_(file) {}
    void write_row(std::span<const std::string_view> fields);
    void write_row(std::initializer_list<std::string_view> fields) {
        write_row(std::span<const std::string_view>(fields.begin(), fields.size()));
    }
    void flush();

  private:
    OutFile& file_;
    std::string buffer_;
};

}  // namespace pelicote::csv
