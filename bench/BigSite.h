#pragma once

// The benchmarks' simulated site at scale: one source whose Nexhold listing holds a million
// handles of 44 characters in 20,000 jobs per million, nine in ten of them available in the
// catalog within the range (the tenth aged, and recorded as UNAVAILABLE, so that RMAN deletes it).
#include <cstdio>
#include <string>

#include "SimSite.h"

namespace pelicote::bench {

inline constexpr int JOBS_PER_MILLION = 20000;
inline constexpr int HANDLES_PER_JOB = 50;
inline constexpr int AGED_EVERY = 10;

// 44 characters, unique per index, in the shape of a media manager's piece name.
inline std::string handle_name(int index) {
    char name[64];
    std::snprintf(name, sizeof name, "dv_sbt_%010d_%016llx_1_1_rman", index,
                  static_cast<unsigned long long>(index) * 0x9E3779B97F4A7C15ull);
    return name;
}

// `control_file_lists_all`: the source's control file lists the same available pieces as the
// catalog (the most it can add to a run); otherwise it lists none.
inline testing::SiteSource big_source(int millions, bool control_file_lists_all) {
    testing::SiteSource s{.sid = "BIGDB", .instance_name = "big1", .dbid = 4242};
    int index = 0;
    for (int job = 0; job < JOBS_PER_MILLION * millions; ++job) {
        testing::SiteJob j{.id = std::to_string(500000 + job), .handles = {}};
        for (int h = 0; h < HANDLES_PER_JOB; ++h, ++index) {
            j.handles.push_back(handle_name(index));
            if (index % AGED_EVERY == 0) {
                s.catalog_pieces.push_back({j.handles.back(), "2026-06-01 01:00:00", "U"});
                continue;
            }
            s.catalog_pieces.push_back({j.handles.back(), "2026-06-01 01:00:00"});
            if (control_file_lists_all) s.control_file_pieces.push_back({j.handles.back(), ""});
        }
        s.jobs.push_back(std::move(j));
    }
    return s;
}

}  // namespace pelicote::bench
