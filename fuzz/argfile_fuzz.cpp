// The arguments file with its "%(name)s" interpolation: the reader and every lookup either
// succeed or fail with their own errors. "TOKENFILE" in the input stands for a token file that
// exists, so that the checks after the token path are reached.
#include "FuzzSupport.h"
#include "Pelicote/parameters/ArgumentsFile.h"
#include "util/IniFile.h"

using namespace pelicote;

namespace {

std::string with_token_file(std::string_view input, const std::string& token_path) {
    std::string text(input);
    for (size_t at = 0; (at = text.find("TOKENFILE", at)) != std::string::npos;
         at += token_path.size())
        text.replace(at, 9, token_path);
    return text;
}

// Every value of every section, interpolated.
void look_up_everything(std::string_view text) {
    try {
        const IniFile file = IniFile::parse(text);
        for (const auto& section : file.sections())
            for (const auto& option : file.options(section)) {
                try {
                    fuzz::check(file.get(section, option).size() <= (size_t{1} << 20),
                                "a value longer than 1 MiB", text);
                } catch (const IniError&) {
                }
            }
    } catch (const IniError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::MemoryFile token("token");
    static const fuzz::MemoryFile argfile("pelicote.ini");
    static const bool made = (token.write("t0ken\n"), true);
    (void)made;
    const std::string text = with_token_file(fuzz::as_text(data, size), token.path());
    look_up_everything(text);
    argfile.write(text);
    ParsedArguments parsed;
    try {
        read_arguments_file(argfile.path(), parsed);
    } catch (const ParameterFailure&) {
        return 0;
    }
    fuzz::check(parsed.connections.size() == parsed.instance_names.size() &&
                    !parsed.connections.empty() && parsed.arguments.prune.has_value(),
                "an accepted file without its catalog, sources or prune choice", text);
    return 0;
}
