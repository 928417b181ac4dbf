#pragma once

// The one place that knows how AIX and Windows differ from Linux.

namespace pelicote::platform {

enum class Os { Linux, Aix, Windows };

#if defined(_WIN32)
inline constexpr Os CURRENT = Os::Windows;
#elif defined(_AIX)
inline constexpr Os CURRENT = Os::Aix;
#else
inline constexpr Os CURRENT = Os::Linux;
#endif

// Separators of folder paths and of search-path lists.
constexpr char dir_separator(Os os) {
    return os == Os::Windows ? '\\' : '/';
}
constexpr char path_list_separator(Os os) {
    return os == Os::Windows ? ';' : ':';
}

// The media-management library that RMAN's sbt_tape channel loads, in the installation's home
// folder; Windows names none.
constexpr const char* media_library(Os os) {
    return os == Os::Aix ? "libobk.a" : os == Os::Windows ? "" : "libobk.so";
}

// Whether the authorization gate requires the login name "oracle".
constexpr bool checks_login_name(Os os) {
    return os != Os::Windows;
}

}  // namespace pelicote::platform
