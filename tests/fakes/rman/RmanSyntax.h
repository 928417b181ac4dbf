#pragma once

// The part of RMAN's command language that Pelicote's scripts use, parsed as RMAN's reference
// describes it: commands end with ";", names may be quoted with ' or ", "#" starts a comment,
// keywords are case-insensitive, and a RUN block holds only the commands its grammar admits.

#include <optional>
#include <string>
#include <vector>

namespace rman {

struct Token {
    enum Kind { Word, Quoted, Punct } kind;
    std::string text;  // a Word in lower case; a Quoted without its quotes
    int line = 0;
    int column = 0;
};

// One command: its tokens without the closing ";".
struct Command {
    std::vector<Token> tokens;
    std::string verb() const { return tokens.front().text; }
    std::string text() const;  // the tokens as written, joined by blanks
};

// A top-level command, or a RUN block with its commands.
struct Statement {
    bool run = false;
    std::vector<Command> commands;
    int first_line = 0;
    int last_line = 0;
};

// RMAN-01009's parts: what was found where, and what the grammar expected there.
struct SyntaxError {
    std::string found;
    std::string expecting;
    int line = 0;
    int column = 0;
};

// Parses `text` one statement at a time.
class Parser {
  public:
    explicit Parser(const std::string& text);

    // The next statement, nothing at the end; throws SyntaxError for text outside the grammar.
    std::optional<Statement> next();

    // The source lines first..last, for RMAN's echo of a command file.
    std::vector<std::string> lines(int first, int last) const;

  private:
    Command command(bool in_run);
    const Token& peek() const;
    Token take();
    bool at_end() const { return at_ >= tokens_.size(); }

    std::vector<std::string> source_lines_;
    std::vector<Token> tokens_;
    size_t at_ = 0;
    int end_line_ = 1;
};

// The handles named by a DELETE or CHANGE command: the quoted names after BACKUPPIECE.
std::vector<std::string> piece_names(const Command& command);

// Whether `command` holds the keyword `word` (in lower case).
bool has_word(const Command& command, const std::string& word);

}  // namespace rman
