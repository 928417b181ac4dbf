// Ageing: the handles of the Nexhold's jobs that the catalog does not list, compared with a
// std::set model, by handle and by report row, and the RMAN script that would delete them.
// Input: the catalog's handles, one a line, then one part per job (its id on the first line,
// its handles on the others), parts separated by NUL.
#include <set>

#include "FuzzSupport.h"
#include "Pelicote/Ageing.h"
#include "util/Error.h"
#include "util/Text.h"

using namespace pelicote;

namespace {

std::vector<std::string> lines(std::string_view part) {
    return text::split(part, "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const auto pieces = fuzz::parts(input, 64);
    TextList catalog;
    for (const std::string& line : lines(pieces[0])) catalog.push_back(line);
    JobMap jobs;
    for (size_t i = 1; i < pieces.size(); ++i) {
        auto job = lines(pieces[i]);
        jobs.put(job.front(), std::span<const std::string>(job).subspan(1));
    }
    const std::set<std::string_view> listed(catalog.begin(), catalog.end());
    std::vector<std::string_view> expected_aged;
    std::vector<std::vector<std::string_view>> expected_rows;
    for (const auto& [id, handles] : jobs) {
        std::vector<std::string_view> row{id};
        for (const auto& handle : handles)
            if (!listed.count(handle)) row.push_back(handle);
        expected_aged.insert(expected_aged.end(), row.begin() + 1, row.end());
        if (row.size() > 1) expected_rows.push_back(row);
    }
    const auto aged = aged_handles(StringSet(catalog.views()), jobs);
    fuzz::check(aged == expected_aged, "aged handles differ from the model", input);
    fuzz::check(report_rows(catalog, jobs) == expected_rows, "report rows differ from the model",
                input);
    try {
        auto script =
            rman_script_lines(platform::Os::Linux, "/opt/home", "Instance001", "/tmp/token", aged);
        fuzz::check(!script.empty(), "an empty RMAN script", input);
    } catch (const Error&) {
        bool unquotable = false;
        for (auto handle : aged) unquotable |= handle.find_first_of("\"\r\n") != std::string::npos;
        fuzz::check(unquotable, "a quotable handle was refused", input);
    }
    return 0;
}
