#include "util/Csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "util/Error.h"

namespace pelicote::csv {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using testing::TempDir;
using testing::write_text;

Rows read_all(Reader& reader) {
    Rows rows;
    for (std::vector<std::string_view> row; reader.next_row(row);)
        rows.emplace_back(row.begin(), row.end());
    return rows;
}

Rows read_all(const std::string& text) {
    Reader reader(text);
    return read_all(reader);
}

TEST(CsvReader, ReadsRowsAsTheBytesStand) {
    const struct {
        std::string input;
        Rows rows;
    } cases[] = {
        {"", {}},
        {"a,b\r\nc\r\n", {{"a", "b"}, {"c"}}},
        {"a\nb\rc", {{"a"}, {"b"}, {"c"}}},  // lone LF, lone CR, no line end at the end
        {"a\r\r\nb", {{"a"}, {}, {"b"}}},    // CR, then a CR LF that ends a blank row
        {"a\rb,c\n", {{"a"}, {"b", "c"}}},   // a lone CR ahead of a later LF ends its row
        {"\n\n", {{}, {}}},
        {"\"\"\n,\n", {{""}, {"", ""}}},  // a quoted empty field is a field, unlike a blank line
        {"a,,\n", {{"a", "", ""}}},
        {"\"a,b\",\"x\"\"y\",\"l1\r\nl2\"\n", {{"a,b", "x\"y", "l1\r\nl2"}}},
        {"\"a\r\"\r\"b\"", {{"a\r"}, {"b"}}},
        {" a , b \t\n", {{" a ", " b \t"}}},
        {std::string("\xc3\xa9,\xff\x00z", 6), {{"\xc3\xa9", std::string("\xff\x00z", 3)}}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_all(c.input), c.rows) << "input: " << c.input;
}

TEST(CsvReader, FailsOnAMalformedQuoteNamingTheRow) {
    const struct {
        std::string input;
        std::string message;
    } cases[] = {
        {"a\"b\n", "Malformed CSV in CSV text, row 1: a double quote inside an unquoted field"},
        {"x\n\"ab\"c\n",
         "Malformed CSV in CSV text, row 2: a closing double quote is followed by something other "
         "than a comma or a line end"},
        {"x\n\"a\nb",
         "Malformed CSV in CSV text, row 2: a quoted field is not closed at the end "
         "of the input"},
    };
    for (const auto& c : cases) {
        try {
            read_all(c.input);
            ADD_FAILURE() << "no failure for: " << c.input;
        } catch (const Error& failure) {
            EXPECT_EQ(failure.what(), c.message) << "input: " << c.input;
        }
    }
}

// A file is read in chunks: every row end, quote and doubled quote must read the same wherever
// a chunk boundary falls, so the interesting bytes are slid across the first boundary.
TEST(CsvReader, ReadsAFileAlikeWhereverAChunkEnds) {
    TempDir dir;
    const std::string tail = "a\r\n\"q\"\"x,\r\ny\"\r\n\r\nz\r";
    for (size_t pad = 65536 - 12; pad <= 65536; ++pad) {
        const std::string text = std::string(pad, 'p') + "," + tail;
        write_text(dir.file("f.csv"), text);
        Reader reader = Reader::open(dir.file("f.csv"));
        EXPECT_EQ(read_all(reader), read_all(text)) << "padding " << pad;
    }
}

TEST(CsvReader, NamesTheFileThatCannotBeOpened) {
    TempDir dir;
    EXPECT_THROW(
        {
            try {
                Reader::open(dir.file("missing.csv"));
            } catch (const Error& failure) {
                EXPECT_EQ(std::string(failure.what()), "Could not open " + dir.file("missing.csv") +
                                                           ": No such file or directory");
                throw;
            }
        },
        Error);
}

TEST(CsvWriter, QuotesOnlyWhereAFieldNeedsIt) {
    const struct {
        std::string field;
        std::string written;
    } cases[] = {
        {"df_a1", "df_a1"},     {"", ""},
        {" x ", " x "},         {"x,y", "\"x,y\""},
        {"x\"y", "\"x\"\"y\""}, {"a\nb", "\"a\nb\""},
        {"a\rb", "\"a\rb\""},
    };
    for (const auto& c : cases) {
        std::string out;
        append_field(out, c.field);
        EXPECT_EQ(out, c.written) << "field: " << c.field;
    }
    std::vector<std::string_view> row{"811", "df_a1", "x,y"};
    EXPECT_EQ(format_row(row), "811,df_a1,\"x,y\"\r\n");
}

TEST(CsvWriter, WritesRowsThatReadBackUnchanged) {
    TempDir dir;
    Rows rows{{"JobID", "PieceList"},
              {"a,b", "x\"y", "l1\r\nl2", " "},
              {std::string(70000, 'h')},
              {""},
              {},
              {"", ""}};
    {
        OutFile file = OutFile::create(dir.file("out.csv"));
        Writer writer(file);
        for (const auto& row : rows) {
            std::vector<std::string_view> fields(row.begin(), row.end());
            writer.write_row(fields);
        }
        writer.flush();
    }
    Reader reader = Reader::open(dir.file("out.csv"));
    EXPECT_EQ(read_all(reader), rows);
    EXPECT_EQ(testing::read_text(dir.file("out.csv")).substr(0, 17), "JobID,PieceList\r\n");
}

}  // namespace
}  // namespace pelicote::csv
