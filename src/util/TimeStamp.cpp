#include "util/TimeStamp.h"

#include <ctime>

namespace pelicote {

std::string time_stamp() {
    return std::to_string(static_cast<long long>(std::time(nullptr)));
}

}  // namespace pelicote
