#include "util/IniFile.h"

#include <fmt/format.h>

#include <optional>

#include "util/Text.h"
#include "util/Utf8.h"

namespace pelicote {

namespace {

constexpr const char* DEFAULT_SECTION = "DEFAULT";
constexpr int MAX_ROUNDS = 10;
// Bounds the work of a value whose references multiply at every round.
constexpr size_t MAX_SUBSTITUTED_SIZE = size_t{1} << 20;

// Calls `visit(line, number)` for each line of `text`, without its LF or CR LF.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
    size_t number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        visit(line, ++number);
        start = end + 1;
    }
}

void check_is_text(std::string_view text) {
    for_each_line(text, [](std::string_view line, size_t number) {
        if (line.find('\0') != std::string_view::npos)
            throw IniError(fmt::format("Line {}: NUL byte", number));
        if (!text::is_valid_utf8(line))
            throw IniError(fmt::format("Line {}: invalid UTF-8", number));
    });
}

bool is_blank(std::string_view line) {
    return text::trim(line).empty();
}

std::string_view first_word(std::string_view line) {
    size_t end = 0;
    while (end < line.size() && !text::is_space(line[end])) ++end;
    return line.substr(0, end);
}

// Comments are recognized in the first column only, so that an indented "#" line after an
// option continues its value.
bool is_comment(std::string_view line) {
    if (line[0] == '#' || line[0] == ';') return true;
    return (line[0] == 'r' || line[0] == 'R') && text::to_lower(first_word(line)) == "rem";
}

// The name of a "[name]" header line, or nothing.
std::optional<std::string_view> header_name(std::string_view line) {
    if (line[0] != '[') return std::nullopt;
    size_t close = line.find(']', 1);
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    return line.substr(1, close - 1);
}

// The two mistakes that leave a file without its first header while it looks right in an
// editor.
std::string before_header_hint(std::string_view line) {
    if (line.starts_with("\xEF\xBB\xBF")) return " (the file begins with a byte-order mark)";
    if (text::trim(line).starts_with("[")) return " (a section header begins in the first column)";
    return {};
}

std::string_view trim_right(std::string_view s) {
    while (!s.empty() && text::is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string option_value(std::string_view raw) {
    std::string_view value = text::trim(raw);
    size_t semicolon = value.find(';');
    if (semicolon != std::string_view::npos && semicolon > 0 &&
        text::is_space(value[semicolon - 1]))
        value = text::trim(value.substr(0, semicolon));
    if (value == "\"\"") return {};
    return std::string(value);
}

}  // namespace

const std::string* IniFile::Section::find(const std::string& option) const {
    auto found = index.find(option);
    return found == index.end() ? nullptr : &entries[found->second].second;
}

std::string& IniFile::Section::set(const std::string& option, std::string value, size_t line) {
    auto [found, added] = index.emplace(option, entries.size());
    if (added) {
        entries.emplace_back(option, std::string());
        lines.push_back(0);
    }
    lines[found->second] = line;
    std::string& stored = entries[found->second].second;
    stored = std::move(value);
    return stored;
}

// Feeds lines into an IniFile, remembering the current section and the option that an
// indented line would continue.
class IniFile::Reader {
  public:
    explicit Reader(IniFile& file) : file_(file) {}

    void read_line(std::string_view line, size_t number) {
        if (is_blank(line) || is_comment(line)) return;
        if (value_ && text::is_space(line[0])) {
            *value_ += '\n';
            *value_ += text::trim(line);
        } else if (auto name = header_name(line)) {
            section_ = &file_.open_section(*name);
            value_ = nullptr;
        } else if (!section_) {
            throw IniError(fmt::format("Line {}: text before the first section header{}", number,
                                       before_header_hint(line)));
        } else if (!read_option(line, number)) {
            bad_lines_.push_back(number);
        }
    }

    void finish() const {
        if (bad_lines_.empty()) return;
        throw IniError(fmt::format("Neither a section header nor an option at line {}",
                                   fmt::join(bad_lines_, ", ")));
    }

  private:
    bool read_option(std::string_view line, size_t number) {
        size_t separator = line.find_first_of("=:");
        if (separator == std::string_view::npos || separator == 0 || text::is_space(line[0]))
            return false;
        std::string name = text::to_lower(trim_right(line.substr(0, separator)));
        value_ = &section_->set(name, option_value(line.substr(separator + 1)), number);
        return true;
    }

    IniFile& file_;
    Section* section_ = nullptr;
    std::string* value_ = nullptr;  // until the next option or header adds to `entries`
    std::vector<size_t> bad_lines_;
};

IniFile IniFile::parse(std::string_view text) {
    check_is_text(text);
    IniFile file;
    Reader reader(file);
    for_each_line(
        text, [&reader](std::string_view line, size_t number) { reader.read_line(line, number); });
    reader.finish();
    return file;
}

IniFile::Section& IniFile::open_section(std::string_view name) {
    if (name == DEFAULT_SECTION) return defaults_;
    auto [found, added] = section_index_.emplace(std::string(name), sections_.size());
    if (added) sections_.push_back(Section{std::string(name), {}, {}, {}});
    return sections_[found->second];
}

const IniFile::Section* IniFile::find_section(std::string_view name) const {
    if (name == DEFAULT_SECTION) return &defaults_;
    auto found = section_index_.find(std::string(name));
    return found == section_index_.end() ? nullptr : &sections_[found->second];
}

const std::string* IniFile::find_value(const Section& section, const std::string& option) const {
    const std::string* value = section.find(option);
    return value ? value : defaults_.find(option);
}

std::vector<std::string> IniFile::sections() const {
    std::vector<std::string> names;
    for (const auto& section : sections_) names.push_back(section.name);
    return names;
}

bool IniFile::has_section(std::string_view section) const {
    return section_index_.count(std::string(section)) > 0;
}

bool IniFile::has_option(std::string_view section, std::string_view option) const {
    const Section* found = find_section(section);
    return found && find_value(*found, text::to_lower(option));
}

std::vector<std::string> IniFile::options(std::string_view section) const {
    const Section* found = find_section(section);
    if (!found) throw IniError(fmt::format("No section [{}]", section));
    std::vector<std::string> names;
    for (const auto& entry : found->entries) names.push_back(entry.first);
    if (found != &defaults_)
        for (const auto& entry : defaults_.entries)
            if (!found->find(entry.first)) names.push_back(entry.first);
    return names;
}

std::string IniFile::get(std::string_view section, std::string_view option) const {
    const Section* found = find_section(section);
    if (!found) throw IniError(fmt::format("No section [{}]", section));
    const std::string name = text::to_lower(option);
    const std::string* raw = find_value(*found, name);
    if (!raw) throw IniError(fmt::format("No option {} in section [{}]", name, section));
    std::string value = *raw;
    for (int round = 0; round < MAX_ROUNDS && value.find("%(") != std::string::npos; ++round)
        value = substitute(*found, name, value);
    if (value.find("%(") != std::string::npos)
        throw IniError(fmt::format("Option {} in section [{}] still refers to other options "
                                   "after {} rounds",
                                   name, section, MAX_ROUNDS),
                       fmt::format("still refers to other options after {} rounds", MAX_ROUNDS));
    return value;
}

std::optional<IniFile::Place> IniFile::place(std::string_view section,
                                             std::string_view option) const {
    const Section* found = find_section(section);
    if (!found) return std::nullopt;
    const std::string name = text::to_lower(option);
    for (const Section* where : {found, &defaults_}) {
        auto entry = where->index.find(name);
        if (entry != where->index.end()) return Place{where->name, where->lines[entry->second]};
    }
    return std::nullopt;
}

bool IniFile::is_referenced(std::string_view section, std::string_view option) const {
    const std::string reference = "%(" + text::to_lower(option) + ")s";
    const Section* found = find_section(section);
    if (!found) return false;
    for (const std::string& name : options(section))
        if (text::to_lower(*find_value(*found, name)).find(reference) != std::string::npos)
            return true;
    return false;
}

// One round: every "%(name)s" replaced by the raw value of `name`, every "%%" by "%".
std::string IniFile::substitute(const Section& section, const std::string& option,
                                std::string_view value) const {
    auto fail = [&](std::string_view why) {
        return IniError(fmt::format("Option {} in section [{}]: {}", option, section.name, why),
                        std::string(why));
    };
    std::string out;
    size_t at = 0;
    while (at < value.size()) {
        size_t percent = value.find('%', at);
        out.append(value.substr(at, percent - at));
        if (percent == std::string_view::npos) break;
        if (percent + 1 < value.size() && value[percent + 1] == '%') {
            out += '%';
            at = percent + 2;
        } else {
            size_t close = value.find(')', percent + 1);
            if (value.substr(percent, 2) != "%(" || close == std::string_view::npos ||
                close + 1 >= value.size() || value[close + 1] != 's')
                throw fail("a \"%\" that is neither \"%%\" nor \"%(name)s\"");
            std::string name = text::to_lower(value.substr(percent + 2, close - percent - 2));
            const std::string* referenced = find_value(section, name);
            if (!referenced) throw fail(fmt::format("refers to missing option {}", name));
            out += *referenced;
            at = close + 2;
        }
        if (out.size() > MAX_SUBSTITUTED_SIZE) throw fail("substituted value is too long");
    }
    if (out.size() > MAX_SUBSTITUTED_SIZE) throw fail("substituted value is too long");
    return out;
}

}  // namespace pelicote
