#include "SimSql.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ocisim {

namespace {

bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

// End (one past) of the literal or quoted name opening at `start`; a doubled quote stays inside.
size_t quoted_end(std::string_view text, size_t start) {
    char quote = text[start];
    for (size_t i = start + 1; i < text.size(); ++i) {
        if (text[i] != quote) continue;
        if (i + 1 < text.size() && text[i + 1] == quote) {
            ++i;
        } else {
            return i + 1;
        }
    }
    return text.size();
}

size_t comment_end(std::string_view text, size_t start) {
    if (text.substr(start, 2) == "--") {
        size_t end = text.find('\n', start);
        return end == std::string_view::npos ? text.size() : end;
    }
    size_t end = text.find("*/", start + 2);
    return end == std::string_view::npos ? text.size() : end + 2;
}

bool opens_comment(std::string_view text, size_t i) {
    return text.substr(i, 2) == "--" || text.substr(i, 2) == "/*";
}

ub2 statement_type(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        if (opens_comment(text, i)) {
            i = comment_end(text, i);
        } else if (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == '(') {
            ++i;
        } else {
            break;
        }
    }
    size_t end = i;
    while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
    std::string word;
    for (char c : text.substr(i, end - i)) word += static_cast<char>(std::toupper(c));
    static const std::array<std::pair<const char*, ub2>, 10> kinds{{{"SELECT", 1},
                                                                    {"WITH", 1},
                                                                    {"UPDATE", 2},
                                                                    {"DELETE", 3},
                                                                    {"INSERT", 4},
                                                                    {"CREATE", 5},
                                                                    {"DROP", 6},
                                                                    {"ALTER", 7},
                                                                    {"BEGIN", 8},
                                                                    {"DECLARE", 9}}};
    for (const auto& [keyword, kind] : kinds)
        if (word == keyword) return kind;
    return 0;
}

bool contains(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

}  // namespace

ScannedSql scan_statement(std::string_view text) {
    ScannedSql out;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = i + 1;
        if (text[i] == '\'' || text[i] == '"') {
            end = quoted_end(text, i);
        } else if (opens_comment(text, i)) {
            end = comment_end(text, i);
        } else if (text[i] == ':' && end < text.size() && is_name_char(text[end])) {
            while (end < text.size() && is_name_char(text[end])) ++end;
            out.sqlite_text += "?" + std::to_string(++out.placeholders);
            i = end;
            continue;
        } else if (text[i] == ';') {
            out.has_semicolon = true;
        }
        out.sqlite_text.append(text.substr(i, end - i));
        i = end;
    }
    out.stmt_type = statement_type(text);
    return out;
}

ErrorRecord sqlite_error(sqlite3* db) {
    std::string message = sqlite3_errmsg(db);
    if (message.size() > 10 && message.compare(0, 4, "ORA-") == 0 && message[9] == ':')
        return {static_cast<sb4>(std::atoi(message.c_str() + 4)), message};
    std::string detail = " (sqlite: " + message + ")";
    if (contains(message, "no such table"))
        return ora_record(942, "table or view does not exist" + detail);
    if (contains(message, "no such column")) return ora_record(904, "invalid identifier" + detail);
    if (contains(message, "syntax error") || contains(message, "incomplete input"))
        return ora_record(900, "invalid SQL statement" + detail);
    if (contains(message, "UNIQUE constraint"))
        return ora_record(1, "unique constraint violated" + detail);
    return ora_record(604, "error occurred at recursive SQL level 1" + detail);
}

}  // namespace ocisim
