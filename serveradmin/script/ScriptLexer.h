#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ScriptToken.h"

class ScriptBuildMeter;

// Splits a script's text into tokens. Numbers get their C++ type here
// (suffix and size), string literals their escapes and ${} parts. A
// malformed token is a ScriptError naming its line. The meter, when
// given, counts every token's memory as it is made.
class ScriptLexer {
public:
    ScriptLexer(std::string_view text, const std::string& file, int firstLine = 1,
        ScriptBuildMeter* meter = nullptr);

    std::vector<ScriptToken> tokenize();

private:
    void skipSpaceAndComments();
    void lexNumber(ScriptToken& token);
    void lexString(ScriptToken& token, char quote);
    void lexOperator(ScriptToken& token);
    void makeRoom(std::vector<ScriptToken>& tokens);
    void count(const ScriptToken& token);
    void escape(std::string& out);
    void unicodeEscape(std::string& out, char kind, int digits);
    [[noreturn]] void fail(const std::string& description) const;

    std::string_view text_;
    const std::string& file_;
    std::size_t pos_ = 0;
    int line_;
    bool newline_ = false;
    ScriptBuildMeter* meter_;
};
