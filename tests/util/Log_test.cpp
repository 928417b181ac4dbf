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

TEST(Logger, ShowsNoControlCharacterNoSecretAndNoEndlessLine) {
    testing::TempDir dir;
    const std::string path = dir.file("Pelicote.log");
    open_log_file(path);
    hide("tok-1234");
    const Logger logger("DravelinAPI");
    logger.info(std::string("a\x1b[2Jb\tc\0d\x7f", 11));
    logger.info(
        "C1 \xc2\x9b"
        "31m, not \xc2\xa0 or \xc3\xa9");
    logger.warning("answer {\"token\":\"tok-1234\"} and tok-123 tok-1234tok-1234");
    logger.error("ERROR", Error("echo tok-1234\r\nINFO:__main__:forged"));
    logger.debug(std::string(MAX_MESSAGE / 2, 'h') + std::string(10, 'x') +
                 std::string(MAX_MESSAGE / 2, 't'));
    hide("");
    close_log_file();

    EXPECT_EQ(testing::read_text(path),
              "INFO:DravelinAPI:a\\x1b[2Jb\\x09c\\x00d\\x7f\n"
              "INFO:DravelinAPI:C1 \\u009b"
              "31m, not \xc2\xa0 or \xc3\xa9\n"
              "WARNING:DravelinAPI:answer {\"token\":\"***\"} and tok-123 ******\n"
              "ERROR:DravelinAPI:ERROR\n"
              "pelicote::Error: echo ***; INFO:__main__:forged\n"
              "DEBUG:DravelinAPI:" +
                  std::string(MAX_MESSAGE / 2, 'h') + " [10 bytes cut] " +
                  std::string(MAX_MESSAGE / 2, 't') + "\n");
}

}  // namespace
}  // namespace pelicote::log
