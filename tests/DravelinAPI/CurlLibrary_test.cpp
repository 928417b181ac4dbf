// The loader of libcurl; the exchanges through the loaded library are tested with the REST
// client against the fake Nexhold.
#include "DravelinAPI/CurlLibrary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/Error.h"

namespace pelicote::http::curl {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The advice appended to every load failure. Both tests check that it is present.
constexpr const char* WHAT_TO_INSTALL =
    ". Install libcurl, which provides libcurl.so.4: the package libcurl on Oracle Linux and "
    "RHEL, libcurl4 on Debian, Ubuntu and SUSE";

// Returns the text of the Error thrown by load. If the library loads, it records a test failure
// and returns an empty string.
std::string failure_of(const std::string& name) {
    try {
        load(name);
    } catch (const Error& failure) {
        return failure.what();
    }
    ADD_FAILURE() << name << " loaded";
    return {};
}

TEST(CurlLibrary, AMissingLibrarySaysWhatToInstall) {
    EXPECT_EQ(failure_of("libcurl-absent.so.4"),
              std::string("Could not load the HTTP library libcurl (libcurl-absent.so.4: cannot "
                          "open shared object file: No such file or directory)") +
                  WHAT_TO_INSTALL);
}

// libm.so.6 opens, but it lacks curl_global_init, so load refuses it after opening it.
TEST(CurlLibrary, ALibraryWithoutLibcurlsFunctionsIsRefused) {
    std::string failure = failure_of("libm.so.6");
    EXPECT_THAT(failure,
                StartsWith("The HTTP library libm.so.6 lacks the function curl_global_init ("));
    EXPECT_THAT(failure, HasSubstr(WHAT_TO_INSTALL));
}

}  // namespace
}  // namespace pelicote::http::curl
