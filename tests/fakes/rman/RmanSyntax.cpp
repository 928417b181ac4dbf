#include "RmanSyntax.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace rman {

namespace {

// The commands of RMAN's RUN-block grammar (backup, restore, maintenance and miscellaneous
// commands); CONFIGURE and CONNECT are not among them.
const std::set<std::string> RUN_COMMANDS = {
    "allocate", "alter",    "backup",  "catalog", "change",  "crosscheck", "delete",
    "execute",  "host",     "recover", "release", "restore", "resync",     "send",
    "set",      "shutdown", "sql",     "startup", "switch",  "validate"};
const std::set<std::string> TOP_COMMANDS = {
    "allocate",   "alter",    "backup",  "catalog", "change", "configure", "connect",
    "crosscheck", "delete",   "exit",    "host",    "list",   "quit",      "recover",
    "release",    "report",   "restore", "resync",  "run",    "send",      "set",
    "show",       "shutdown", "sql",     "startup", "switch", "validate"};

std::string joined(const std::set<std::string>& words, const char* extra) {
    std::string text;
    for (const auto& word : words) text += word + ", ";
    return text + extra;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::vector<Token> tokenize(const std::string& text, int& end_line) {
    std::vector<Token> tokens;
    int line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        const int column = static_cast<int>(i - line_start) + 1;
        if (c == '\n') {
            ++line;
            line_start = ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '\'' || c == '"') {
            const size_t end = text.find(c, i + 1);
            if (end == std::string::npos)
                throw SyntaxError{"end of file", "a closing quote", line, column};
            tokens.push_back({Token::Quoted, text.substr(i + 1, end - i - 1), line, column});
            for (size_t k = i; k < end; ++k)
                if (text[k] == '\n') ++line, line_start = k + 1;
            i = end + 1;
        } else if (std::string(";{},=()").find(c) != std::string::npos) {
            tokens.push_back({Token::Punct, std::string(1, c), line, column});
            ++i;
        } else {
            size_t end = i;
            while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
                   std::string(";{},=()'\"#").find(text[end]) == std::string::npos)
                ++end;
            tokens.push_back({Token::Word, lower(text.substr(i, end - i)), line, column});
            i = end;
        }
    }
    end_line = line;
    return tokens;
}

[[noreturn]] void unexpected(const Token& token, const std::string& expecting) {
    throw SyntaxError{token.text, expecting, token.line, token.column};
}

void expect_word(const Command& c, size_t i, const std::string& word) {
    if (i >= c.tokens.size()) unexpected(c.tokens.back(), word);
    if (c.tokens[i].kind != Token::Word || c.tokens[i].text != word) unexpected(c.tokens[i], word);
}

// "device type X" at `i`; returns the index after it.
size_t device_type(const Command& c, size_t i) {
    expect_word(c, i, "device");
    expect_word(c, i + 1, "type");
    if (i + 2 >= c.tokens.size() || c.tokens[i + 2].kind == Token::Punct)
        unexpected(c.tokens[std::min(i + 2, c.tokens.size() - 1)],
                   "double-quoted-string, "
                   "identifier, single-quoted-string");
    return i + 3;
}

// "[parms [=] 'x']" at `i`, then the command's end.
void channel_options(const Command& c, size_t i) {
    if (i == c.tokens.size()) return;
    expect_word(c, i, "parms");
    ++i;
    if (i < c.tokens.size() && c.tokens[i].text == "=") ++i;
    if (i >= c.tokens.size() || c.tokens[i].kind != Token::Quoted)
        unexpected(c.tokens[std::min(i, c.tokens.size() - 1)],
                   "double-quoted-string, "
                   "single-quoted-string");
    if (i + 1 != c.tokens.size()) unexpected(c.tokens[i + 1], ";");
}

// "backuppiece 'h' [, 'h']..." at `i`; returns the index after it.
size_t piece_list(const Command& c, size_t i) {
    expect_word(c, i, "backuppiece");
    ++i;
    for (;;) {
        if (i >= c.tokens.size() || c.tokens[i].kind != Token::Quoted)
            unexpected(c.tokens[std::min(i, c.tokens.size() - 1)],
                       "double-quoted-string, integer, single-quoted-string, tag");
        ++i;
        if (i >= c.tokens.size() || c.tokens[i].text != ",") return i;
        ++i;
    }
}

void check_allocate(const Command& c, bool in_run) {
    expect_word(c, 1, "channel");
    if (!in_run) {
        expect_word(c, 2, "for");
        expect_word(c, 3, "maintenance");
        channel_options(c, device_type(c, 4));
        return;
    }
    if (c.tokens.size() < 3 || c.tokens[2].kind == Token::Punct)
        unexpected(c.tokens.back(), "double-quoted-string, identifier, single-quoted-string");
    channel_options(c, device_type(c, 3));
}

void check_release(const Command& c, bool in_run) {
    expect_word(c, 1, "channel");
    const size_t end = in_run ? 3 : 2;
    if (c.tokens.size() > end) unexpected(c.tokens[end], ";");
}

void check_delete(const Command& c) {
    size_t i = 1;
    while (i < c.tokens.size() && (c.tokens[i].text == "force" || c.tokens[i].text == "noprompt"))
        ++i;
    i = piece_list(c, i);
    if (i < c.tokens.size()) unexpected(c.tokens[i], ";");
}

void check_change(const Command& c) {
    size_t i = piece_list(c, 1);
    if (i >= c.tokens.size()) unexpected(c.tokens.back(), "available, unavailable");
    if (c.tokens[i].text != "available" && c.tokens[i].text != "unavailable")
        unexpected(c.tokens[i], "available, unavailable");
    if (i + 1 < c.tokens.size()) unexpected(c.tokens[i + 1], ";");
}

// The grammar of the commands this simulator carries out; others of the grammar pass the
// parser and are refused when run.
void check_command(const Command& c, bool in_run) {
    const std::string verb = c.verb();
    if (verb == "allocate") check_allocate(c, in_run);
    if (verb == "release") check_release(c, in_run);
    if (verb == "delete") check_delete(c);
    if (verb == "change") check_change(c);
}

}  // namespace

std::string Command::text() const {
    std::string out;
    for (const auto& t : tokens) {
        if (!out.empty()) out += ' ';
        out += t.kind == Token::Quoted ? "'" + t.text + "'" : t.text;
    }
    return out;
}

Parser::Parser(const std::string& text) {
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        source_lines_.push_back(text.substr(start, nl - start));
    if (start < text.size()) source_lines_.push_back(text.substr(start));
    tokens_ = tokenize(text, end_line_);
}

const Token& Parser::peek() const {
    static const Token END{Token::Punct, "end of file", 0, 0};
    return at_end() ? END : tokens_[at_];
}

Token Parser::take() {
    Token t = peek();
    if (!at_end()) ++at_;
    return t;
}

Command Parser::command(bool in_run) {
    Command c;
    const Token& first = peek();
    const auto& allowed = in_run ? RUN_COMMANDS : TOP_COMMANDS;
    if (first.kind != Token::Word || !allowed.count(first.text))
        throw SyntaxError{first.text, joined(allowed, in_run ? "}" : "{"), first.line,
                          first.column};
    while (!at_end() && peek().text != ";") {
        if (peek().kind == Token::Punct && (peek().text == "{" || peek().text == "}"))
            unexpected(peek(), ";");
        c.tokens.push_back(take());
    }
    if (at_end()) unexpected(peek(), ";");
    take();
    check_command(c, in_run);
    return c;
}

std::optional<Statement> Parser::next() {
    if (at_end()) return std::nullopt;
    Statement s;
    s.first_line = peek().line;
    if (peek().kind == Token::Word && peek().text == "run") {
        take();
        if (peek().text != "{") unexpected(peek(), "{");
        take();
        s.run = true;
        while (!at_end() && peek().text != "}") s.commands.push_back(command(true));
        if (at_end()) unexpected(peek(), "}");
        s.last_line = take().line;
    } else {
        s.commands.push_back(command(false));
        s.last_line = tokens_[at_ - 1].line;
    }
    return s;
}

std::vector<std::string> Parser::lines(int first, int last) const {
    std::vector<std::string> out;
    for (int i = first; i <= last && i - 1 < static_cast<int>(source_lines_.size()); ++i)
        out.push_back(source_lines_[i - 1]);
    return out;
}

std::vector<std::string> piece_names(const Command& command) {
    std::vector<std::string> names;
    bool after = false;
    for (const auto& t : command.tokens) {
        if (t.kind == Token::Word && t.text == "backuppiece") after = true;
        if (after && t.kind == Token::Quoted) names.push_back(t.text);
    }
    return names;
}

bool has_word(const Command& command, const std::string& word) {
    return std::any_of(command.tokens.begin(), command.tokens.end(),
                       [&](const Token& t) { return t.kind == Token::Word && t.text == word; });
}

}  // namespace rman
