#include "Pelicote/ArgumentsFile.h"

#include "Pelicote/ParameterRules.h"
#include "util/IniFile.h"
#include "util/OutFile.h"
#include "util/Paths.h"
#include "util/Text.h"

namespace pelicote {

namespace {

constexpr const char* kOptions = "Options";
constexpr const char* kSources = "Sources";
// An arguments file is a few lines; the limit keeps a device or an endless pipe named by
// mistake from exhausting memory.
constexpr size_t kMaxFileSize = size_t{16} << 20;

const std::string kCouldNotRead = "Could not read from arguments file";
const std::string kPruning = "Could not parse pruning option or output path";
const std::string kCatalog = "Could not parse catalog argument";
const std::string kSourceArguments = "Could not parse source arguments";

// A file that cannot be read and a file the reader refuses fail alike (IniError is an Error).
IniFile read_ini(const std::string& path) {
    try {
        return IniFile::parse(read_file(path, kMaxFileSize));
    } catch (const Error&) {
        throw ParameterFailure(kCouldNotRead);
    }
}

// The value of an option of [Options] (or DEFAULT), nothing when it does not exist; a lookup
// that fails throws `failure`.
std::optional<std::string> lookup(const IniFile& file, std::string_view option,
                                  const std::string& failure) {
    if (!file.has_option(kOptions, option)) return std::nullopt;
    try {
        return file.get(kOptions, option);
    } catch (const IniError&) {
        throw ParameterFailure(failure);
    }
}

std::string required(const IniFile& file, std::string_view option, const std::string& failure) {
    auto value = lookup(file, option, failure);
    if (!value) throw ParameterFailure(failure);
    return *value;
}

std::string token_path(const IniFile& file) {
    std::string path = required(file, "authtoken", kCouldNotRead);
    if (!names_regular_file(path)) throw ParameterFailure("Auth token file not found at " + path);
    return path;
}

std::string agent(const IniFile& file) {
    auto value = lookup(file, "agent", kCouldNotRead);
    if (!value) return std::string(kDefaultAgent);
    auto agent = accepted_agent(*value);
    if (!agent) throw ParameterFailure("Invalid agent option. Choose J_ORACLE or J_ORACLE_RAC");
    return *agent;
}

std::string instance(const IniFile& file) {
    auto value = lookup(file, "instance", kCouldNotRead);
    if (!value) return std::string(kDefaultInstance);
    auto instance = accepted_instance(*value);
    if (!instance) throw ParameterFailure("Invalid input. Enter format 'Instance***'");
    return *instance;
}

void pruning(const IniFile& file, RunParameters& arguments) {
    std::string prune = text::to_lower(required(file, "prune", kPruning));
    if (prune == "true") {
        arguments.prune = true;
        arguments.outputdirectory.reset();
    } else if (prune == "false") {
        std::string folder = required(file, "outputdirectory", kPruning);
        try {
            arguments.outputdirectory = paths::absolute(folder);
        } catch (const Error&) {  // the current working folder is gone
            throw ParameterFailure(kPruning);
        }
        arguments.prune = false;
    } else {
        throw ParameterFailure(kPruning);
    }
}

DateTime date(const IniFile& file, std::string_view option) {
    const std::string failure =
        "Dates missing or improperly formatted. Enter dates as " + std::string(kDateFormatShown);
    auto value = parse_date_time(required(file, option, failure));
    if (!value) throw ParameterFailure(failure);
    return *value;
}

void sources(const IniFile& file, ParsedArguments& parsed) {
    if (!file.has_section(kSources)) throw ParameterFailure(kSourceArguments);
    for (const std::string& name : file.options(kSources)) {
        try {
            parsed.connections.push_back(file.get(kSources, name));
        } catch (const IniError&) {
            throw ParameterFailure(kSourceArguments);
        }
        parsed.instance_names.push_back(name);
    }
}

}  // namespace

void read_arguments_file(const std::string& path, ParsedArguments& parsed) {
    const IniFile file = read_ini(path);
    if (!file.has_section(kOptions))
        throw ParameterFailure("[" + std::string(kOptions) + "] section is missing");
    RunParameters& arguments = parsed.arguments;
    arguments.authtoken = token_path(file);
    arguments.agent = agent(file);
    arguments.instance = instance(file);
    pruning(file, arguments);
    arguments.fromdate = date(file, "fromdate");
    arguments.todate = date(file, "todate");
    parsed.connections = {required(file, "catalog", kCatalog)};
    parsed.instance_names = {std::string()};
    sources(file, parsed);
}

}  // namespace pelicote
