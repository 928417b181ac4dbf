// Dates in "%m/%d/%Y %H:%M:%S": compared with a regular expression and the standard calendar,
// and every accepted date written back the same way reads as the same date.
#include <chrono>
#include <regex>

#include "FuzzSupport.h"
#include "util/DateTime.h"

using namespace pelicote;

namespace {

std::optional<DateTime> model(const std::string& text) {
    static const std::regex form(
        "(\\d{1,2})/(\\d{1,2})/(\\d{4})[ \\t\\n\\v\\f\\r]+(\\d{1,2}):(\\d{1,2}):(\\d{1,2})");
    std::smatch m;
    if (!std::regex_match(text, m, form)) return std::nullopt;
    auto number = [&](int i) { return std::stoi(m[i].str()); };
    DateTime d{number(3), number(1), number(2), number(4), number(5), number(6)};
    using namespace std::chrono;
    const year_month_day date{year(d.year), month(static_cast<unsigned>(d.month)),
                              day(static_cast<unsigned>(d.day))};
    if (d.year < 1 || !date.ok() || d.hour > 23 || d.minute > 59 || d.second > 59)
        return std::nullopt;
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::as_text(data, size));
    const auto parsed = parse_date_time(text);
    if (size <= 256) fuzz::check(parsed == model(text), "date differs from model", text);
    if (parsed && parsed->year >= 1000) {
        const std::string written = format_date_time(*parsed, "%m/%d/%Y %H:%M:%S");
        fuzz::check(parse_date_time(written) == parsed, "date does not round-trip", text);
    }
    return 0;
}
