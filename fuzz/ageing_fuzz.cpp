// Ageing: the handles of the Nexhold's jobs that the catalog does not list, found by reading a
// listing against the catalog, compared by report row with a std::set model (a later part
// of the same job id replacing its list in the first one's place), and the RMAN script that
// would delete them.
// Input: the catalog's handles, one a line, then one part per job (its id on the first line,
// its handles on the others), parts separated by NUL.
#include <map>
#include <set>

#include "FuzzSupport.h"
#include "Pelicote/pieces/AgedPieces.h"
#include "Pelicote/pieces/PieceListing.h"
#include "Pelicote/prune/RmanScript.h"
#include "util/Csv.h"
#include "util/Error.h"
#include "util/Text.h"

using namespace pelicote;

namespace {

using Row = std::vector<std::string_view>;

std::vector<std::string> lines(std::string_view part) {
    return text::split(part, "\n");
}

// The model's report rows: each job with at least one handle that `listed` lacks.
std::vector<JobRow> expected_rows(const std::vector<std::vector<std::string>>& jobs,
                                  const std::set<std::string_view>& listed) {
    std::map<std::string_view, size_t> position;
    std::vector<JobRow> rows;
    for (const auto& job : jobs) {
        JobRow row{job.front(), {}};
        for (size_t i = 1; i < job.size(); ++i)
            if (!listed.count(job[i])) row.handles.push_back(job[i]);
        auto [at, added] = position.emplace(job.front(), rows.size());
        if (added)
            rows.push_back(row);
        else
            rows[at->second] = row;
    }
    std::erase_if(rows, [](const JobRow& row) { return row.handles.empty(); });
    return rows;
}

std::string listing_text(const std::vector<std::vector<std::string>>& jobs) {
    std::string text = "listing\r\nDBID,DBNAME\r\n4242,FUZZ\r\n";
    for (const auto& job : jobs) csv::append_row(text, Row(job.begin(), job.end()));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const auto pieces = fuzz::parts(input, 64);
    const std::vector<std::string> catalog = lines(pieces[0]);
    std::vector<std::vector<std::string>> jobs;
    for (size_t i = 1; i < pieces.size(); ++i) jobs.push_back(lines(pieces[i]));

    const Row catalog_views(catalog.begin(), catalog.end());
    const DvListing read = read_dv_listing(csv::Reader(listing_text(jobs)), "QuennixHandles.csv",
                                           StringSet(catalog_views));
    const AgedPieces aged = find_aged_pieces(*read.jobs, [] { return TextList(); });
    fuzz::check(aged.rows == expected_rows(jobs, {catalog.begin(), catalog.end()}),
                "report rows differ from the model", input);
    try {
        auto script = rman_script_lines(platform::Os::Linux, "/opt/home", "Instance001",
                                        "/tmp/token", aged.handles());
        fuzz::check(!script.empty(), "an empty RMAN script", input);
    } catch (const Error&) {
        bool unquotable = false;
        for (auto handle : aged.handles())
            unquotable |= handle.find_first_of("\"\r\n") != std::string::npos;
        fuzz::check(unquotable, "a quotable handle was refused", input);
    }
    return 0;
}
