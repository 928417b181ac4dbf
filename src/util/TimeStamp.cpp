#include "util/TimeStamp.h"

#include <ctime>
#include <set>

#include "util/Paths.h"

namespace pelicote {

std::string time_stamp() {
    return std::to_string(static_cast<long long>(std::time(nullptr)));
}

std::string transcript_path(const std::string& dir, const std::string& prefix) {
    static std::set<std::string> handed_out;
    const std::string stem = paths::join(dir, prefix + "_" + time_stamp());
    std::string path = stem + ".out";
    for (int n = 2; !handed_out.insert(path).second; ++n)
        path = stem + "_" + std::to_string(n) + ".out";
    return path;
}

}  // namespace pelicote
