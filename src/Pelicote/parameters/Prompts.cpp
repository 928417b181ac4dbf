#include "Pelicote/parameters/Prompts.h"

#include <unistd.h>

#include <iostream>
#include <limits>
#include <ostream>

#include "util/Terminal.h"
#include "util/Text.h"

namespace pelicote {

std::optional<std::string> ask(std::istream& in, std::ostream& out, std::string_view prompt) {
    out << prompt << std::flush;
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // Answers piped from a file written on Windows end in CR LF; the CR is part of the line
    // end, not of the answer.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::optional<std::string> ask_secret(std::istream& in, std::ostream& out,
                                      std::string_view prompt) {
    // Only std::cin is known to read standard input; a stream of answers given by a caller
    // is never a terminal.
    if (&in != &std::cin || !is_terminal(STDIN_FILENO)) return ask(in, out, prompt);
    std::optional<std::string> answer;
    {
        EchoOff quiet(STDIN_FILENO);
        answer = ask(in, out, prompt);
    }
    out << std::endl;
    return answer;
}

std::optional<long long> parse_whole_number(std::string_view text) {
    std::string_view digits = text::trim(text);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    constexpr long long LIMIT = std::numeric_limits<long long>::max();
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        value = value > (LIMIT - digit) / 10 ? LIMIT : value * 10 + digit;
    }
    return negative ? -value : value;
}

}  // namespace pelicote
