#include "Pelicote/pieces/DifferenceReport.h"

#include "util/Csv.h"
#include "util/Interrupt.h"
#include "util/OutFile.h"

namespace pelicote {

// A report cut short (a full disk, an interruption) would still parse as a valid CSV: it
// appears under its name only whole.
namespace {

void write_rows(OutFile& out, const std::vector<JobRow>& rows) {
    csv::Writer writer(out);
    writer.write_row({"JobID", "PieceList"});
    std::vector<std::string_view> fields;
    for (const auto& row : rows) {
        fields.assign(1, row.job_id);
        fields.insert(fields.end(), row.handles.begin(), row.handles.end());
        writer.write_row(fields);
    }
    writer.flush();
}

}  // namespace

void write_job_rows(const std::string& path, const std::vector<JobRow>& rows) {
    interrupt::Step step("writing the report " + path);
    WholeFile file = WholeFile::create(path);
    write_rows(file.out(), rows);
    file.commit();
}

void write_job_rows_while_stopping(const std::string& path, const std::vector<JobRow>& rows) {
    WholeFile file = WholeFile::create(path);
    write_rows(file.out(), rows);
    file.commit_even_if_interrupted();
}

}  // namespace pelicote
