#include "ScriptLexer.h"

#include <algorithm> // for std::max
#include <cstdint>
#include <cstdlib> // for std::strtod
#include <limits>

#include "ScriptBuildMeter.h"
#include "ScriptError.h"

namespace {

// Room for the tokens of a short text, such as a ${} expression or a
// callback's name: a block small enough for the allocator's quick lists.
constexpr std::size_t kFirstTokens = 8;
// Text of no more than this many bytes is held inside any string object
// (15 or more in the standard libraries); longer text may have a block of
// its own, which count() looks at.
constexpr std::size_t kShortText = 15;

bool isIdentifierStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

struct OperatorSpelling {
    std::string_view text;
    ScriptTokenKind kind;
};

// Longest first, so that "<<=" is not read as "<" and "<=".
constexpr OperatorSpelling kOperators[] = {
    { "<<=", ScriptTokenKind::ShlAssign },
    { ">>=", ScriptTokenKind::ShrAssign },
    { "++", ScriptTokenKind::PlusPlus },
    { "--", ScriptTokenKind::MinusMinus },
    { "+=", ScriptTokenKind::PlusAssign },
    { "-=", ScriptTokenKind::MinusAssign },
    { "*=", ScriptTokenKind::StarAssign },
    { "/=", ScriptTokenKind::SlashAssign },
    { "%=", ScriptTokenKind::PercentAssign },
    { "&=", ScriptTokenKind::AmpAssign },
    { "|=", ScriptTokenKind::PipeAssign },
    { "^=", ScriptTokenKind::CaretAssign },
    { "<<", ScriptTokenKind::Shl },
    { ">>", ScriptTokenKind::Shr },
    { "<=", ScriptTokenKind::LessEq },
    { ">=", ScriptTokenKind::GreaterEq },
    { "==", ScriptTokenKind::EqEq },
    { "!=", ScriptTokenKind::NotEq },
    { "&&", ScriptTokenKind::AndAnd },
    { "||", ScriptTokenKind::OrOr },
    { "::", ScriptTokenKind::ColonColon },
    { ":=", ScriptTokenKind::ColonAssign },
    { "..", ScriptTokenKind::DotDot },
    { "(", ScriptTokenKind::LParen },
    { ")", ScriptTokenKind::RParen },
    { "[", ScriptTokenKind::LBracket },
    { "]", ScriptTokenKind::RBracket },
    { "{", ScriptTokenKind::LBrace },
    { "}", ScriptTokenKind::RBrace },
    { ",", ScriptTokenKind::Comma },
    { ";", ScriptTokenKind::Semicolon },
    { ".", ScriptTokenKind::Dot },
    { "?", ScriptTokenKind::Question },
    { ":", ScriptTokenKind::Colon },
    { "+", ScriptTokenKind::Plus },
    { "-", ScriptTokenKind::Minus },
    { "*", ScriptTokenKind::Star },
    { "/", ScriptTokenKind::Slash },
    { "%", ScriptTokenKind::Percent },
    { "&", ScriptTokenKind::Amp },
    { "|", ScriptTokenKind::Pipe },
    { "^", ScriptTokenKind::Caret },
    { "~", ScriptTokenKind::Tilde },
    { "!", ScriptTokenKind::Bang },
    { "<", ScriptTokenKind::Less },
    { ">", ScriptTokenKind::Greater },
    { "=", ScriptTokenKind::Assign },
};

} // namespace

ScriptLexer::ScriptLexer(std::string_view text, const std::string& file, int firstLine, ScriptBuildMeter* meter)
    : text_(text)
    , file_(file)
    , line_(firstLine)
    , meter_(meter)
{
}

std::vector<ScriptToken> ScriptLexer::tokenize()
{
    std::vector<ScriptToken> tokens;
    for (;;) {
        newline_ = false;
        skipSpaceAndComments();
        ScriptToken token;
        token.line = line_;
        token.newlineBefore = newline_ || tokens.empty();
        makeRoom(tokens);
        if (pos_ >= text_.size()) {
            token.newlineBefore = true;
            tokens.push_back(std::move(token));
            count(tokens.back());
            if (meter_)
                meter_->flush();
            return tokens;
        }
        const char c = text_[pos_];
        if (isIdentifierStart(c)) {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && (isIdentifierStart(text_[pos_]) || isDigit(text_[pos_])))
                ++pos_;
            token.kind = ScriptTokenKind::Identifier;
            token.text = text_.substr(start, pos_ - start);
        } else if (isDigit(c) || (c == '.' && pos_ + 1 < text_.size() && isDigit(text_[pos_ + 1]))) {
            lexNumber(token);
        } else if (c == '"' || c == '\'') {
            ++pos_;
            lexString(token, c);
            // 'x' is a character, of one byte once its escape is read; the
            // language has no strings in single quotes.
            if (c == '\'') {
                const std::size_t bytes = token.parts[0].text.size();
                if (bytes != 1)
                    fail("a character in single quotes is one byte, not " + std::to_string(bytes));
                token.kind = ScriptTokenKind::Number;
                token.literal = ScriptValue(ScriptChar { token.parts[0].text[0] });
                token.parts.clear();
            }
        } else if (c == '`') {
            // `+` names the operator as a function.
            const std::size_t close = text_.find('`', pos_ + 1);
            if (close == std::string_view::npos || close == pos_ + 1 || close - pos_ > 4
                || text_.substr(pos_ + 1, close - pos_ - 1).find_first_not_of("+-*/%<>=!&|^~") != std::string_view::npos)
                fail("expected an operator between back-ticks");
            token.kind = ScriptTokenKind::Identifier;
            token.text = text_.substr(pos_ + 1, close - pos_ - 1);
            pos_ = close + 1;
        } else {
            lexOperator(token);
        }
        tokens.push_back(std::move(token));
        // Most tokens hold nothing beyond their place in the list.
        const ScriptToken& made = tokens.back();
        if (meter_ && (made.parts.capacity() != 0 || made.text.size() > kShortText))
            count(made);
    }
}

// The list grows by doubling, charged before it is allocated: a limit
// then ends the reading before the larger list is taken. The budget is
// asked for the whole new array, not its growth: the old one is still
// held while the tokens move over.
void ScriptLexer::makeRoom(std::vector<ScriptToken>& tokens)
{
    if (tokens.size() < tokens.capacity())
        return;
    const std::size_t capacity = std::max(kFirstTokens, 2 * tokens.capacity());
    if (meter_) {
        meter_->add((capacity - tokens.capacity()) * sizeof(ScriptToken));
        meter_->flush();
        meter_->reserve(capacity * sizeof(ScriptToken));
    }
    tokens.reserve(capacity);
}

// A token's memory beyond its place in the list.
void ScriptLexer::count(const ScriptToken& token)
{
    if (!meter_)
        return;
    std::size_t bytes = ScriptBuildMeter::heapBytes(token.text) + token.parts.capacity() * sizeof(ScriptStringPart);
    for (const ScriptStringPart& part : token.parts)
        bytes += ScriptBuildMeter::heapBytes(part.text);
    meter_->add(bytes);
}

void ScriptLexer::skipSpaceAndComments()
{
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == '\n') {
            ++line_;
            newline_ = true;
            ++pos_;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++pos_;
        } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
            while (pos_ < text_.size() && text_[pos_] != '\n')
                ++pos_;
        } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
            const int startLine = line_;
            pos_ += 2;
            for (;;) {
                if (pos_ + 1 >= text_.size()) {
                    line_ = startLine;
                    fail("unterminated comment");
                }
                if (text_[pos_] == '*' && text_[pos_ + 1] == '/') {
                    pos_ += 2;
                    break;
                }
                if (text_[pos_] == '\n') {
                    ++line_;
                    newline_ = true;
                }
                ++pos_;
            }
        } else if (c == '#' && pos_ == 0 && pos_ + 1 < text_.size() && text_[1] == '!') {
            // A script file may start with an interpreter line.
            while (pos_ < text_.size() && text_[pos_] != '\n')
                ++pos_;
        } else {
            return;
        }
    }
}

void ScriptLexer::lexNumber(ScriptToken& token)
{
    token.kind = ScriptTokenKind::Number;
    const std::size_t start = pos_;
    int base = 10;
    if (text_[pos_] == '0' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X')) {
        base = 16;
        pos_ += 2;
    } else if (text_[pos_] == '0' && pos_ + 1 < text_.size()
        && (text_[pos_ + 1] == 'b' || text_[pos_ + 1] == 'B')) {
        base = 2;
        pos_ += 2;
    }
    const std::size_t digitsStart = pos_;
    bool isDouble = false;
    if (base == 10) {
        while (pos_ < text_.size() && isDigit(text_[pos_]))
            ++pos_;
        if (pos_ + 1 < text_.size() && text_[pos_] == '.' && isDigit(text_[pos_ + 1])) {
            isDouble = true;
            ++pos_;
            while (pos_ < text_.size() && isDigit(text_[pos_]))
                ++pos_;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            std::size_t after = pos_ + 1;
            if (after < text_.size() && (text_[after] == '+' || text_[after] == '-'))
                ++after;
            if (after < text_.size() && isDigit(text_[after])) {
                isDouble = true;
                pos_ = after;
                while (pos_ < text_.size() && isDigit(text_[pos_]))
                    ++pos_;
            }
        }
    } else {
        while (pos_ < text_.size() && hexValue(text_[pos_]) >= 0 && hexValue(text_[pos_]) < base)
            ++pos_;
        if (pos_ == digitsStart)
            fail("number without digits");
    }
    if (isDouble) {
        const std::string digits(text_.substr(start, pos_ - start));
        token.literal = ScriptValue(std::strtod(digits.c_str(), nullptr));
        if (pos_ < text_.size() && (text_[pos_] == 'f' || text_[pos_] == 'F'))
            ++pos_;
        if (pos_ < text_.size() && (isIdentifierStart(text_[pos_]) || isDigit(text_[pos_])))
            fail("malformed number");
        return;
    }
    std::uint64_t value = 0;
    for (std::size_t i = digitsStart; i < pos_; ++i) {
        const auto digit = static_cast<std::uint64_t>(hexValue(text_[i]));
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / static_cast<std::uint64_t>(base))
            fail("integer literal too large");
        value = value * static_cast<std::uint64_t>(base) + digit;
    }
    bool isUnsigned = false;
    int longs = 0;
    while (pos_ < text_.size()) {
        const char s = text_[pos_];
        if ((s == 'u' || s == 'U') && !isUnsigned)
            isUnsigned = true;
        else if ((s == 'l' || s == 'L') && longs < 2)
            ++longs;
        else
            break;
        ++pos_;
    }
    if (pos_ < text_.size() && (isIdentifierStart(text_[pos_]) || isDigit(text_[pos_])))
        fail("malformed number");
    // The C++ rule: the first type of the list that holds the value, where
    // decimal literals without "u" skip the unsigned types. Our 64-bit types
    // are long long and unsigned long long, and a decimal too large for long
    // long takes unsigned long long rather than being refused.
    constexpr std::uint64_t kIntMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::uint64_t kUIntMax = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint64_t kLongMax = std::numeric_limits<std::int64_t>::max();
    const bool decimal = base == 10;
    if (longs == 0 && !isUnsigned && value <= kIntMax)
        token.literal = ScriptValue(static_cast<std::int32_t>(value));
    else if (longs == 0 && (isUnsigned || !decimal) && value <= kUIntMax)
        token.literal = ScriptValue(static_cast<std::uint32_t>(value));
    else if (!isUnsigned && value <= kLongMax)
        token.literal = ScriptValue(static_cast<std::int64_t>(value));
    else
        token.literal = ScriptValue(value);
}

// The escapes of C++ string literals, as the language's reference reads
// them: \N, \NN or \NNN in octal (the low byte of the value), \x with one
// or two hex digits, \u with four and \U with eight, the character of that
// code written in UTF-8.
void ScriptLexer::escape(std::string& out)
{
    if (pos_ >= text_.size())
        fail("unterminated string");
    const char c = text_[pos_++];
    switch (c) {
    case 'n':
        out += '\n';
        return;
    case 't':
        out += '\t';
        return;
    case 'r':
        out += '\r';
        return;
    case 'a':
        out += '\a';
        return;
    case 'b':
        out += '\b';
        return;
    case 'f':
        out += '\f';
        return;
    case 'v':
        out += '\v';
        return;
    case 'x': {
        int value = 0;
        int digits = 0;
        while (digits < 2 && pos_ < text_.size() && hexValue(text_[pos_]) >= 0) {
            value = value * 16 + hexValue(text_[pos_++]);
            ++digits;
        }
        if (digits == 0)
            fail("\\x without hex digits");
        out += static_cast<char>(value);
        return;
    }
    case 'u':
        unicodeEscape(out, c, 4);
        return;
    case 'U':
        unicodeEscape(out, c, 8);
        return;
    case '\\':
    case '"':
    case '\'':
    case '$':
    case '?':
        out += c;
        return;
    default:
        if (c >= '0' && c <= '7') {
            int value = c - '0';
            for (int digits = 1; digits < 3 && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '7';
                 ++digits)
                value = value * 8 + (text_[pos_++] - '0');
            // \400 to \777 keep their low byte, as the reference's do.
            out += static_cast<char>(value & 0xFF);
            return;
        }
        fail(std::string("unknown escape \\") + c);
    }
}

// Exactly that many hex digits, naming a character: a surrogate half or a
// code past U+10FFFF has no UTF-8 form and is refused.
void ScriptLexer::unicodeEscape(std::string& out, char kind, int digits)
{
    std::uint32_t code = 0;
    for (int i = 0; i < digits; ++i) {
        if (pos_ >= text_.size() || hexValue(text_[pos_]) < 0)
            fail(std::string("\\") + kind + " needs " + std::to_string(digits) + " hex digits");
        code = code * 16 + static_cast<std::uint32_t>(hexValue(text_[pos_++]));
    }
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        fail(std::string("\\") + kind + std::string(text_.substr(pos_ - static_cast<std::size_t>(digits), digits))
            + " names no character");
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void ScriptLexer::lexString(ScriptToken& token, char quote)
{
    token.kind = ScriptTokenKind::String;
    ScriptStringPart text;
    const int startLine = line_;
    for (;;) {
        if (pos_ >= text_.size()) {
            line_ = startLine;
            fail("unterminated string");
        }
        const char c = text_[pos_++];
        if (c == quote)
            break;
        if (c == '\n')
            ++line_;
        if (c == '\\') {
            escape(text.text);
        } else if (c == '$' && quote == '"' && pos_ < text_.size() && text_[pos_] == '{') {
            // The expression runs to the brace that closes this one; braces
            // inside its own string literals do not count.
            ++pos_;
            ScriptStringPart expression { true, {}, line_ };
            int depth = 1;
            char inString = 0;
            for (;;) {
                if (pos_ >= text_.size()) {
                    line_ = startLine;
                    fail("unterminated ${ in string");
                }
                const char e = text_[pos_++];
                if (e == '\n')
                    ++line_;
                if (inString != 0) {
                    if (e == '\\' && pos_ < text_.size()) {
                        expression.text += e;
                        expression.text += text_[pos_++];
                        continue;
                    }
                    if (e == inString)
                        inString = 0;
                } else if (e == '"' || e == '\'') {
                    inString = e;
                } else if (e == '{') {
                    ++depth;
                } else if (e == '}' && --depth == 0) {
                    break;
                }
                expression.text += e;
            }
            if (!text.text.empty())
                token.parts.push_back(std::move(text));
            text = {};
            token.parts.push_back(std::move(expression));
        } else {
            text.text += c;
        }
    }
    if (!text.text.empty() || token.parts.empty())
        token.parts.push_back(std::move(text));
}

void ScriptLexer::lexOperator(ScriptToken& token)
{
    const std::string_view rest = text_.substr(pos_);
    for (const OperatorSpelling& op : kOperators) {
        if (rest.starts_with(op.text)) {
            token.kind = op.kind;
            token.text = op.text;
            pos_ += op.text.size();
            return;
        }
    }
    const auto byte = static_cast<unsigned char>(text_[pos_]);
    if (byte >= 0x20 && byte < 0x7F)
        fail(std::string("unexpected character '") + text_[pos_] + "'");
    fail("unexpected byte " + std::to_string(byte));
}

void ScriptLexer::fail(const std::string& description) const
{
    throw ScriptError(file_, line_, description);
}
