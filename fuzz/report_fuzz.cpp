// The report: rows of a job id and its handles written as the ageing writes them (the header,
// then a row per job, through the CSV writer into a file that appears whole), then read back
// with the CSV reader: the same rows, whatever the handles hold. Input: the first byte
// separates fields, the second rows, the rest is the rows.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "util/Csv.h"
#include "util/OutFile.h"

using namespace pelicote;

namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows rows_of(std::string_view text, char field_end, char row_end) {
    Rows rows;
    while (!text.empty()) {
        const size_t end = text.find(row_end);
        std::string_view row = text.substr(0, end);
        auto& fields = rows.emplace_back();
        for (;;) {
            const size_t next = row.find(field_end);
            fields.emplace_back(row.substr(0, next));
            if (next == std::string_view::npos) break;
            row.remove_prefix(next + 1);
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return rows;
}

void write_report(const std::string& path, const Rows& rows) {
    WholeFile file = WholeFile::create(path);
    csv::Writer writer(file.out());
    writer.write_row({"JobID", "PieceList"});
    for (const auto& row : rows) {
        const std::vector<std::string_view> fields(row.begin(), row.end());
        writer.write_row(fields);
    }
    writer.flush();
    file.commit();
}

Rows read_report(const std::string& path) {
    csv::Reader reader = csv::Reader::open(path);
    Rows rows;
    std::vector<std::string> fields;
    while (reader.next_row(fields)) rows.push_back(fields);
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::MemoryFile report("Pelicote_ORCL_20240101_000000.csv");
    if (size < 2) return 0;
    const std::string_view input = fuzz::as_text(data, size);
    Rows rows = rows_of(input.substr(2), input[0], input[1]);
    write_report(report.path(), rows);
    rows.insert(rows.begin(), {"JobID", "PieceList"});
    fuzz::check(read_report(report.path()) == rows, "the report does not read back", input);
    return 0;
}
