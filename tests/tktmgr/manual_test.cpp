// Every failure text that tktmgr's sources can print is in the DIAGNOSTICS
// section of tktmgr(1): a message added or reworded without its entry in
// the manual fails here, naming the text and the file it comes from. And
// the SYNOPSIS shows each command of the program's table with its usage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.h"
#include "tools/tktmgr/commands.h"

namespace {

// The calls whose first text argument (after the lead given) is a message.
constexpr const char *message_calls[] = {"fail(", "report_failure(", "usage_failure(", "fprintf(stderr,"};

// The source text of the concatenated literals that start at `at` (after
// white space), escapes resolved; empty when no literal starts there.
std::string literals_at(const std::string &src, std::size_t at)
{
    std::string text;
    for (;;) {
        while (at < src.size() && std::isspace(static_cast<unsigned char>(src[at])))
            ++at;
        if (at >= src.size() || src[at] != '"')
            return text;
        for (++at; at < src.size() && src[at] != '"'; ++at) {
            if (src[at] == '\\' && at + 1 < src.size()) {
                char e = src[++at];
                text += e == 'n' ? '\n' : e;
            } else {
                text += src[at];
            }
        }
        ++at;  // the closing quote
    }
}

// The constant pieces of a printf format, split at its conversions.
std::vector<std::string> constant_pieces(const std::string &format)
{
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            pieces.back() += format[i];
            continue;
        }
        while (i + 1 < format.size() && std::string("0123456789.-lhz").find(format[i + 1]) != std::string::npos)
            ++i;
        ++i;  // the conversion letter
        pieces.emplace_back();
    }
    return pieces;
}

// The manual's text as a reader sees it: fonts gone, escapes resolved, every
// run of white space one blank.
std::string rendered(const std::string &roff)
{
    std::string out;
    for (std::size_t i = 0; i < roff.size(); ++i) {
        if (roff[i] == '\\' && i + 1 < roff.size()) {
            char e = roff[i + 1];
            if (e == 'f' && i + 2 < roff.size()) {
                i += 2;
            } else if (e == '(' && roff.compare(i, 4, "\\(dq") == 0) {
                out += '"';
                i += 3;
            } else if (e == '-' || e == 'e' || e == '&') {
                if (e != '&')
                    out += e == 'e' ? '\\' : '-';
                ++i;
            } else {
                out += roff[i];
            }
            continue;
        }
        bool blank = std::isspace(static_cast<unsigned char>(roff[i])) != 0;
        if (!blank)
            out += roff[i];
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    return out;
}

}  // namespace

TEST(TktmgrManual, DiagnosticsHoldEveryMessageOfTheSources)
{
    const std::string manual = k4test::read_file(std::string(K4_SOURCE_DIR) + "/tools/man/tktmgr.1");
    std::size_t from = manual.find(".SH DIAGNOSTICS");
    ASSERT_NE(from, std::string::npos) << "no DIAGNOSTICS section";
    const std::string diagnostics = rendered(manual.substr(from, manual.find(".SH ", from + 1) - from));

    // Every source of the program, so that a new command's file is read too.
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(std::string(K4_SOURCE_DIR) + "/tools/tktmgr"))
        if (entry.path().extension() == ".cpp")
            files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    int messages = 0;
    for (const std::string &file : files) {
        const std::string path = std::string(K4_SOURCE_DIR) + "/tools/tktmgr/" + file;
        const std::string src = k4test::read_file(path);
        ASSERT_FALSE(src.empty()) << path;
        for (const char *call : message_calls) {
            const std::string lead = call;
            for (std::size_t at = src.find(lead); at != std::string::npos; at = src.find(lead, at + 1)) {
                std::string format = literals_at(src, at + lead.size());
                if (format.empty())
                    continue;  // the declaration, or a text built elsewhere
                ++messages;
                for (const std::string &piece : constant_pieces(format)) {
                    std::string words = rendered(piece);
                    // The prefix and the line end are said once, not per message.
                    for (const char *common : {"tktmgr: ", "login failed: "})
                        if (words.rfind(common, 0) == 0)
                            words.erase(0, std::string(common).size());
                    while (!words.empty() && (words.back() == ' ' || words.back() == '\n'))
                        words.pop_back();
                    if (words.size() < 8)
                        continue;  // "(uid ", ", not ": too short to stand alone
                    EXPECT_NE(diagnostics.find(words), std::string::npos)
                        << file << ": \"" << words << "\" is not in tktmgr(1)'s DIAGNOSTICS";
                }
            }
        }
    }
    EXPECT_GT(messages, 40) << "the sources' messages were not found: has the way they are printed changed?";
}

namespace {

// The SYNOPSIS as a reader sees it, lower case: one line for each run up
// to a .br, the arguments of the alternating-font macros (.RB, .IR, ...)
// joined without blanks as roff joins them.
std::vector<std::string> synopsis_lines(const std::string &roff)
{
    std::vector<std::string> lines(1);
    std::size_t from = roff.find(".SH SYNOPSIS\n");
    std::size_t to = roff.find(".SH ", from + 1);
    std::string text = roff.substr(from, to - from);
    std::size_t at = text.find('\n') + 1;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line == ".br") {
            lines.emplace_back();
            continue;
        }
        std::size_t blank = line.find(' ');
        std::string macro = line.substr(0, blank);
        std::string args = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (macro != ".B")
            args.erase(std::remove(args.begin(), args.end(), ' '), args.end());
        std::string words;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == '\\' && i + 1 < args.size() && args[i + 1] == '-')
                continue;  // "\-" is a hyphen
            words += static_cast<char>(std::tolower(static_cast<unsigned char>(args[i])));
        }
        lines.back() += (lines.back().empty() ? "" : " ") + words;
    }
    return lines;
}

}  // namespace

TEST(TktmgrManual, SynopsisShowsEveryCommandOfTheTable)
{
    const std::string manual = k4test::read_file(std::string(K4_SOURCE_DIR) + "/tools/man/tktmgr.1");
    ASSERT_NE(manual.find(".SH SYNOPSIS\n"), std::string::npos) << "no SYNOPSIS section";
    const std::vector<std::string> synopsis = synopsis_lines(manual);
    EXPECT_NE(std::find(synopsis.begin(), synopsis.end(), "tktmgr -h|--help"), synopsis.end());
    for (const tktmgr::command &c : tktmgr::commands()) {
        std::string usage = std::string("tktmgr ") + c.name + (c.usage[0] != '\0' ? " " : "") + c.usage;
        std::transform(usage.begin(), usage.end(), usage.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        EXPECT_NE(std::find(synopsis.begin(), synopsis.end(), usage), synopsis.end())
            << "tktmgr(1)'s SYNOPSIS has no line \"" << usage << "\"";
    }
}
