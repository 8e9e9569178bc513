#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ScriptNode.h"
#include "ScriptToken.h"

class ScriptBuildMeter;
class ScriptSymbols;

// Builds the tree of a script from its tokens. A statement ends at ";"
// or where its line ends with the statement complete. Recursion and the
// depth of the tree are bounded by the nesting limit, so neither this
// parser nor the evaluator that walks the tree can run out of stack. The
// meter, when given, counts every node's memory as it is made, and each
// function's tree is marked with what it holds.
class ScriptParser {
public:
    ScriptParser(std::vector<ScriptToken> tokens, ScriptSymbols& symbols,
        std::shared_ptr<const std::string> file, int maxNesting, ScriptBuildMeter* meter = nullptr,
        int nesting = 0);

    // The whole text as a Block whose top-level declarations are global.
    std::unique_ptr<ScriptNode> parseProgram();
    // The whole text as one expression (a ${} in a string).
    std::unique_ptr<ScriptNode> parseSoleExpression();

private:
    class NestingGuard;

    std::unique_ptr<ScriptNode> parseStatement(bool topLevel);
    std::unique_ptr<ScriptNode> parseBlock();
    std::unique_ptr<ScriptNode> parseBody();
    std::unique_ptr<ScriptNode> parseLoopBody();
    std::unique_ptr<ScriptNode> parseVarDecl(bool global);
    std::unique_ptr<ScriptNode> parseDef(const std::string& inClass = {});
    std::unique_ptr<ScriptNode> parseClass();
    std::unique_ptr<ScriptNode> parseAttr(const std::string& inClass);
    std::unique_ptr<ScriptNode> parseSwitch();
    std::unique_ptr<ScriptNode> parseCatch();
    std::unique_ptr<ScriptNode> parseIf();
    std::unique_ptr<ScriptNode> parseWhile();
    std::unique_ptr<ScriptNode> parseFor();
    std::unique_ptr<ScriptNode> parseTry();
    std::shared_ptr<ScriptFunctionDef> parseFunctionRest(
        std::string name, int line, const std::string& className = {}, bool guarded = false);
    void endStatement();

    std::unique_ptr<ScriptNode> parseExpression();
    std::unique_ptr<ScriptNode> parseAssignment();
    std::unique_ptr<ScriptNode> parseConditional();
    std::unique_ptr<ScriptNode> parseBinary(int minPrecedence);
    std::unique_ptr<ScriptNode> parseUnary();
    std::unique_ptr<ScriptNode> parsePostfix(std::unique_ptr<ScriptNode> node);
    std::unique_ptr<ScriptNode> parsePrimary();
    std::unique_ptr<ScriptNode> parseString(const ScriptToken& token);
    std::unique_ptr<ScriptNode> parseContainerLiteral(int line);
    void parseArguments(ScriptNode& call);

    std::unique_ptr<ScriptNode> make(ScriptNodeKind kind, int line);
    std::unique_ptr<ScriptNode> finish(std::unique_ptr<ScriptNode> node);
    const ScriptToken& peek(std::size_t ahead = 0) const;
    const ScriptToken& next();
    bool accept(ScriptTokenKind kind);
    bool acceptWord(const char* word);
    bool isWord(const char* word, std::size_t ahead = 0) const;
    void expect(ScriptTokenKind kind, const char* what);
    std::string expectIdentifier(const char* what);
    [[noreturn]] void fail(const std::string& description, int line) const;
    [[noreturn]] void failAt(const ScriptToken& token, const std::string& expected) const;

    std::vector<ScriptToken> tokens_;
    std::size_t pos_ = 0;
    ScriptSymbols& symbols_;
    std::shared_ptr<const std::string> file_;
    int maxNesting_;
    ScriptBuildMeter* meter_;
    int nesting_;
};
