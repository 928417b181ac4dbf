#include "Pelicote/prune/RmanScript.h"

#include <fmt/format.h>

#include "util/Error.h"
#include "util/OutFile.h"
#include "util/Paths.h"

namespace pelicote {

namespace {

std::string channel_line(platform::Os os, std::string_view home_dir, std::string_view instance,
                         std::string_view authfile) {
    std::string sbt_param_string;
    if (os != platform::Os::Windows)
        sbt_param_string =
            "SBT_LIBRARY=" + paths::join(home_dir, platform::media_library(os)) + ",";
    return fmt::format(
        "allocate channel {} device type 'sbt_tape' PARMS=\"{}ENV=(DvInstanceName={},"
        "DvJcmdTokenFile={})\";",
        RMAN_CHANNEL, sbt_param_string, instance, authfile);
}

// RMAN has no escape inside a quoted name: a double quote would end the name early and let the
// rest of a handle from the listing read as more names or commands, so such a handle is refused.
void check_quotable(std::string_view handle) {
    if (handle.find_first_of("\"\r\n") != std::string_view::npos)
        throw Error(
            fmt::format("The backup piece handle {:?} cannot be named in an RMAN script: "
                        "it holds a double quote or a line break",
                        handle));
}

// "backuppiece "h1", "h2"", the names of a DELETE command.
std::string piece_list(std::span<const std::string_view> handles) {
    std::string list = "backuppiece ";
    for (std::size_t i = 0; i < handles.size(); ++i) {
        check_quotable(handles[i]);
        if (i) list += ", ";
        list.append("\"").append(handles[i]).append("\"");
    }
    return list;
}

}  // namespace

void check_nameable(std::span<const std::string_view> handles) {
    for (std::string_view handle : handles) check_quotable(handle);
}

std::vector<std::string> rman_script_lines(platform::Os os, std::string_view home_dir,
                                           std::string_view instance, std::string_view authfile,
                                           std::span<const std::string_view> handles) {
    std::vector<std::string> lines;
    lines.reserve(5);
    lines.emplace_back("run{");
    lines.push_back(channel_line(os, home_dir, instance, authfile));
    lines.push_back("delete noprompt " + piece_list(handles) + ";");
    lines.push_back(fmt::format("release channel {};", RMAN_CHANNEL));
    lines.emplace_back("}");
    return lines;
}

void write_rman_script(const std::string& path, const std::vector<std::string>& lines) {
    // RMAN must never run half a script: it appears only whole.
    WholeFile script = WholeFile::create(path);
    for (const std::string& line : lines) {
        script.out().write(line);
        script.out().write("\n");
    }
    script.commit();
}

}  // namespace pelicote
