#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/Error.h"

namespace pelicote {

// A failure to read INI text, or to look a value up in it.
class IniError : public Error {
  public:
    // `why` is the message without the option and section it names, for a caller that names
    // them in its own words; by default the message itself.
    explicit IniError(const std::string& message, std::string why = {})
        : Error(message), why_(why.empty() ? message : std::move(why)) {}
    const std::string& why() const { return why_; }

  private:
    std::string why_;
};

// INI text read into named sections of named options, both in the order of the text.
//
// Line rules: blank lines and lines whose first column holds "#", ";" or a first word "rem"
// (any case) are comments; an indented line after an option line continues that option's
// value on a further line; "[name]" in the first column opens (or continues) a section; any
// other line is "name = value" or "name: value". Option names are lower-cased; values are
// trimmed, lose an inline comment (a ";" with whitespace before it), and the value "" stands
// for the empty text. A repeated option replaces its value and keeps its place. The section
// "DEFAULT" is not a section of its own: its options are visible in every section.
class IniFile {
  public:
    // Reads `text` (lines end in LF or CR LF). Throws IniError at once when the text is not
    // UTF-8, holds a NUL byte, or has a line that is neither blank nor a comment before the
    // first section header; otherwise after the last line when some lines were neither a
    // header nor an option, naming each of them by number.
    static IniFile parse(std::string_view text);

    // Section names in text order; DEFAULT is not among them.
    std::vector<std::string> sections() const;
    bool has_section(std::string_view section) const;

    // True iff the section (or DEFAULT) holds the option; false for an unknown section.
    bool has_option(std::string_view section, std::string_view option) const;

    // The section's own options in text order, then DEFAULT's options the section lacks.
    // Throws IniError for an unknown section.
    std::vector<std::string> options(std::string_view section) const;

    // The option's value from the section, else from DEFAULT. A value holding "%(" has each
    // "%(name)s" replaced by that option's value and each "%%" by "%", again on the result
    // while "%(" remains, for 10 rounds at most. Throws IniError for an unknown section or
    // option, a reference to a missing option, any other "%" sequence in such a value, a value
    // still holding "%(" after 10 rounds, or a result longer than 1 MiB.
    std::string get(std::string_view section, std::string_view option) const;

    // Where the value that a lookup of the option in `section` finds was written.
    struct Place {
        std::string section;  // the section's name, or "DEFAULT"
        size_t line;          // from 1; of the last line that set the option
    };
    // Nothing for an unknown section or option.
    std::optional<Place> place(std::string_view section, std::string_view option) const;

    // True iff a value visible in `section` holds the reference "%(option)s" (in any case), so
    // that a lookup may read the option through it.
    bool is_referenced(std::string_view section, std::string_view option) const;

  private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
        std::unordered_map<std::string, size_t> index;
        std::vector<size_t> lines;  // parallel to entries

        const std::string* find(const std::string& option) const;
        std::string& set(const std::string& option, std::string value, size_t line);
    };

    class Reader;

    const Section* find_section(std::string_view name) const;
    Section& open_section(std::string_view name);
    const std::string* find_value(const Section& section, const std::string& option) const;
    std::string substitute(const Section& section, const std::string& option,
                           std::string_view value) const;

    std::deque<Section> sections_;  // a deque, so the reader may keep pointers
    std::unordered_map<std::string, size_t> section_index_;
    Section defaults_{"DEFAULT", {}, {}, {}};
};

}  // namespace pelicote
