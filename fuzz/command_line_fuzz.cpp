// The command line: words separated by NUL. Help and the version end with status 0 and their
// text, an error with status 2 and the usage on standard error; otherwise the arguments file is
// the one the parser found.
#include <sstream>

#include "FuzzSupport.h"
#include "Pelicote/parameters/CommandLine.h"
#include "Pelicote/parameters/RunParameters.h"

using namespace pelicote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    std::vector<std::string> argv{"pelicote"};
    for (auto word : fuzz::parts(input, 64)) argv.emplace_back(word);
    const CommandLine line = parse_command_line({argv.begin() + 1, argv.end()});
    std::ostringstream out, err;
    try {
        RunParameters arguments = get_arguments(argv, out, err);
        fuzz::check(!line.help && !line.version && !line.error && arguments.argfile == line.argfile,
                    "a run whose arguments file differs from the parser's", input);
        fuzz::check(out.str().empty() && err.str().empty(), "a run that printed", input);
    } catch (const ExitRequest& request) {
        if (request.status == 0) {
            const std::string shown = line.help ? help_text("pelicote") : version_text("pelicote");
            fuzz::check(
                line.help != line.version && !line.error && out.str() == shown && err.str().empty(),
                "help or the version without its text", input);
        } else {
            fuzz::check(request.status == 2 && line.error.has_value() &&
                            err.str() == error_text("pelicote", *line.error) && out.str().empty(),
                        "an error without status 2 and its usage", input);
        }
    }
    return 0;
}
