#include "util/Log.h"

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "util/Error.h"

namespace pelicote::log {
namespace {

TEST(OneLine, JoinsTheLinesThatHoldTextWithSemicolons) {
    const std::pair<std::string, std::string> cases[] = {
        {"ORA-01017: invalid username/password; logon denied",
         "ORA-01017: invalid username/password; logon denied"},
        {"ORA-01017: denied\nHelp: https://docs.oracle.com/error-help/db/ora-01017/\n",
         "ORA-01017: denied; Help: https://docs.oracle.com/error-help/db/ora-01017/"},
        {"ORA-03113: end-of-file on communication channel\r\nProcess ID: 4711\r\n"
         "Session ID: 12 Serial number: 345",
         "ORA-03113: end-of-file on communication channel; Process ID: 4711; Session ID: 12 "
         "Serial number: 345"},
        {"a\n\n  \nb\rc ", "a; b; c "},
        {"\n", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(one_line(in), out) << in;
}

TEST(Logger, EveryRecordAndItsDetailsStayOnOneLineEach) {
    testing::TempDir dir;
    const std::string path = dir.file("Pelicote.log");
    open_log_file(path);
    const Logger logger("OraConn");
    logger.error("first\nsecond");
    logger.exception(Error("ORA-00942: table or view does not exist\nHelp: https://x/"));
    close_log_file();

    EXPECT_EQ(testing::read_text(path),
              "ERROR:OraConn:first; second\n"
              "ERROR:OraConn:ORA-00942: table or view does not exist; Help: https://x/\n"
              "pelicote::Error: ORA-00942: table or view does not exist; Help: https://x/\n");
}

}  // namespace
}  // namespace pelicote::log
