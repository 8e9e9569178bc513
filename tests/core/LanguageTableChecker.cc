/*
 * Checks the text of a language table against a set of rules and collects the faults it finds as
 * readable lines, instead of stopping at the first. The table is turned into UTF-8 and split into
 * blocks of entries; the checks of codes, keys and texts then work on those blocks, with the first
 * block as the yardstick for the later ones. Splitting has to come first and must yield at least
 * one block, since later checks read the first block without testing for it. Two functions at the
 * end supply the rules for the main table and the KVM table.
 */
#include "LanguageTableChecker.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <sstream>
#include <string_view>

namespace {

// The key keeps a trailing blank if the line has one. The text is everything after the first "=",
// with an escape such as backslash-n still standing as two characters.
struct Entry {
    std::size_t line; // 1-based, in the whole table
    std::string key;
    std::string text;
};

struct Block {
    std::size_t line;
    std::string code;
    std::vector<Entry> entries;
};

// Holds references to the table and the rules, so both must outlive it. A second run() on the same
// object would append to the blocks and problems of the first.
class Checker {
public:
    Checker(const std::string& table, const LanguageTableRules& rules)
        : table_(table)
        , rules_(rules)
    {
    }

    std::vector<std::string> run()
    {
        // back() below is undefined on an empty string, so this case must leave first.
        if (table_.empty()) {
            problem("the table is empty");
            return problems_;
        }
        if (table_.find('\r') != std::string::npos)
            problem("the table holds a carriage return");
        if (table_.back() != '\n')
            problem("the last line does not end with a line feed");
        // Faults in single lines do not end the run. A table without a block does, because
        // checkKeys() and checkTexts() call blocks_.front().
        if (!parse())
            return problems_;
        checkCodes();
        checkKeys();
        checkTexts();
        return problems_;
    }

private:
    template <class... Parts> void problem(const Parts&... parts)
    {
        std::ostringstream out;
        (out << ... << parts);
        problems_.push_back(out.str());
    }

    // Splits into blocks: a code line, entry lines, one empty line between
    // blocks.
    bool parse()
    {
        std::vector<std::string> lines;
        std::istringstream in(table_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);

        // True at the start and after an empty line: the next line with content is then taken as a
        // code, whatever it looks like.
        bool expectCode = true;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            const std::size_t number = i + 1;
            if (line.empty()) {
                if (expectCode)
                    problem("line ", number, ": an empty line where a block should begin");
                expectCode = true;
                continue;
            }
            if (line.front() == '\t')
                problem("line ", number, ": begins with a TAB");
            if (expectCode) {
                blocks_.push_back(Block { number, line, {} });
                expectCode = false;
                continue;
            }
            parseEntry(number, line);
        }
        // getline() yields no extra line for the final line feed, so an empty last line means
        // there is a line feed too many.
        if (!lines.empty() && lines.back().empty())
            problem("the table ends with an empty line");
        if (blocks_.empty())
            problem("the table has no block");
        return !blocks_.empty();
    }

    // Adds to the last block, so parse() may call it only once a block exists. A line without a
    // TAB before its first "=" is reported and dropped. After the other faults the entry is kept,
    // so that the later checks still see its key.
    void parseEntry(std::size_t number, const std::string& line)
    {
        Block& block = blocks_.back();
        const std::size_t tab = line.find('\t');
        const std::size_t equals = line.find('=');
        if (tab == std::string::npos || equals == std::string::npos || equals < tab) {
            problem(block.code, " line ", number, ": not KEY<TAB>=text: \"", line, "\"");
            return;
        }
        const std::string key = line.substr(0, tab);
        // For a key of blanks alone, npos + 1 wraps to 0 and the bare key is empty. For "BLANK "
        // the bare key is "BLANK", and its one blank passes only if the rules list "BLANK"; two
        // blanks never pass.
        const std::string bare = key.substr(0, key.find_last_not_of(' ') + 1);
        if (key != bare && (key != bare + " " || !rules_.keysWithBlank.contains(bare)))
            problem(block.code, " line ", number, ": blank before the TABs of \"", key, "\"");
        if (bare.empty() || !std::ranges::all_of(bare, [](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
            }))
            problem(block.code, " line ", number, ": the key \"", key, "\" is not upper case, digits and _");
        // From the first TAB on, the first character that is neither TAB nor blank must be the
        // "=". TAB, blank, TAB before it is accepted; a letter in between is not.
        if (line.find_first_not_of("\t ", tab) != equals)
            problem(block.code, " line ", number, ": more than TABs and blanks between key and =");
        block.entries.push_back(Entry { number, key, line.substr(equals + 1) });
    }

    void checkCodes()
    {
        std::vector<std::string> codes;
        for (const Block& block : blocks_)
            codes.push_back(block.code);
        if (codes != rules_.codes) {
            std::ostringstream got;
            for (const std::string& code : codes)
                got << ' ' << code;
            problem("the codes are not those expected, in order:", got.str());
        }
        // The lookup finds a code as the first occurrence of its text.
        std::size_t offset = 0;
        // starts[n] is the offset of line n + 1: after a first line "EN-US" of 5 characters, the
        // second starts at 5 + 1 = 6. A code must occur first at its own block's start, so a
        // second block with the same code is reported as well.
        std::vector<std::size_t> starts;
        std::istringstream in(table_);
        for (std::string line; std::getline(in, line); offset += line.size() + 1)
            starts.push_back(offset);
        for (const Block& block : blocks_) {
            const std::size_t first = table_.find(block.code);
            if (first != starts[block.line - 1])
                problem(block.code, ": its code occurs before its block, in the text at offset ", first);
        }
    }

    void checkKeys()
    {
        for (const Block& block : blocks_) {
            std::set<std::string> seen;
            for (const Entry& entry : block.entries) {
                if (!seen.insert(entry.key).second)
                    problem(block.code, " line ", entry.line, ": the key ", entry.key, " occurs twice");
            }
        }
        const std::vector<Entry>& reference = blocks_.front().entries;
        if (reference.empty())
            problem(blocks_.front().code, ": the block has no entry");
        for (std::size_t b = 1; b < blocks_.size(); ++b) {
            const Block& block = blocks_[b];
            // Walk both lists; every key of the block must come next in the
            // reference order, and only omissions may be allowed.
            std::size_t r = 0;
            // With the reference A, B, C and a block A, C, the entry C is found at 2 while r is 1,
            // so B is missing and r becomes 3. With a block B, A, C, the entry B moves r to 2, A
            // is no longer ahead and stands out of order, and C still matches.
            for (const Entry& entry : block.entries) {
                std::size_t found = r;
                while (found < reference.size() && reference[found].key != entry.key)
                    ++found;
                if (found == reference.size()) {
                    const bool known
                        = std::ranges::any_of(reference, [&](const Entry& e) { return e.key == entry.key; });
                    problem(block.code, " line ", entry.line, ": the key ", entry.key,
                        known ? " stands out of order" : " is not in the first block");
                    // r stays where it is, so one misplaced key does not put the keys after it out
                    // of step.
                    continue;
                }
                for (; r < found; ++r) {
                    if (!rules_.laterBlocksMayOmitKeys)
                        problem(block.code, ": the key ", reference[r].key, " is missing");
                }
                r = found + 1;
            }
            for (; r < reference.size(); ++r) {
                if (!rules_.laterBlocksMayOmitKeys)
                    problem(block.code, ": the key ", reference[r].key, " is missing");
            }
        }
    }

    // The marks a translation must keep: printf conversions in order, the
    // escapes, the mnemonic marks.
    struct Marks {
        // The order counts, since printf takes its arguments by position: "%s %d" and "%d %s"
        // differ.
        std::vector<std::string> placeholders;
        std::size_t lineBreaks = 0;
        std::size_t columnBreaks = 0;
        std::size_t mnemonics = 0;
        std::size_t strayPercents = 0;

        bool operator==(const Marks&) const = default;
    };

    // A printf conversion starting at text[at] ("%s", "%04x", "%%"), or
    // the empty text when the "%" starts none.
    static std::string conversionAt(const std::string& text, std::size_t at)
    {
        // Steps past flags, width, precision and length, each of which may be absent. In "%04x"
        // the 0 goes as a flag and the 4 as the width; end is then 3, at the x, and four
        // characters are returned.
        std::size_t end = at + 1;
        const auto skip = [&](std::string_view chars) {
            while (end < text.size() && chars.find(text[end]) != std::string_view::npos)
                ++end;
        };
        skip("-+ #0");
        skip("0123456789");
        if (end < text.size() && text[end] == '.') {
            ++end;
            skip("0123456789");
        }
        skip("hlLzjt");
        if (end == text.size()
            || std::string_view("diouxXeEfgGcsp%").find(text[end]) == std::string_view::npos)
            return {};
        return text.substr(at, end + 1 - at);
    }

    static Marks marksOf(const std::string& text)
    {
        Marks marks;
        for (std::size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i + 1)) {
            const std::string conversion = conversionAt(text, i);
            if (conversion.empty()) {
                ++marks.strayPercents;
                continue;
            }
            marks.placeholders.push_back(conversion);
            // Moves to the conversion's last character, as the loop searches on from i + 1.
            // Otherwise the second "%" of "%%" would be examined again as a start of its own.
            i += conversion.size() - 1;
        }
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == '\\' && text[i + 1] == 'n')
                ++marks.lineBreaks;
            if (text[i] == '\\' && text[i + 1] == 't')
                ++marks.columnBreaks;
        }
        marks.mnemonics = static_cast<std::size_t>(std::ranges::count(text, '_'));
        return marks;
    }

    static std::string describe(const Marks& marks)
    {
        std::ostringstream out;
        for (const std::string& placeholder : marks.placeholders)
            out << placeholder << ' ';
        out << marks.lineBreaks << "x\\n " << marks.columnBreaks << "x\\t " << marks.mnemonics << "x_";
        return out.str();
    }

    void checkTexts()
    {
        std::map<std::string, Marks> reference;
        // emplace() keeps the first text if the first block repeats a key.
        for (const Entry& entry : blocks_.front().entries)
            reference.emplace(entry.key, marksOf(entry.text));

        for (const Block& block : blocks_) {
            for (const Entry& entry : block.entries) {
                checkText(block, entry);
                const auto expected = reference.find(entry.key);
                // There is nothing to compare with, and checkKeys() has already reported the key
                // as not in the first block.
                if (expected == reference.end())
                    continue;
                Marks marks = marksOf(entry.text);
                // Only a text without any placeholder is excused. One that keeps some of them is
                // compared as usual, and the breaks and mnemonic marks must match in either case.
                if (marks.placeholders.empty() && rules_.keysWithOptionalPlaceholders.contains(entry.key))
                    marks.placeholders = expected->second.placeholders;
                if (marks != expected->second)
                    problem(block.code, " line ", entry.line, ": ", entry.key, " has ", describe(marks),
                        "where the first block has ", describe(expected->second));
            }
        }
    }

    void checkText(const Block& block, const Entry& entry)
    {
        const std::string& text = entry.text;
        const auto where = [&] {
            std::ostringstream out;
            out << block.code << " line " << entry.line << ": " << entry.key;
            return out.str();
        };
        if (text.empty())
            problem(where(), " has no text");
        // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 character would be
        // negative there and count as below 0x20.
        if (std::ranges::any_of(
                text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
            problem(where(), " holds a control character");
        // Going on at i + 2 skips the character after the backslash. If the backslash is the last
        // character, that start lies past the end and find() returns npos, which ends the loop.
        for (std::size_t i = text.find('\\'); i != std::string::npos; i = text.find('\\', i + 2)) {
            if (i + 1 == text.size() || (text[i + 1] != 'n' && text[i + 1] != 't'))
                problem(where(), " holds a backslash that is not \\n or \\t");
        }
        if (marksOf(text).strayPercents > 0)
            problem(where(), " holds a % that is no placeholder");
        // The main window puts texts into its XML resources as they stand.
        if (text.find('<') != std::string::npos || text.find("]]>") != std::string::npos)
            problem(where(), " is not XML-safe: it holds < or ]]>");
        if (text.find('&') != std::string::npos && !rules_.keysOutsideResources.contains(entry.key))
            problem(where(), " is not XML-safe: it holds a raw &");
    }

    const std::string& table_;
    const LanguageTableRules& rules_;
    std::vector<Block> blocks_;
    std::vector<std::string> problems_;
};

} // namespace

std::vector<std::string> checkLanguageTable(const wxString& table, const LanguageTableRules& rules)
{
    // The checker refers to this string, so it must live until run() has returned. Offsets in the
    // messages count its UTF-8 bytes.
    const std::string text = table.utf8_string();
    return Checker(text, rules).run();
}

LanguageTableRules mainLanguageTableRules()
{
    // laterBlocksMayOmitKeys stays false here, so a later block must hold every key of the first.
    LanguageTableRules rules;
    rules.codes
        = { "EN-US", "ZH-CN", "FR-FR", "RU-RU", "DE-DE", "IT-IT", "ES-AR", "JP-JP", "KO-KO", "BG-BG" };
    // The latency graph draws its own title.
    rules.keysOutsideResources = { "LATENCY_GRAPH_TITLE" };
    return rules;
}

LanguageTableRules kvmLanguageTableRules()
{
    LanguageTableRules rules;
    rules.codes = { "EN-US", "ZH-CN" };
    rules.laterBlocksMayOmitKeys = true;
    // Listed without the blank, because parseEntry() looks up the bare key. The rule permits the
    // blank but does not demand it.
    rules.keysWithBlank = { "MOUSE_MODE_RELATIVE_STR" };
    // The Chinese release hint names no key.
    rules.keysWithOptionalPlaceholders = { "RELATIVE_MOUSE_RELEASE_STR" };
    return rules;
}
