#include "DemoSite.h"

#include <string>

namespace pelicote::testing {

namespace {

SiteSource busy_source() {
    SiteSource s{.sid = "SALESPRD", .instance_name = "sales1", .dbid = 3866412201};
    for (int job = 0; job < 60; ++job) {
        SiteJob j{.id = std::to_string(91000 + job), .handles = {}};
        for (int piece = 0; piece < 100; ++piece) {
            std::string handle = "SALESPRD_" + std::to_string(job) + "_" + std::to_string(piece);
            j.handles.push_back(handle);
            // Every other piece is still in the catalog; the rest (3,000) are aged. The catalog
            // records the aged pieces as UNAVAILABLE, which RMAN deletes, but two as EXPIRED
            // (a crosscheck that could not reach the media), which RMAN keeps since it finds
            // them there; two it no longer records at all (orphans that RMAN cannot delete).
            const bool orphan = job == 0 && piece >= 96;
            const bool expired = job == 1 && piece < 4;
            if (piece % 2 != 0)
                s.catalog_pieces.push_back({handle, "2026-11-02 01:30:00"});
            else if (!orphan)
                s.catalog_pieces.push_back({handle, "2026-11-02 01:30:00", expired ? "X" : "U"});
        }
        s.jobs.push_back(j);
    }
    // A backup that ran without a catalog connection: only the control file knows its piece, so
    // Pelicote withholds it rather than report or delete it.
    s.jobs.back().handles.push_back("SALESPRD_nocatalog_0");
    s.control_file_pieces.push_back({"SALESPRD_nocatalog_0", ""});
    return s;
}

SiteSource tidy_source() {
    SiteSource s{.sid = "HRPRD", .instance_name = "hr1", .dbid = 1290344512};
    s.catalog_pieces = {{"HRPRD_a", "2026-11-03 02:00:00"}, {"HRPRD_b", "2026-11-03 02:05:00"}};
    s.jobs = {{"92001", {"HRPRD_a", "HRPRD_b"}}};
    return s;
}

SiteSource failing_source() {
    SiteSource s{.sid = "LEGACY", .instance_name = "legacy1", .dbid = 771203};
    s.registered = false;  // never registered in the recovery catalog
    s.jobs = {{"93001", {"LEGACY_x"}}};
    return s;
}

}  // namespace

SiteDescription demo_site() {
    return {.sources = {busy_source(), tidy_source(), failing_source()}};
}

}  // namespace pelicote::testing
