#include "Pelicote/parameters/RunParameters.h"

#include <fmt/format.h>

#include <istream>
#include <ostream>
#include <tuple>

#include "Pelicote/parameters/ArgumentsFile.h"
#include "Pelicote/parameters/CommandLine.h"
#include "Pelicote/parameters/ParameterRules.h"
#include "Pelicote/parameters/Prompts.h"
#include "util/Interrupt.h"
#include "util/Text.h"

namespace pelicote {

namespace {

const std::string COULD_NOT_PARSE_INPUT = "Could not parse input. Check logs for more details.";

const std::string MENU =
    "Select one of the following options to continue\n"
    "\n"
    "1. Remove aged backups from Dravelin storage policy copies\n"
    "2. Generate CSV file of aged backup jobs and pieces\n"
    "0. Exit\n"
    "\n";

// "Answer to "<prompt>"": the place of a prompt mode failure, the prompt without its blank.
std::string answer_to(std::string_view prompt) {
    return fmt::format("Answer to \"{}\"", text::trim(prompt));
}

// A prompt's answer; input that has ended throws `failure`.
std::string required(std::optional<std::string> typed, std::string_view prompt,
                     const std::string& failure) {
    if (!typed)
        throw ParameterFailure(failure, fmt::format("Standard input ended before an answer to "
                                                    "\"{}\"",
                                                    text::trim(prompt)));
    return std::move(*typed);
}

std::string answer(std::istream& in, std::ostream& out, std::string_view prompt,
                   const std::string& failure = COULD_NOT_PARSE_INPUT) {
    return required(ask(in, out, prompt), prompt, failure);
}

// A connection string carries a password: a terminal does not echo it.
std::string secret_answer(std::istream& in, std::ostream& out, std::string_view prompt) {
    return required(ask_secret(in, out, prompt), prompt, COULD_NOT_PARSE_INPUT);
}

// A typed answer that the run refuses: `failure`, then what the answer is not.
[[noreturn]] void refuse(std::string_view prompt, std::string_view typed, std::string_view expected,
                         const std::string& failure) {
    throw ParameterFailure(
        failure, fmt::format("{}: {} {}", answer_to(prompt), shown_value(typed), expected));
}

std::string prompted_token_path(std::istream& in, std::ostream& out) {
    const std::string_view prompt = "Path to Nexhold authentication token file ? ";
    std::string path = answer(in, out, prompt);
    if (!names_regular_file(path))
        throw ParameterFailure("Auth token file not found",
                               fmt::format("{}: {}: {}", answer_to(prompt), shown_value(path),
                                           why_not_regular_file(path)));
    return path;
}

std::string prompted_agent(std::istream& in, std::ostream& out) {
    const std::string prompt = fmt::format("Oracle agent ? [{}] ", DEFAULT_AGENT);
    std::string typed = answer(in, out, prompt);
    auto agent = accepted_agent(typed.empty() ? DEFAULT_AGENT : typed);
    if (!agent)
        refuse(prompt, typed, AGENT_EXPECTED, "Invalid option. Choose J_ORACLE or J_ORACLE_RAC");
    return *agent;
}

std::string prompted_instance(std::istream& in, std::ostream& out) {
    const std::string prompt = fmt::format("Dravelin instance ? [{}] ", DEFAULT_INSTANCE);
    std::string typed = answer(in, out, prompt);
    auto instance = accepted_instance(typed.empty() ? DEFAULT_INSTANCE : typed);
    if (!instance)
        refuse(prompt, typed, INSTANCE_EXPECTED, "Invalid input. Enter format 'Instance***'");
    return *instance;
}

DateTime prompted_date(std::istream& in, std::ostream& out, std::string_view which) {
    const std::string failure =
        fmt::format("Incorrect input format. Enter date as {}", DATE_FORMAT_SHOWN);
    const std::string prompt = fmt::format("{} - {} ? ", which, DATE_FORMAT_SHOWN);
    const std::string typed = answer(in, out, prompt, failure);
    auto value = parse_date_time(typed);
    if (!value) refuse(prompt, typed, DATE_EXPECTED, failure);
    return *value;
}

void read_prompts(std::istream& in, std::ostream& out, ParsedArguments& parsed) {
    RunParameters& arguments = parsed.arguments;
    arguments.authtoken = prompted_token_path(in, out);
    arguments.agent = prompted_agent(in, out);
    arguments.instance = prompted_instance(in, out);
    arguments.fromdate = prompted_date(in, out, "From date");
    arguments.todate = prompted_date(in, out, "To date");
    std::tie(parsed.connections, parsed.instance_names) = get_conn_strings(in, out);
}

void print_lines(std::ostream& out, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) out << line << '\n';
    out << std::flush;
}

// An answer at the menu; input that ends there fails the current source, not the run.
std::string menu_answer(std::istream& in, std::ostream& out, std::string_view prompt) {
    auto typed = ask(in, out, prompt);
    if (!typed) throw Error(fmt::format("Standard input ended at the prompt \"{}\"", prompt));
    return *typed;
}

std::string report_folder(std::istream& in, std::ostream& out) {
    for (;;) {
        std::string folder = menu_answer(in, out, "Enter a directory for CSV output: ");
        if (names_folder(folder)) return folder;
        out << "Directory not recognized\n";
    }
}

}  // namespace

RunParameters get_arguments(const std::vector<std::string>& argv, std::ostream& out,
                            std::ostream& err) {
    const std::string program = program_name(argv);
    std::vector<std::string> words(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
    CommandLine command_line = parse_command_line(words);
    if (command_line.error) {
        err << error_text(program, *command_line.error) << std::flush;
        throw ExitRequest{2};
    }
    if (command_line.help || command_line.version) {
        out << (command_line.help ? help_text(program) : version_text(program)) << std::flush;
        throw ExitRequest{0};
    }
    RunParameters arguments;
    arguments.argfile = command_line.argfile;
    return arguments;
}

ParsedArguments parse_arguments(const std::vector<std::string>& argv, std::istream& in,
                                std::ostream& out, std::ostream& err) {
    return read_run_parameters(get_arguments(argv, out, err), in, out);
}

ParsedArguments read_run_parameters(RunParameters command_line, std::istream& in,
                                    std::ostream& out) {
    ParsedArguments parsed;
    parsed.arguments = std::move(command_line);
    const auto& argfile = parsed.arguments.argfile;
    try {
        if (argfile && !argfile->empty()) {
            read_arguments_file(*argfile, parsed);
        } else {
            read_prompts(in, out, parsed);
        }
    } catch (const ParameterFailure& failure) {
        // A read that a signal cut short is the signal's doing, not a failure to report.
        interrupt::check();
        print_lines(out, parsed.warnings);
        print_lines(out, {failure.what(), failure.reason()});
        throw ExitRequest{1};
    }
    print_lines(out, parsed.warnings);
    return parsed;
}

std::pair<std::vector<std::string>, std::vector<std::string>> get_conn_strings(std::istream& in,
                                                                               std::ostream& out) {
    std::vector<std::string> connections{
        secret_answer(in, out, "Catalog database connection string ? ")};
    std::vector<std::string> instance_names{std::string()};
    const std::string_view count_prompt = "How many source databases ? ";
    const std::string typed = answer(in, out, count_prompt);
    auto count = parse_whole_number(typed);
    // The answer is not repeated: piped answers one line out of step would put the catalog's
    // connection string, password and all, here.
    if (!count)
        throw ParameterFailure(COULD_NOT_PARSE_INPUT,
                               answer_to(count_prompt) + " is not a whole number");
    for (long long source = 1; source <= *count; ++source) {
        instance_names.push_back(
            answer(in, out, fmt::format("Source database {} instance name ? ", source)));
        connections.push_back(
            secret_answer(in, out, fmt::format("Source database {} connection string ? ", source)));
    }
    return {std::move(connections), std::move(instance_names)};
}

std::pair<bool, std::optional<std::string>> get_pruning_option(std::istream& in,
                                                               std::ostream& out) {
    for (;;) {
        out << MENU;
        auto choice = parse_whole_number(menu_answer(in, out, "Enter your choice [0-2]: "));
        if (!choice) continue;
        if (*choice == 0) throw ExitRequest{0};
        if (*choice == 1) return {true, std::nullopt};
        if (*choice == 2) return {false, report_folder(in, out)};
    }
}

}  // namespace pelicote
