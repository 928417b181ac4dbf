#include "Pelicote/parameters/CommandLine.h"

#include <fmt/format.h>

#include <algorithm>

#include "Pelicote/Version.h"
#include "util/Text.h"

namespace pelicote {

namespace {

enum class Option { help, argfile, version };

struct Known {
    std::string_view name;
    Option option;
};

// In the order the help lists them, which is also the order an ambiguity names them in.
constexpr Known OPTIONS[] = {{"-h", Option::help},
                             {"--help", Option::help},
                             {"-f", Option::argfile},
                             {"--argfile", Option::argfile},
                             {"--version", Option::version}};

constexpr std::string_view HELP_FORMS = "-h, --help";
constexpr std::string_view ARGFILE_FORMS = "-f ARGFILE, --argfile ARGFILE";
constexpr std::string_view VERSION_FORMS = "--version";
constexpr size_t HELP_COLUMN = 24;

constexpr std::string_view DESCRIPTION =
    "For each source database, compares the backup pieces that the Nexhold holds with\n"
    "those that the RMAN recovery catalog lists as available, over a date range. The\n"
    "pieces the catalog no longer lists are aged: they are deleted through RMAN\n"
    "(prune = true, or menu choice 1) or listed in a CSV report (prune = false, or\n"
    "menu choice 2). A report is the way to preview a prune. Without -f the run's\n"
    "parameters are asked for at prompts.\n";

constexpr std::string_view EXIT_STATUSES =
    "exit statuses:\n"
    "  0    every source completed (also after -h, --version and \"0. Exit\")\n"
    "  1    run parameters, folders, authorization or another error, or another run\n"
    "       is working on the same instance\n"
    "  2    command-line error\n"
    "  3    at least one source failed (also when \"0. Exit\" came after it)\n"
    "  4    the log could not be written; no deletion was started from then on\n"
    "  130  interrupted by SIGINT\n"
    "  143  ended by SIGTERM or SIGHUP\n";

constexpr std::string_view SEE_ALSO =
    "The arguments file's keys, the files a run writes (its summary for monitoring\n"
    "among them), the environment and examples are in the manual page pelicote(1):\n"
    "man pelicote\n";

// How one word reads before anything is consumed.
struct Token {
    enum class Kind { value, unknown, option, ambiguous };
    static Token of(Kind kind) {
        Token token;
        token.kind = kind;
        return token;
    }
    Kind kind = Kind::value;
    Option option = Option::help;
    bool single_dash = false;           // "-h"/"-f" forms, whose joined text may chain flags
    std::optional<std::string> joined;  // a value within the word itself
};

const Known* exact_option(std::string_view word) {
    for (const auto& known : OPTIONS)
        if (known.name == word) return &known;
    return nullptr;
}

Token option_token(const Known& known, std::optional<std::string> joined) {
    Token token = Token::of(Token::Kind::option);
    token.option = known.option;
    token.single_dash = known.name[1] != '-';
    token.joined = std::move(joined);
    return token;
}

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "-5", "-.5" and "-1.5" are values, not options.
bool is_negative_number(std::string_view word) {
    std::string_view body = word.substr(1);
    size_t dot = body.find('.');
    if (dot == std::string_view::npos) return all_digits(body);
    return (dot == 0 || all_digits(body.substr(0, dot))) && all_digits(body.substr(dot + 1));
}

// Long options that `prefix` abbreviates; an error message when more than one does.
Token long_option_token(std::string_view word, std::string* ambiguity) {
    size_t equals = word.find('=');
    std::string_view prefix = word.substr(0, equals);
    std::vector<const Known*> matches;
    for (const auto& known : OPTIONS)
        if (known.name.substr(0, prefix.size()) == prefix) matches.push_back(&known);
    if (matches.size() > 1) {
        std::vector<std::string> names;
        for (const Known* known : matches) names.emplace_back(known->name);
        *ambiguity =
            fmt::format("ambiguous option: {} could match {}", word, text::join(names, ", "));
        return Token::of(Token::Kind::ambiguous);
    }
    if (matches.empty()) return Token::of(Token::Kind::unknown);
    std::optional<std::string> joined;
    if (equals != std::string_view::npos) joined = std::string(word.substr(equals + 1));
    return option_token(*matches[0], std::move(joined));
}

Token classify(std::string_view word, std::string* ambiguity) {
    if (word.empty() || word[0] != '-') return {};
    if (const Known* known = exact_option(word)) return option_token(*known, std::nullopt);
    if (word.size() == 1) return {};
    size_t equals = word.find('=');
    if (equals != std::string_view::npos)
        if (const Known* known = exact_option(word.substr(0, equals)))
            return option_token(*known, std::string(word.substr(equals + 1)));
    Token token;
    if (word[1] == '-') {
        token = long_option_token(word, ambiguity);
    } else if (const Known* known = exact_option(word.substr(0, 2))) {
        token = option_token(*known, std::string(word.substr(2)));
    } else {
        token.kind = Token::Kind::unknown;
    }
    if (token.kind != Token::Kind::unknown) return token;
    if (is_negative_number(word) || word.find(' ') != std::string_view::npos) return {};
    return token;
}

// A text quoted as the error messages show it: 'x', or "x'y" when it holds a single quote.
std::string quoted(std::string_view s) {
    const bool double_quotes =
        s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos;
    const char quote = double_quotes ? '"' : '\'';
    std::string out(1, quote);
    for (char c : s) {
        if (c == '\\' || c == quote) {
            out += '\\';
            out += c;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out + quote;
}

std::string option_error(Option option, std::string_view message) {
    const char* forms = option == Option::help      ? "-h/--help"
                        : option == Option::argfile ? "-f/--argfile"
                                                    : "--version";
    return fmt::format("argument {}: {}", forms, message);
}

// Reads the words left to right; the first error ends the reading.
class Parser {
  public:
    explicit Parser(const std::vector<std::string>& words) : words_(words) {}

    CommandLine parse() {
        if (!classify_all()) return result_;
        std::vector<std::string> unrecognized;
        for (size_t at = 0; at < words_.size();) {
            if (at >= separator_ || tokens_[at].kind != Token::Kind::option) {
                unrecognized.push_back(words_[at++]);
            } else if (!take_option(at) || result_.help || result_.version) {
                return result_;
            }
        }
        if (!unrecognized.empty())
            result_.error = "unrecognized arguments: " + text::join(unrecognized, " ");
        return result_;
    }

  private:
    // Every word before "--" is classified before any is taken, so an ambiguous
    // abbreviation is an error wherever it stands.
    bool classify_all() {
        separator_ = std::find(words_.begin(), words_.end(), "--") - words_.begin();
        std::string ambiguity;
        for (size_t at = 0; at < separator_; ++at) {
            tokens_.push_back(classify(words_[at], &ambiguity));
            if (!ambiguity.empty()) {
                result_.error = ambiguity;
                return false;
            }
        }
        return true;
    }

    // Takes the option at `at` (and its value), then applies what the word asked for: a word
    // in error applies nothing, not even a help flag chained before the error.
    bool take_option(size_t& at) {
        const Token& token = tokens_[at++];
        CommandLine asked;
        if (token.option == Option::argfile) {
            asked.argfile = value_of(token.joined, at);
        } else if (token.joined && !token.single_dash) {
            fail(option_error(token.option, "ignored explicit argument " + quoted(*token.joined)));
        } else if (token.option == Option::version) {
            asked.version = true;
        } else {
            asked.help = true;
            if (token.joined) asked.argfile = chained_flags(*token.joined, at);
        }
        if (result_.error) return false;
        result_.help = asked.help;
        result_.version = asked.version;
        if (asked.argfile) result_.argfile = asked.argfile;
        return true;
    }

    // The flags after "-h" in "-hhf PATH": further "h"s, then at most one "f" with its value.
    std::optional<std::string> chained_flags(std::string_view rest, size_t& at) {
        if (rest.empty()) fail(option_error(Option::help, "ignored explicit argument ''"));
        while (!rest.empty() && !result_.error) {
            if (rest[0] == 'f') return value_of(joined_value(rest.substr(1)), at);
            if (rest[0] != 'h')
                fail(option_error(Option::help, "ignored explicit argument " + quoted(rest)));
            rest.remove_prefix(1);
        }
        return std::nullopt;
    }

    static std::optional<std::string> joined_value(std::string_view rest) {
        if (rest.empty()) return std::nullopt;
        return std::string(rest);
    }

    // The joined value, else the next word when it is no option and not "--".
    std::optional<std::string> value_of(const std::optional<std::string>& joined, size_t& at) {
        if (joined) return joined;
        if (at < separator_ && tokens_[at].kind == Token::Kind::value) return words_[at++];
        fail(option_error(Option::argfile, "expected one argument"));
        return std::nullopt;
    }

    void fail(std::string message) {
        if (!result_.error) result_.error = std::move(message);
    }

    const std::vector<std::string>& words_;
    std::vector<Token> tokens_;
    size_t separator_ = 0;
    CommandLine result_;
};

std::string help_entry(std::string_view forms, std::string_view help) {
    std::string entry = "  " + std::string(forms);
    if (entry.size() + 2 <= HELP_COLUMN) {
        entry.resize(HELP_COLUMN, ' ');
    } else {
        entry += '\n';
        entry += std::string(HELP_COLUMN, ' ');
    }
    return entry + std::string(help) + "\n";
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& words) {
    return Parser(words).parse();
}

std::string program_name(const std::vector<std::string>& argv) {
    if (argv.empty()) return "Pelicote";
    return argv[0].substr(argv[0].rfind('/') + 1);
}

std::string usage_text(std::string_view program) {
    return fmt::format("usage: {} [-h] [-f ARGFILE] [--version]\n", program);
}

std::string help_text(std::string_view program) {
    return usage_text(program) + "\noptional arguments:\n" +
           help_entry(HELP_FORMS, "show this help message and exit") +
           help_entry(ARGFILE_FORMS, "Arguments file path ('key = value' format)") +
           help_entry(VERSION_FORMS, "show the program's version and exit") + "\n" +
           std::string(DESCRIPTION) + "\n" + std::string(EXIT_STATUSES) + "\n" +
           std::string(SEE_ALSO);
}

std::string version_text(std::string_view program) {
    return fmt::format("{} {}\n", program, program_version());
}

std::string error_text(std::string_view program, std::string_view message) {
    return usage_text(program) + fmt::format("{}: error: {}\n", program, message);
}

}  // namespace pelicote
