#include "ArgumentsFile.h"

#include "ParameterRules.h"
#include "util/IniFile.h"
#include "util/OutFile.h"
#include "util/Paths.h"
#include "util/Text.h"

namespace pelicote {

namespace {

constexpr const char* OPTIONS = "Options";
constexpr const char* SOURCES = "Sources";
// An arguments file is a few lines; the limit keeps a device or an endless pipe named by
// mistake from exhausting memory.
constexpr size_t MAX_FILE_SIZE = size_t{16} << 20;

const std::string COULD_NOT_READ = "Could not read from arguments file";
const std::string PRUNING = "Could not parse pruning option or output path";
const std::string CATALOG = "Could not parse catalog argument";
const std::string SOURCE_ARGUMENTS = "Could not parse source arguments";

// A file that cannot be read and a file the reader refuses fail alike (IniError is an Error).
IniFile read_ini(const std::string& path) {
    try {
        return IniFile::parse(read_file(path, MAX_FILE_SIZE));
    } catch (const Error&) {
        throw ParameterFailure(COULD_NOT_READ);
    }
}

// The value of an option of [Options] (or DEFAULT), nothing when it does not exist; a lookup
// that fails throws `failure`.
std::optional<std::string> lookup(const IniFile& file, std::string_view option,
                                  const std::string& failure) {
    if (!file.has_option(OPTIONS, option)) return std::nullopt;
    try {
        return file.get(OPTIONS, option);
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
    std::string path = required(file, "authtoken", COULD_NOT_READ);
    if (!names_regular_file(path)) throw ParameterFailure("Auth token file not found at " + path);
    return path;
}

std::string agent(const IniFile& file) {
    auto value = lookup(file, "agent", COULD_NOT_READ);
    if (!value) return std::string(DEFAULT_AGENT);
    auto agent = accepted_agent(*value);
    if (!agent) throw ParameterFailure("Invalid agent option. Choose J_ORACLE or J_ORACLE_RAC");
    return *agent;
}

std::string instance(const IniFile& file) {
    auto value = lookup(file, "instance", COULD_NOT_READ);
    if (!value) return std::string(DEFAULT_INSTANCE);
    auto instance = accepted_instance(*value);
    if (!instance) throw ParameterFailure("Invalid input. Enter format 'Instance***'");
    return *instance;
}

void pruning(const IniFile& file, RunParameters& arguments) {
    std::string prune = text::to_lower(required(file, "prune", PRUNING));
    if (prune == "true") {
        arguments.prune = true;
        arguments.outputdirectory.reset();
    } else if (prune == "false") {
        std::string folder = required(file, "outputdirectory", PRUNING);
        try {
            arguments.outputdirectory = paths::absolute(folder);
        } catch (const Error&) {  // the current working folder is gone
            throw ParameterFailure(PRUNING);
        }
        arguments.prune = false;
    } else {
        throw ParameterFailure(PRUNING);
    }
}

DateTime date(const IniFile& file, std::string_view option) {
    const std::string failure =
        "Dates missing or improperly formatted. Enter dates as " + std::string(DATE_FORMAT_SHOWN);
    auto value = parse_date_time(required(file, option, failure));
    if (!value) throw ParameterFailure(failure);
    return *value;
}

void sources(const IniFile& file, ParsedArguments& parsed) {
    if (!file.has_section(SOURCES)) throw ParameterFailure(SOURCE_ARGUMENTS);
    for (const std::string& name : file.options(SOURCES)) {
        try {
            parsed.connections.push_back(file.get(SOURCES, name));
        } catch (const IniError&) {
            throw ParameterFailure(SOURCE_ARGUMENTS);
        }
        parsed.instance_names.push_back(name);
    }
}

}  // namespace

void read_arguments_file(const std::string& path, ParsedArguments& parsed) {
    const IniFile file = read_ini(path);
    if (!file.has_section(OPTIONS))
        throw ParameterFailure("[" + std::string(OPTIONS) + "] section is missing");
    RunParameters& arguments = parsed.arguments;
    arguments.authtoken = token_path(file);
    arguments.agent = agent(file);
    arguments.instance = instance(file);
    pruning(file, arguments);
    arguments.fromdate = date(file, "fromdate");
    arguments.todate = date(file, "todate");
    parsed.connections = {required(file, "catalog", CATALOG)};
    parsed.instance_names = {std::string()};
    sources(file, parsed);
}

}  // namespace pelicote
