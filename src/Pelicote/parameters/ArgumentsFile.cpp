#include "Pelicote/parameters/ArgumentsFile.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "Pelicote/parameters/ParameterRules.h"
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

// The options of [Options] that a run reads. Any other is most likely a slip of the keyboard
// (`instanse`), which would quietly run with the default in its place.
constexpr std::array<std::string_view, 8> READ_OPTIONS = {
    "authtoken", "agent", "instance", "prune", "outputdirectory", "fromdate", "todate", "catalog"};

const std::string COULD_NOT_READ = "Could not read from arguments file";
const std::string PRUNING = "Could not parse pruning option or output path";
const std::string CATALOG = "Could not parse catalog argument";
const std::string SOURCE_ARGUMENTS = "Could not parse source arguments";

// A file that cannot be read and a file the reader refuses fail alike.
IniFile read_ini(const std::string& path) {
    std::string text;
    try {
        text = read_file(path, MAX_FILE_SIZE);
    } catch (const Error& failure) {  // its text names the path and the system's error
        throw ParameterFailure(COULD_NOT_READ, failure.what());
    }
    try {
        return IniFile::parse(text);
    } catch (const IniError& failure) {
        throw ParameterFailure(COULD_NOT_READ, path + ": " + failure.what());
    }
}

// The arguments file as read, with the words that name its places in messages.
class ArgumentsFile {
  public:
    explicit ArgumentsFile(const std::string& path) : path_(path), file_(read_ini(path)) {}

    const IniFile& ini() const { return file_; }

    // "Option 'x' in [Options] of <file> (line 3)": where the value that a lookup finds was
    // written ([DEFAULT] when it comes from there).
    std::string where(std::string_view section, std::string_view option) const {
        auto place = file_.place(section, option);
        return fmt::format("Option '{}' in [{}] of {} (line {})", option, place->section, path_,
                           place->line);
    }

    std::string missing(std::string_view option) const {
        return fmt::format("Option '{}' is missing from [{}] of {}", option, OPTIONS, path_);
    }

    std::string missing_section(std::string_view section) const {
        std::vector<std::string> names;
        for (const std::string& name : file_.sections()) names.push_back("[" + name + "]");
        return fmt::format("{} has no section named [{}] (section names are case-sensitive); {}",
                           path_, section,
                           names.empty() ? "it has no section at all"
                                         : "its sections: " + text::join(names, ", "));
    }

    // The option's value, or nothing when it does not exist; a lookup that fails throws
    // `failure`. The reason of a `secret` value (a connection string) tells nothing of it.
    std::optional<std::string> lookup(std::string_view section, std::string_view option,
                                      const std::string& failure, bool secret = false) const {
        if (!file_.has_option(section, option)) return std::nullopt;
        try {
            return file_.get(section, option);
        } catch (const IniError& error) {
            throw ParameterFailure(
                failure, where(section, option) + ": " +
                             (secret ? "a %(name)s reference in its value cannot be resolved"
                                     : error.why()));
        }
    }

    std::string required(std::string_view option, const std::string& failure,
                         bool secret = false) const {
        auto value = lookup(OPTIONS, option, failure, secret);
        if (!value) throw ParameterFailure(failure, missing(option));
        return *value;
    }

    // A value that the run refuses: `failure`, then what the value is not.
    [[noreturn]] void refuse(std::string_view option, const std::string& value,
                             std::string_view expected, const std::string& failure) const {
        throw ParameterFailure(failure, fmt::format("{}: {} {}", where(OPTIONS, option),
                                                    shown_value(value), expected));
    }

    std::vector<std::string> unread_option_warnings() const {
        std::vector<std::string> warnings;
        for (const std::string& option : file_.options(OPTIONS)) {
            const bool read =
                std::find(READ_OPTIONS.begin(), READ_OPTIONS.end(), option) != READ_OPTIONS.end();
            // A helper option that a value refers to with %(name)s is read through it.
            if (read || file_.is_referenced(OPTIONS, option)) continue;
            const auto place = file_.place(OPTIONS, option);
            warnings.push_back(
                place->section == OPTIONS
                    ? fmt::format("Warning: option '{}' in [{}] of {} (line {}) is not one "
                                  "Pelicote reads; it is ignored",
                                  option, OPTIONS, path_, place->line)
                    : fmt::format("Warning: option '{}' in [{}] of {} (line {}) is not one "
                                  "Pelicote reads in [{}]; it is ignored there",
                                  option, place->section, path_, place->line, OPTIONS));
        }
        return warnings;
    }

  private:
    std::string path_;
    IniFile file_;
};

std::string token_path(const ArgumentsFile& file) {
    std::string path = file.required("authtoken", COULD_NOT_READ);
    if (!names_regular_file(path))
        throw ParameterFailure(
            "Auth token file not found at " + path,
            fmt::format("{}: {}", file.where(OPTIONS, "authtoken"), why_not_regular_file(path)));
    return path;
}

std::string agent(const ArgumentsFile& file) {
    auto value = file.lookup(OPTIONS, "agent", COULD_NOT_READ);
    if (!value) return std::string(DEFAULT_AGENT);
    auto agent = accepted_agent(*value);
    if (!agent)
        file.refuse("agent", *value, AGENT_EXPECTED,
                    "Invalid agent option. Choose J_ORACLE or J_ORACLE_RAC");
    return *agent;
}

std::string instance(const ArgumentsFile& file) {
    auto value = file.lookup(OPTIONS, "instance", COULD_NOT_READ);
    if (!value) return std::string(DEFAULT_INSTANCE);
    auto instance = accepted_instance(*value);
    if (!instance)
        file.refuse("instance", *value, INSTANCE_EXPECTED,
                    "Invalid input. Enter format 'Instance***'");
    return *instance;
}

std::string output_directory(const ArgumentsFile& file) {
    auto folder = file.lookup(OPTIONS, "outputdirectory", PRUNING);
    if (!folder)
        throw ParameterFailure(PRUNING,
                               file.missing("outputdirectory") + ", which prune = false needs");
    try {
        return paths::absolute(*folder);
    } catch (const Error& error) {  // the current working folder is gone
        throw ParameterFailure(PRUNING, file.where(OPTIONS, "outputdirectory") + ": " +
                                            shown_value(*folder) +
                                            " cannot be made absolute: " + error.what());
    }
}

void pruning(const ArgumentsFile& file, RunParameters& arguments) {
    const std::string value = file.required("prune", PRUNING);
    const std::string prune = text::to_lower(value);
    if (prune == "true") {
        arguments.prune = true;
        arguments.outputdirectory.reset();
    } else if (prune == "false") {
        arguments.outputdirectory = output_directory(file);
        arguments.prune = false;
    } else {
        file.refuse("prune", value, "is neither true nor false", PRUNING);
    }
}

DateTime date(const ArgumentsFile& file, std::string_view option) {
    const std::string failure =
        "Dates missing or improperly formatted. Enter dates as " + std::string(DATE_FORMAT_SHOWN);
    const std::string text = file.required(option, failure);
    auto value = parse_date_time(text);
    if (!value) file.refuse(option, text, DATE_EXPECTED, failure);
    return *value;
}

void sources(const ArgumentsFile& file, ParsedArguments& parsed) {
    if (!file.ini().has_section(SOURCES))
        throw ParameterFailure(SOURCE_ARGUMENTS, file.missing_section(SOURCES));
    for (const std::string& name : file.ini().options(SOURCES)) {
        parsed.connections.push_back(*file.lookup(SOURCES, name, SOURCE_ARGUMENTS, true));
        parsed.instance_names.push_back(name);
    }
}

}  // namespace

void read_arguments_file(const std::string& path, ParsedArguments& parsed) {
    const ArgumentsFile file(path);
    if (!file.ini().has_section(OPTIONS))
        throw ParameterFailure("[" + std::string(OPTIONS) + "] section is missing",
                               file.missing_section(OPTIONS));
    parsed.warnings = file.unread_option_warnings();
    RunParameters& arguments = parsed.arguments;
    arguments.authtoken = token_path(file);
    arguments.agent = agent(file);
    arguments.instance = instance(file);
    pruning(file, arguments);
    arguments.fromdate = date(file, "fromdate");
    arguments.todate = date(file, "todate");
    parsed.connections = {file.required("catalog", CATALOG, true)};
    parsed.instance_names = {std::string()};
    sources(file, parsed);
}

}  // namespace pelicote
