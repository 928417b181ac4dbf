#include "Pelicote/pieces/DifferenceReport.h"

#include "util/Csv.h"
#include "util/Interrupt.h"
#include "util/OutFile.h"

namespace pelicote {

// A report cut short (a full disk, an interruption) would still parse as a valid CSV: it
// appears under its name only whole.
void write_job_rows(const std::string& path, const std::vector<JobRow>& rows) {
    interrupt::Step step("writing the report " + path);
    WholeFile file = WholeFile::create(path);
    csv::Writer writer(file.out());
    writer.write_row({"JobID", "PieceList"});
    std::vector<std::string_view> fields;
    for (const auto& row : rows) {
        fields.assign(1, row.job_id);
        fields.insert(fields.end(), row.handles.begin(), row.handles.end());
        writer.write_row(fields);
    }
    writer.flush();
    file.commit();
}

}  // namespace pelicote
