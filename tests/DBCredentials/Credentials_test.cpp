#include "DBCredentials/Credentials.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "FakeTools.h"
#include "TestSupport.h"
#include "dialogue/Child.h"
#include "util/Error.h"
#include "util/Log.h"

namespace pelicote {
namespace {

using nlohmann::json;
using testing::install_fake;
using testing::read_records;
using testing::read_text;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr const char* DESCRIPTOR =
    "(DESCRIPTION = (ADDRESS = (PROTOCOL = TCP)(HOST = db-host-01)(PORT = 1521)) "
    "(CONNECT_DATA = (SERVER = DEDICATED) (SERVICE_NAME = orclprd.example.com)))";

// A site with the agent tool, Oracle homes holding tnsping, and the run's folders; both fakes
// record their runs, and the DBCredentials records go to a log of the test's own.
class CredentialsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& dir : {tmp_.file("bin"), working_, results_}) fs::create_directories(dir);
        log::open_log_file(log_);
    }
    void TearDown() override { log::close_log_file(); }

    std::string make_home(const std::string& name, const json& aliases) {
        const std::string home = tmp_.file(name);
        fs::create_directories(home + "/bin");
        install_fake(home + "/bin", "tnsping", "fake_tnsping",
                     {{"record", tnsping_record_}, {"aliases", aliases}});
        return home;
    }
    void install_quennix(const json& find_case) {
        quennix_ = install_fake(tmp_.file("bin"), "Quennix", "fake_quennix",
                                {{"record", quennix_record_}, {"findOracleDBs", find_case}});
    }
    DbInfo resolve(const std::string& con_string) {
        return get_db_info(quennix_, con_string, "client01", "Instance001", working_, results_);
    }

    // Every transcript's text, concatenated, and the first line of the one named `prefix`*.
    std::string transcripts() const {
        std::string all;
        for (const auto& entry : fs::directory_iterator(results_)) all += read_text(entry.path());
        return all;
    }
    std::string first_line_of(const std::string& prefix) const {
        for (const auto& entry : fs::directory_iterator(results_))
            if (entry.path().filename().string().rfind(prefix, 0) == 0) {
                const std::string text = read_text(entry.path());
                return text.substr(0, text.find('\n'));
            }
        return "<no " + prefix + " transcript>";
    }

    TempDir tmp_;
    std::string working_ = tmp_.file("work");
    std::string results_ = tmp_.file("results");
    std::string log_ = tmp_.file("test.log");
    std::string quennix_record_ = tmp_.file("quennix.jsonl");
    std::string tnsping_record_ = tmp_.file("tnsping.jsonl");
    std::string quennix_ = tmp_.file("bin/Quennix");
};

std::string our_host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

TEST_F(CredentialsTest, EasyConnectStringsAreSplitWithoutStartingAnyProgram) {
    install_quennix({});
    const Credentials record({"rman/rpw@cathost:1522/rcat", "scott/tiger@dbhost01:1521/orcl",
                              "sys/pw@dbhost02:1530:x/orcl2"},
                             {"", "ORCL1", "orcl2"}, "", "", working_, quennix_, "nh01", "client01",
                             results_);

    EXPECT_EQ(record.source_sids, (std::vector<std::string>{"orcl", "orcl2"}));
    EXPECT_EQ(record.source_hosts, (std::vector<std::string>{"dbhost01", "dbhost02"}));
    EXPECT_EQ(record.source_ports, (std::vector<std::string>{"1521", "1530"}));
    EXPECT_EQ(record.sourcedb_strings, (std::vector<std::string>{"scott/tiger@dbhost01:1521/orcl",
                                                                 "sys/pw@dbhost02:1530:x/orcl2"}));
    EXPECT_EQ(record.source_instances, (std::vector<std::string>{"ORCL1", "orcl2"}));
    EXPECT_EQ(record.catalogdb, "rcat");
    EXPECT_EQ(record.catalog_host, "cathost");
    EXPECT_EQ(record.catalog_port, "1522");
    EXPECT_EQ(record.catalogdb_string, "rman/rpw@cathost:1522/rcat");
    EXPECT_EQ(record.instance, "Instance001");
    EXPECT_EQ(record.agent, "J_ORACLE");
    EXPECT_EQ(record.nh_host, "nh01");
    EXPECT_EQ(record.nh_client, "client01");
    EXPECT_EQ(record.working_dir, working_);
    EXPECT_EQ(record.localhost, our_host_name());
    EXPECT_FALSE(fs::exists(quennix_record_));
    EXPECT_FALSE(fs::exists(tnsping_record_));
}

TEST_F(CredentialsTest, AliasIsResolvedThroughTheAgentToolAndTnsping) {
    const std::string home = make_home("home19", {{"ORCLPRD", DESCRIPTOR}});
    // Written only after a pause past INFO, so a caller that does not wait for the tool's end
    // finds no file; the name matches whatever its case.
    install_quennix({{"output", "INFO searching\nINFO done\n"},
                     {"file", "other|/u01/other\norclprd|  " + home + " \t|19c\n"},
                     {"linger_ms", 300}});

    // A quoted password may hold "@"; it must not be taken for the start of the tail.
    const DbInfo info = resolve("scott/\"s3@cr3t\"@ORCLPRD");

    EXPECT_EQ(info.name, "ORCLPRD");
    EXPECT_EQ(info.host, "db-host-01");
    EXPECT_EQ(info.port, "1521");
    EXPECT_EQ(info.connection_string, "scott/\"s3@cr3t\"@db-host-01:1521/orclprd.example.com");

    const std::string oraenv = working_ + "/oraenv.txt";
    const auto tool_runs = read_records(quennix_record_);
    ASSERT_EQ(tool_runs.size(), 1u);
    EXPECT_EQ(tool_runs[0]["args"], json({"-tools", "-findOracleDBs", "-o", oraenv, "-vm",
                                          "Instance001", "-cn", "client01"}));
    const auto pings = read_records(tnsping_record_);
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0]["args"], json({"ORCLPRD"}));
    EXPECT_EQ(pings[0]["env"], json({{"PATH", home + "/bin:" + std::getenv("PATH")},
                                     {"ORACLE_SID", "ORCLPRD"},
                                     {"ORACLE_HOME", home}}));

    EXPECT_EQ(first_line_of("Quennix_"), "\"" + quennix_ + "\" -tools -findOracleDBs -o \"" +
                                             oraenv + "\" -vm Instance001 -cn client01");
    EXPECT_EQ(first_line_of("tnsping_"), "tnsping ORCLPRD");
    const std::string all = transcripts();
    EXPECT_NE(all.find("INFO done"), std::string::npos) << all;
    EXPECT_NE(all.find("(HOST = db-host-01)"), std::string::npos) << all;
    const std::string log = read_text(log_);
    EXPECT_EQ(log,
              "DEBUG:DBCredentials:Registered db-host-01 as host, 1521 as port, "
              "orclprd.example.com as service name for database ORCLPRD\n"
              "DEBUG:DBCredentials:Using 'db-host-01:1521/orclprd.example.com' as easy connect "
              "string parameters\n");
    EXPECT_EQ((all + log).find("cr3t"), std::string::npos);
}

TEST_F(CredentialsTest, CatalogAliasIsResolvedWithTheFirstSourcesOracleHome) {
    const json aliases = {
        {"SRC1", "(ADDRESS = (HOST = srchost)(PORT = 1521))(SERVICE_NAME = src1)"},
        {"RCAT", "(ADDRESS = (HOST = cathost)(PORT = 1522))(SERVICE_NAME = rc)"}};
    const std::string source_home = make_home("srchome", aliases);
    const std::string catalog_home = make_home("cathome", aliases);
    install_quennix({{"file", "src1|" + source_home + "\nrcat|" + catalog_home + "\n"}});

    const Credentials record({"rman/Kx9catpass@RCAT", "u/Kx9srcpass@SRC1"}, {"", "src1"},
                             "INSTANCE002", "j_oracle_rac", working_, quennix_, "nh01", "client01",
                             results_);

    EXPECT_EQ(record.source_sids, std::vector<std::string>{"SRC1"});
    EXPECT_EQ(record.sourcedb_strings, std::vector<std::string>{"u/Kx9srcpass@srchost:1521/src1"});
    EXPECT_EQ(record.catalogdb, "RCAT");
    EXPECT_EQ(record.catalog_host, "cathost");
    EXPECT_EQ(record.catalog_port, "1522");
    EXPECT_EQ(record.catalogdb_string, "rman/Kx9catpass@cathost:1522/rc");
    EXPECT_EQ(record.instance, "Instance002");
    EXPECT_EQ(record.agent, "J_ORACLE_RAC");

    const auto pings = read_records(tnsping_record_);
    ASSERT_EQ(pings.size(), 2u);
    EXPECT_EQ(pings[1]["env"]["ORACLE_HOME"], source_home);
    EXPECT_EQ(pings[1]["env"]["ORACLE_SID"], "RCAT");
    EXPECT_EQ(pings[1]["env"].size(), 3u);
    // The agent tool is told the instance name as given, before its case is changed.
    for (const auto& run : read_records(quennix_record_)) EXPECT_EQ(run["args"][5], "INSTANCE002");
    EXPECT_EQ((transcripts() + read_text(log_)).find("Kx9"), std::string::npos);
}

TEST_F(CredentialsTest, AgentToolErrorPointsToItsTranscript) {
    install_quennix({{"output", "Connecting\nERROR: client01 is not known\nsee the agent log\n"},
                     {"file", "orcl|/u01/app\n"},
                     {"exit", 1}});
    try {
        resolve("u/pw@ORCL");
        FAIL() << "no failure";
    } catch (const Error& failure) {
        const std::string message = failure.what();
        const std::string prefix = "Something went wrong with setting oraenv. Check logfile ";
        const std::string suffix = " for more details.";
        ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
        ASSERT_GT(message.size(), prefix.size() + suffix.size());
        const std::string path =
            message.substr(prefix.size(), message.size() - prefix.size() - suffix.size());
        EXPECT_EQ(path.rfind(results_ + "/Quennix_", 0), 0u) << path;
        EXPECT_EQ(message.substr(message.size() - suffix.size()), suffix);
        // The tool's remaining output reached the transcript before it was reaped.
        EXPECT_NE(read_text(path).find("see the agent log"), std::string::npos);
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(fs::exists(tnsping_record_));
}

// A tool that printed INFO and then failed may have written part of its list: a home found in
// it would be a guess. So the run never gets as far as tnsping.
TEST_F(CredentialsTest, AgentToolThatReportsSuccessAndEndsBadlyFails) {
    const std::string home = make_home("home", {{"ORCL", "(ADDRESS = (HOST = h1)(PORT = 1))"}});
    install_quennix({{"file", "orcl|" + home + "\n"}, {"exit", 3}});
    try {
        resolve("u/pw@ORCL");
        FAIL() << "no failure";
    } catch (const Error& failure) {
        const std::string message = failure.what();
        EXPECT_EQ(message.rfind("Quennix -findOracleDBs reported success but ended with status 3, "
                                "so its list of databases is not used; its transcript is " +
                                    results_ + "/Quennix_",
                                0),
                  0u)
            << message;
    }
    EXPECT_FALSE(fs::exists(tnsping_record_));
}

TEST_F(CredentialsTest, ResolutionFailures) {
    const std::string home = make_home(
        "home", {{"ORCLSID", "(ADDRESS = (HOST = h1)(PORT = 1521))(CONNECT_DATA = (SID = x))"}});
    struct Case {
        json find_case;
        std::string con_string;
        std::string message;
    } cases[] = {
        {{{"file", " orcl|/u01/a\norcl\n"}},
         "u/pw@orcl",
         "Could not get Oracle home from Quennix for database orcl"},
        {{{"file", "orclsid|" + home + "\n"}}, "u/pw@ORCLSID", "Tnsping ORCLSID failed"},
        {{{"file", "nosuch|" + home + "\n"}}, "u/pw@NOSUCH", ""},  // tnsping never resolves it
        {{}, "u/pw@dbhost01/orcl", "No port in the easy connect string 'dbhost01/orcl'"},
        {{}, "u/pw", "A connection string has no \"@\" before its database"},
    };
    for (const auto& c : cases) {
        install_quennix(c.find_case);
        try {
            resolve(c.con_string);
            ADD_FAILURE() << "no failure for " << c.con_string;
        } catch (const dialogue::DialogueError&) {
            EXPECT_EQ(c.message, "") << c.con_string;
        } catch (const Error& failure) {
            EXPECT_EQ(failure.what(), c.message) << c.con_string;
        }
    }
}

TEST_F(CredentialsTest, StringWithTwoUnquotedAtsIsRefusedBeforeAnyProgramRuns) {
    install_quennix({{"output", "INFO\n"}, {"file", "orclprd|/u01/a\n"}});
    try {
        Credentials(
            {"rman/pw@cathost:1521/rcat", "u/pw@ORCLPRD", "sys/Sr@cPw-K2m8Vt@dbhost01:1521/HRPRD"},
            {"", "a", "b"}, "", "", working_, quennix_, "nh01", "client01", results_);
        ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).find("cPw"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(quennix_record_)) << "the alias of the first source was resolved";
}

TEST_F(CredentialsTest, NoSourceStringFailsEvenWithAnEasyConnectCatalog) {
    EXPECT_THROW(Credentials({"rman/pw@cathost:1521/rcat"}, {""}, "", "", working_, quennix_,
                             "nh01", "client01", results_),
                 Error);
}

TEST(FindDescriptorValue, TakesTheWholeEntryValueAfterKeywordBlankEqualsBlank) {
    struct Case {
        const char* text;
        const char* keyword;
        std::optional<std::string> expected;
    } cases[] = {
        {"(HOST = dbhost01)", "HOST", "dbhost01"},
        {"(HOST = db-host-01.example.com)", "HOST", "db-host-01.example.com"},
        {"(HOST = dbhost01 )", "HOST", "dbhost01"},
        {"(HOST=dbhost01)", "HOST", std::nullopt},
        {"(HOST  = dbhost01)", "HOST", std::nullopt},
        {"(HOST = )", "HOST", std::nullopt},
        {"(HOST = dbhost01", "HOST", std::nullopt},  // a value must be followed by something
        {"(HOST =  x)(HOST = second)", "HOST", "second"},
        {"(ADDRESS = (HOST = a1)(PORT = 1521))(ADDRESS = (HOST = a2)(PORT = 1522))", "HOST", "a1"},
        {"(ADDRESS = (HOST = a1)(PORT = 1521))(ADDRESS = (HOST = a2)(PORT = 1522))", "PORT",
         "1521"},
        {"(SERVICE_NAME = orcl.example.com)", "SERVICE_NAME", "orcl.example.com"},
        {"(SID = orcl)", "SERVICE_NAME", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_descriptor_value(c.text, c.keyword), c.expected)
            << c.keyword << " in " << c.text;
}

TEST(FindOracleHome, FirstLineWhoseWholeFirstFieldMatchesIgnoringCase) {
    struct Case {
        const char* listing;
        std::optional<std::string> expected;
    } cases[] = {
        {"ORCL|  /u01/app/19c \r\n", "/u01/app/19c"},
        {"other|/a\norcl|/b|19c\norcl|/c\n", "/b"},
        {" orcl|/a\n", std::nullopt},
        {"orcl\norcl|/b\n", "/b"},  // the line end belongs to a lone first field
        {"orcl |/a\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_oracle_home(c.listing, "orcl"), c.expected) << c.listing;
    EXPECT_THROW(find_oracle_home("x|/a\norcl", "orcl"), Error);
}

TEST(SplitConnectionString, UserPartAndTailAroundTheOneUnquotedAt) {
    struct Case {
        const char* con_string;
        const char* user;
        const char* tail;
    } cases[] = {
        {"scott/tiger@dbhost:1521/orcl", "scott/tiger", "dbhost:1521/orcl"},
        {"scott/\"p@ss\"@ORCL", "scott/\"p@ss\"", "ORCL"},
        {"scott/\"@\"\"@\"@ORCL", "scott/\"@\"\"@\"", "ORCL"},
        {"@ORCL", "", "ORCL"},
    };
    for (const auto& c : cases) {
        const ConnectionParts parts = split_connection_string(c.con_string);
        EXPECT_EQ(parts.user, c.user) << c.con_string;
        EXPECT_EQ(parts.tail, c.tail) << c.con_string;
    }
}

// Oracle's client would connect to the database after the last "@", while a split at the first
// names a fragment of the password: such a string is refused without showing any of it.
TEST(SplitConnectionString, MoreThanOneUnquotedAtIsRefused) {
    const std::string refusal =
        "A connection string holds more than one \"@\" outside double quotes; write the "
        "password in double quotes";
    for (std::string con_string : {"sys/Sr@cPw-K2m8Vt@dbhost01:1521/HRPRD", "scott/tiger@ORCL@x",
                                   "a@@b", "u/\"p@w\"@h:1/s@t", "u/p\"@\"@h@x"}) {
        try {
            split_connection_string(con_string);
            ADD_FAILURE() << con_string;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), refusal) << con_string;
        }
    }
    EXPECT_THROW(split_connection_string("scott/\"tiger@ORCL"), Error) << "the quote never ends";
    try {
        split_connection_string("u/pw@h:1/\"s@t\"");
        ADD_FAILURE() << "a quoted \"@\" in the tail was accepted";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "A connection string holds an \"@\" after the one before its database");
    }
}

}  // namespace
}  // namespace pelicote
