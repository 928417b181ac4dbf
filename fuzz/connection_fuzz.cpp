// Connection strings "user/password@tail", the three parts separated by NUL in the input. A
// refused string is refused with a message that shows none of it; an accepted one names the
// same database that Oracle's client would connect to, and its failures never show the
// password. Only easy-connect tails are resolved: an alias would start the agent tool.
#include <set>

#include "DBCredentials/Credentials.h"
#include "FuzzSupport.h"
#include "OraConn/OciSession.h"
#include "util/Error.h"

using namespace pelicote;

namespace {

void check_resolution(const std::string& con_string, const ConnectionParts& split,
                      std::string_view password) {
    try {
        DbInfo info = get_db_info("/nonexistent/Quennix", con_string, "client", "Instance001",
                                  "/nonexistent", "/nonexistent");
        fuzz::check(info.connection_string == con_string, "an easy-connect string was changed",
                    con_string);
        fuzz::check(split.tail.ends_with("/" + info.name), "the name is not the tail's last piece",
                    con_string);
    } catch (const Error& e) {
        // The tail may be shown. No message text of ours holds a "/", so once the tail is taken
        // out, "/" and the password can only come from the user part.
        std::string rest = e.what();
        for (size_t at; !split.tail.empty() && (at = rest.find(split.tail)) != std::string::npos;)
            rest.erase(at, split.tail.size());
        fuzz::check(rest.find("/" + std::string(password)) == std::string::npos,
                    std::string("a message shows the password: ") + e.what(), con_string);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto pieces = fuzz::parts(fuzz::as_text(data, size), 3);
    // Neither an arguments file nor a prompt passes a NUL byte on.
    if (pieces.size() > 2 && pieces[2].find('\0') != std::string_view::npos) return 0;
    const std::string password(pieces.size() > 1 ? pieces[1] : "Pw-s3cret");
    const std::string con_string = std::string(pieces[0]) + "/" + password + "@" +
                                   std::string(pieces.size() > 2 ? pieces[2] : "h:1/db");
    ConnectionParts split;
    try {
        split = split_connection_string(con_string);
    } catch (const Error& e) {
        static const std::set<std::string> refusals{
            "A connection string has no \"@\" before its database",
            "A connection string holds more than one \"@\" outside double quotes; write the "
            "password in double quotes",
            "A connection string holds an \"@\" after the one before its database"};
        fuzz::check(refusals.count(e.what()) == 1, "a refusal that shows the string", con_string);
        return 0;
    }
    fuzz::check(split.user + "@" + split.tail == con_string, "the split loses text", con_string);
    fuzz::check(oci::split_connect_string(con_string).identifier == split.tail,
                "Oracle's client would connect elsewhere", con_string);
    if (split.tail.find('/') != std::string::npos) check_resolution(con_string, split, password);
    return 0;
}
