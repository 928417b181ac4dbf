#include "util/IniFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelicote {
namespace {

// Every section with its options (looked up, so DEFAULT's show where they are visible), one
// "[section] name=value" line each; line ends inside values shown as "\n".
std::string dump(const IniFile& file) {
    std::string out;
    for (const auto& section : file.sections()) {
        out += "[" + section + "]";
        for (const auto& option : file.options(section)) {
            std::string value = file.get(section, option);
            for (size_t at = 0; (at = value.find('\n', at)) != std::string::npos;)
                value.replace(at, 1, "\\n");
            out += " " + option + "=" + value;
        }
        out += "\n";
    }
    return out;
}

struct ReadCase {
    std::string text;
    std::string expected;
};

TEST(IniFile, ReadsSectionsOptionsAndComments) {
    const ReadCase cases[] = {
        // comments in the first column, blank lines, CR LF line ends
        {"# c\n; c\nrem c\nREM\tc\n[S]\r\n \t\r\nRem x = 1\nrem=1\nremark = 2\n",
         "[S] rem=1 remark=2\n"},
        // names lower-cased and right-trimmed; the first "=" or ":" separates
        {"[S]\nKey One  = v \nurl: http://h:80/a=b\nx=\n",
         "[S] key one=v url=http://h:80/a=b x=\n"},
        // inline comments need whitespace before the first ";"; "" is the empty text
        {"[S]\na = x;y\nb = x ;y\nc = x\t; y ; z\nd = ;x\ne = \"\"\nf = \"\" ; c\ng = \"a\"\n",
         "[S] a=x;y b=x c=x d=;x e= f= g=\"a\"\n"},
        // continuation lines, comment-like ones included, inline comments kept
        {"[S]\na = one\n  two ;x\n\t# three\n# comment\nb = 2\n",
         "[S] a=one\\ntwo ;x\\n# three b=2\n"},
        // a repeated option replaces the value in place; a repeated section continues
        {"[S]\na = 1\nb = 2\nA = 3\n[T]\nx = 1\n[S]\nc = 4\n", "[S] a=3 b=2 c=4\n[T] x=1\n"},
        // header names keep blanks and case; text after "]" is ignored
        {"[My Sect] trailing\na=1\n[[x]]\nb=2\n[h]=v\n", "[My Sect] a=1\n[[x] b=2\n[h]\n"},
        // DEFAULT: own options first, then the defaults a section lacks, in file order
        {"[DEFAULT]\nz = 0\nb = d\ny = 9\n[S]\nb = s\na = 1\n[T]\n",
         "[S] b=s a=1 z=0 y=9\n[T] z=0 b=d y=9\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dump(IniFile::parse(c.text)), c.expected);
    }
}

TEST(IniFile, RefusesWhatItCannotRead) {
    const ReadCase cases[] = {
        {"a = 1\n[S]\n", "Line 1: text before the first section header"},
        {"# c\n\n  [S]\na = 1\n",
         "Line 3: text before the first section header (a section header begins in the first "
         "column)"},
        {"\xEF\xBB\xBF[S]\na = 1\n",
         "Line 1: text before the first section header (the file begins with a byte-order mark)"},
        {"\xEF\xBB\xBF# c\n[S]\n",
         "Line 1: text before the first section header (the file begins with a byte-order mark)"},
        // collected to the end: no separator, a name that begins wrongly, an empty header,
        // an indented line with no option before it in its section
        {"[S]\nok = 1\nbad\n= x\n[T]\n  x = 1\n[]\n: y\nok = 1\n",
         "Neither a section header nor an option at line 3, 4, 6, 7, 8"},
        // not text: refused at once, before the collected errors
        {"[S]\nbad\na = \xC0\xAF\n", "Line 3: invalid UTF-8"},
        {"[S]\na = \xED\xA0\x80\n", "Line 2: invalid UTF-8"},
        {"[S]\na = \xE2\x82\n", "Line 2: invalid UTF-8"},
        {std::string("[S]\na = x\0y\n", 12), "Line 2: NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            IniFile::parse(c.text);
            ADD_FAILURE() << "read without error";
        } catch (const IniError& error) {
            EXPECT_EQ(error.what(), c.expected);
        }
    }
}

TEST(IniFile, ReadsLongLinesAndNonAsciiText) {
    const std::string long_value(100 * 1024, 'v');
    const IniFile file =
        IniFile::parse("[S]\nlong = " + long_value + "\nname = caf\xC3\xA9 \xF0\x9F\x90\xA6\n");
    EXPECT_EQ(file.get("S", "long"), long_value);
    EXPECT_EQ(file.get("S", "name"), "caf\xC3\xA9 \xF0\x9F\x90\xA6");
}

TEST(IniFile, AnswersSectionAndOptionQueries) {
    const IniFile file = IniFile::parse("[DEFAULT]\nshared = 1\n[S]\nOwn = 2\n");
    EXPECT_EQ(file.sections(), std::vector<std::string>{"S"});
    EXPECT_TRUE(file.has_section("S"));
    EXPECT_FALSE(file.has_section("s"));
    EXPECT_FALSE(file.has_section("DEFAULT"));
    EXPECT_TRUE(file.has_option("S", "OWN"));
    EXPECT_TRUE(file.has_option("S", "shared"));
    EXPECT_FALSE(file.has_option("S", "other"));
    EXPECT_FALSE(file.has_option("T", "shared"));
    EXPECT_THROW(file.options("T"), IniError);
}

TEST(IniFile, TellsWhereAValueWasWrittenAndWhetherItIsReferred) {
    const IniFile file = IniFile::parse(
        "[DEFAULT]\nshared = 1\nhome = /opt\n[S]\nOwn = 2\n\nown = 3\nlog = %(HOME)s/log\n[T]\n");
    struct Case {
        std::string section, option;
        std::string where;  // "section:line", or "none"
        bool referenced;
    };
    const Case cases[] = {
        {"S", "own", "S:7", false},  // a repeated option: the line that set the value
        {"S", "SHARED", "DEFAULT:2", false},
        {"S", "home", "DEFAULT:3", true},  // referred to in any case
        {"T", "home", "DEFAULT:3", false},
        {"S", "absent", "none", false},
        {"Q", "own", "none", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section + "/" + c.option);
        auto place = file.place(c.section, c.option);
        EXPECT_EQ(place ? place->section + ":" + std::to_string(place->line) : "none", c.where);
        EXPECT_EQ(file.is_referenced(c.section, c.option), c.referenced);
    }
}

struct LookupCase {
    std::string section;
    std::string option;
    std::string expected;  // the value, or the error's message
};

TEST(IniFile, InterpolatesReferences) {
    const IniFile file = IniFile::parse(
        "[DEFAULT]\nhome = /opt/dv\nname = default\n"
        "[S]\n"
        "log = %(home)s/log\n"
        "deep = %(LOG)s/x\n"
        "pct = 100%% of %(name)s\n"
        "plain = 100%% %d %s\n"
        "escaped = %%(home)s\n"
        "name = own\n"
        "missing = a %(nope)s\n"
        "format = %(home)d\n"
        "other = %d %(home)s\n"
        "open = %(home\n"
        "trailing = %(home)s %\n"
        "loop = %(loop)s\n"
        "[T]\n"
        "ref = %(log)s\n");
    const LookupCase cases[] = {
        {"S", "log", "/opt/dv/log"},
        {"S", "deep", "/opt/dv/log/x"},
        {"S", "pct", "100% of own"},
        {"S", "plain", "100%% %d %s"},
        {"S", "escaped", "/opt/dv"},
        {"T", "name", "default"},
        {"S", "missing", "Option missing in section [S]: refers to missing option nope"},
        {"T", "ref", "Option ref in section [T]: refers to missing option log"},
        {"S", "format",
         "Option format in section [S]: a \"%\" that is neither \"%%\" nor \"%(name)s\""},
        {"S", "other",
         "Option other in section [S]: a \"%\" that is neither \"%%\" nor \"%(name)s\""},
        {"S", "open",
         "Option open in section [S]: a \"%\" that is neither \"%%\" nor \"%(name)s\""},
        {"S", "trailing",
         "Option trailing in section [S]: a \"%\" that is neither \"%%\" nor \"%(name)s\""},
        {"S", "loop", "Option loop in section [S] still refers to other options after 10 rounds"},
        {"S", "absent", "No option absent in section [S]"},
        {"Q", "log", "No section [Q]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section + "/" + c.option);
        try {
            EXPECT_EQ(file.get(c.section, c.option), c.expected);
        } catch (const IniError& error) {
            EXPECT_EQ(error.what(), c.expected);
        }
    }
}

// r0 refers to r1, which refers to r2, and so on; r<links> is plain text.
std::string reference_chain(int links) {
    std::string text = "[S]\n";
    for (int i = 0; i < links; ++i)
        text += "r" + std::to_string(i) + " = %(r" + std::to_string(i + 1) + ")s\n";
    return text + "r" + std::to_string(links) + " = end\n";
}

TEST(IniFile, StopsInterpolatingAfterTenRounds) {
    EXPECT_EQ(IniFile::parse(reference_chain(10)).get("S", "r0"), "end");
    EXPECT_THROW(IniFile::parse(reference_chain(11)).get("S", "r0"), IniError);
}

TEST(IniFile, RefusesAValueThatGrowsBeyondBounds) {
    // Each round multiplies the length by 64; unbounded, ten rounds would never finish.
    std::string refs_b, refs_c;
    for (int i = 0; i < 64; ++i) {
        refs_b += "%(b)s";
        refs_c += "%(c)s";
    }
    const IniFile file = IniFile::parse("[S]\na = " + refs_b + "\nb = " + refs_c + "\nc = %(a)s\n");
    try {
        file.get("S", "a");
        ADD_FAILURE() << "expanded without bound";
    } catch (const IniError& error) {
        EXPECT_STREQ(error.what(), "Option a in section [S]: substituted value is too long");
    }
}

}  // namespace
}  // namespace pelicote
