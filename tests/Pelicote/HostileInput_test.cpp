// The real pelicote binary on a simulated site given hostile or malformed input: each case ends
// with status 1, the program's own message and the log records that tell the same.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "SimSite.h"
#include "TestSupport.h"

using namespace pelicote::testing;

namespace {

SiteSource plain_source(const std::string& sid) {
    SiteSource s;
    s.sid = sid;
    s.instance_name = "inst_" + sid;
    s.jobs = {{"811", {sid + "_old1"}}};
    return s;
}

struct Ending {
    ProcessResult result;
    std::string log;
};

Ending run_site(SiteDescription description) {
    SimSite site(std::move(description));
    ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir())});
    return {result, read_text(site.log_file())};
}

}  // namespace

// Nexhold answers nested 100,000 levels deep once crashed the program without a word, and an
// overflowing number escaped as the JSON reader's own exception.
TEST(HostileInput, NexholdAnswersThatTheReaderRefusesEndTheRunWithOurMessage) {
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    struct Case {
        nlohmann::json bodies;
        std::string message;
    } cases[] = {
        {{{"user", R"({"users":[{"userEntity":{"userName":"admin","userId":)" + deep + "}}]}"}},
         "The Nexhold's answer to User is nested too deeply"},
        {{{"user", "4e444"}},
         "The Nexhold's answer to User is not JSON (JSON reader error 406): \"4e444\""},
    };
    for (const auto& c : cases) {
        SiteDescription description{.sources = {plain_source("ORCL1")}};
        description.nexhold_bodies = c.bodies;
        Ending end = run_site(std::move(description));
        EXPECT_EQ(end.result.status, 1) << c.message;
        EXPECT_EQ(end.result.err, c.message + "\n");
        EXPECT_TRUE(contains(end.log, "ERROR:DravelinAPI:" + c.message + "\n")) << end.log;
        EXPECT_TRUE(contains(end.log, "ERROR:__main__:" + c.message + "\n")) << end.log;
    }
}

// Unquoted, the "@" in this password once made the run look up a database named after a
// fragment of it and print that fragment.
TEST(HostileInput, ConnectionStringWithTwoUnquotedAtsIsRefusedWithoutShowingIt) {
    SiteSource source = plain_source("HRPRD");
    source.password = "Sr@cPw-K2m8Vt";
    SimSite site({.sources = {source}});
    ProcessResult result = site.run({"-f", site.write_argfile(site.report_dir())});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "A connection string holds more than one \"@\" outside double quotes; write the "
              "password in double quotes\n");
    for (const std::string fragment : {"Sr@c", "cPw-", "K2m8Vt"}) {
        EXPECT_FALSE(contains(result.out, fragment)) << fragment;
        EXPECT_FALSE(contains(result.err, fragment)) << fragment;
        for (const auto& file : site.files())
            EXPECT_FALSE(contains(read_text(file), fragment)) << fragment << " in " << file;
    }
    EXPECT_TRUE(contains(read_text(site.log_file()),
                         "ERROR:__main__:Could not gather system credentials\n"));
}

TEST(HostileInput, GateFailuresReachTheLogAsErrorRecords) {
    struct Case {
        bool nexhold_down;
        std::optional<std::string> token_in_file;
        std::string message;  // the start of what stderr shows
    } cases[] = {
        {true, std::nullopt, "GET http://127.0.0.1:1/webconsole/api/User failed: "},
        {false, "", "Unable to get Nexhold user information. Check auth token"},
        {false, "wrong-t0ken", "Unable to get Nexhold user information. Check auth token"},
    };
    for (const auto& c : cases) {
        SiteDescription description{.sources = {plain_source("ORCL1")}};
        description.nexhold_down = c.nexhold_down;
        description.token_in_file = c.token_in_file;
        Ending end = run_site(std::move(description));
        EXPECT_EQ(end.result.status, 1) << c.message;
        EXPECT_TRUE(end.result.err.starts_with(c.message)) << end.result.err;
        EXPECT_TRUE(contains(end.log, "ERROR:__main__:" + end.result.err)) << end.log;
        EXPECT_FALSE(contains(end.log, "nexhold-token-0001"));
        if (c.token_in_file && !c.token_in_file->empty()) {
            EXPECT_FALSE(contains(end.log, *c.token_in_file));
        }
    }
}
