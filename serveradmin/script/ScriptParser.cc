#include "ScriptParser.h"

#include <algorithm> // for std::find, std::max

#include "ScriptBuildMeter.h"
#include "ScriptError.h"
#include "ScriptFunctionDef.h"
#include "ScriptLexer.h"
#include "ScriptSymbols.h"

namespace {

// What std::make_shared puts beside the object: the counts and the
// control block's own pointer.
constexpr std::size_t kSharedControlBytes = 16;

// Binary operators by C++ precedence, loosest first; all associate left.
int binaryPrecedence(ScriptTokenKind kind)
{
    switch (kind) {
    case ScriptTokenKind::OrOr:
        return 1;
    case ScriptTokenKind::AndAnd:
        return 2;
    case ScriptTokenKind::Pipe:
        return 3;
    case ScriptTokenKind::Caret:
        return 4;
    case ScriptTokenKind::Amp:
        return 5;
    case ScriptTokenKind::EqEq:
    case ScriptTokenKind::NotEq:
        return 6;
    case ScriptTokenKind::Less:
    case ScriptTokenKind::Greater:
    case ScriptTokenKind::LessEq:
    case ScriptTokenKind::GreaterEq:
        return 7;
    case ScriptTokenKind::Shl:
    case ScriptTokenKind::Shr:
        return 8;
    case ScriptTokenKind::Plus:
    case ScriptTokenKind::Minus:
        return 9;
    case ScriptTokenKind::Star:
    case ScriptTokenKind::Slash:
    case ScriptTokenKind::Percent:
        return 10;
    default:
        return 0;
    }
}

// A variable, an element or an object's attribute (obj.name).
bool isAssignable(const ScriptNode& node)
{
    return node.kind == ScriptNodeKind::Identifier || node.kind == ScriptNodeKind::Index
        || (node.kind == ScriptNodeKind::CallName && node.flag);
}

bool isAssignment(ScriptTokenKind kind)
{
    return kind >= ScriptTokenKind::Assign && kind <= ScriptTokenKind::ShrAssign;
}

// The binary operator of a compound assignment, found once here rather
// than at every evaluation.
ScriptTokenKind compoundOperator(ScriptTokenKind kind)
{
    struct Compound {
        ScriptTokenKind assignment;
        ScriptTokenKind binary;
    };
    static constexpr Compound kCompounds[] = {
        { ScriptTokenKind::PlusAssign, ScriptTokenKind::Plus },
        { ScriptTokenKind::MinusAssign, ScriptTokenKind::Minus },
        { ScriptTokenKind::StarAssign, ScriptTokenKind::Star },
        { ScriptTokenKind::SlashAssign, ScriptTokenKind::Slash },
        { ScriptTokenKind::PercentAssign, ScriptTokenKind::Percent },
        { ScriptTokenKind::AmpAssign, ScriptTokenKind::Amp },
        { ScriptTokenKind::PipeAssign, ScriptTokenKind::Pipe },
        { ScriptTokenKind::CaretAssign, ScriptTokenKind::Caret },
        { ScriptTokenKind::ShlAssign, ScriptTokenKind::Shl },
        { ScriptTokenKind::ShrAssign, ScriptTokenKind::Shr },
    };
    for (const Compound& compound : kCompounds) {
        if (compound.assignment == kind)
            return compound.binary;
    }
    return ScriptTokenKind::End;
}

const char* tokenSpelling(const ScriptToken& token)
{
    switch (token.kind) {
    case ScriptTokenKind::End:
        return "end of text";
    case ScriptTokenKind::Identifier:
        return nullptr;
    case ScriptTokenKind::Number:
        return "number";
    case ScriptTokenKind::String:
        return "string";
    default:
        return nullptr;
    }
}

} // namespace

// Counts one level of recursion for as long as it lives.
class ScriptParser::NestingGuard {
public:
    NestingGuard(ScriptParser& parser, int line)
        : parser_(parser)
    {
        if (++parser_.nesting_ > parser_.maxNesting_) {
            throw ScriptError(*parser_.file_, line,
                "nesting deeper than the limit of " + std::to_string(parser_.maxNesting_), true);
        }
    }
    ~NestingGuard() { --parser_.nesting_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    ScriptParser& parser_;
};

ScriptParser::ScriptParser(std::vector<ScriptToken> tokens, ScriptSymbols& symbols,
    std::shared_ptr<const std::string> file, int maxNesting, ScriptBuildMeter* meter, int nesting)
    : tokens_(std::move(tokens))
    , symbols_(symbols)
    , file_(std::move(file))
    , maxNesting_(maxNesting)
    , meter_(meter)
    , nesting_(nesting)
{
}

std::unique_ptr<ScriptNode> ScriptParser::parseProgram()
{
    auto block = make(ScriptNodeKind::Block, peek().line);
    while (peek().kind != ScriptTokenKind::End)
        block->children.push_back(parseStatement(true));
    if (!block->children.empty() && block->children.back()->kind == ScriptNodeKind::ExprStatement)
        block->children.back()->flag = true;
    if (meter_)
        meter_->flush();
    return finish(std::move(block));
}

std::unique_ptr<ScriptNode> ScriptParser::parseSoleExpression()
{
    auto expression = parseExpression();
    if (peek().kind != ScriptTokenKind::End)
        failAt(peek(), "the end of the ${} expression");
    return expression;
}

std::unique_ptr<ScriptNode> ScriptParser::parseStatement(bool topLevel)
{
    const ScriptToken& token = peek();
    NestingGuard guard(*this, token.line);
    if (token.kind == ScriptTokenKind::LBrace)
        return parseBlock();
    if (token.kind == ScriptTokenKind::Semicolon) {
        next();
        return finish(make(ScriptNodeKind::Block, token.line));
    }
    if (token.kind == ScriptTokenKind::Identifier) {
        const std::string& word = token.text;
        if (word == "var" || word == "auto") {
            next();
            return parseVarDecl(topLevel);
        }
        if (word == "global") {
            next();
            return parseVarDecl(true);
        }
        if (word == "def")
            return parseDef();
        if (word == "class")
            return parseClass();
        if (word == "attr")
            return parseAttr({});
        if (word == "switch")
            return parseSwitch();
        if (word == "if")
            return parseIf();
        if (word == "while")
            return parseWhile();
        if (word == "for")
            return parseFor();
        if (word == "try")
            return parseTry();
        if (word == "break" || word == "continue") {
            auto node = make(word == "break" ? ScriptNodeKind::Break : ScriptNodeKind::Continue, token.line);
            next();
            endStatement();
            return finish(std::move(node));
        }
        if (word == "return") {
            auto node = make(ScriptNodeKind::Return, token.line);
            next();
            const ScriptToken& after = peek();
            if (after.kind == ScriptTokenKind::Semicolon || after.kind == ScriptTokenKind::RBrace
                || after.kind == ScriptTokenKind::End || after.newlineBefore)
                node->children.push_back(nullptr);
            else
                node->children.push_back(parseExpression());
            endStatement();
            return finish(std::move(node));
        }
        if (word == "throw") {
            auto node = make(ScriptNodeKind::Throw, token.line);
            next();
            node->children.push_back(parseExpression());
            endStatement();
            return finish(std::move(node));
        }
    }
    auto node = make(ScriptNodeKind::ExprStatement, token.line);
    node->children.push_back(parseExpression());
    endStatement();
    return finish(std::move(node));
}

void ScriptParser::endStatement()
{
    if (accept(ScriptTokenKind::Semicolon))
        return;
    const ScriptToken& token = peek();
    if (token.newlineBefore || token.kind == ScriptTokenKind::RBrace || token.kind == ScriptTokenKind::End)
        return;
    failAt(token, "';' or the end of the line");
}

std::unique_ptr<ScriptNode> ScriptParser::parseBlock()
{
    auto block = make(ScriptNodeKind::Block, peek().line);
    expect(ScriptTokenKind::LBrace, "'{'");
    while (!accept(ScriptTokenKind::RBrace)) {
        if (peek().kind == ScriptTokenKind::End)
            fail("missing '}' of the block opened here", block->line);
        block->children.push_back(parseStatement(false));
    }
    if (!block->children.empty() && block->children.back()->kind == ScriptNodeKind::ExprStatement)
        block->children.back()->flag = true;
    return finish(std::move(block));
}

// The body of if, else, while and for: a single statement gets a scope of
// its own all the same.
std::unique_ptr<ScriptNode> ScriptParser::parseBody()
{
    if (peek().kind == ScriptTokenKind::LBrace)
        return parseBlock();
    auto block = make(ScriptNodeKind::Block, peek().line);
    block->children.push_back(parseStatement(false));
    if (block->children.back()->kind == ScriptNodeKind::ExprStatement)
        block->children.back()->flag = true;
    return finish(std::move(block));
}

// A loop's body gives no value: its last expression is not kept as a
// result, which would copy it every round.
std::unique_ptr<ScriptNode> ScriptParser::parseLoopBody()
{
    auto body = parseBody();
    if (!body->children.empty() && body->children.back()->kind == ScriptNodeKind::ExprStatement)
        body->children.back()->flag = false;
    return body;
}

std::unique_ptr<ScriptNode> ScriptParser::parseVarDecl(bool global)
{
    auto node = make(ScriptNodeKind::VarDecl, peek().line);
    node->flag = global;
    node->symbol = symbols_.intern(expectIdentifier("a variable name"));
    if (accept(ScriptTokenKind::Assign))
        node->children.push_back(parseExpression());
    else
        node->children.push_back(nullptr);
    endStatement();
    return finish(std::move(node));
}

std::unique_ptr<ScriptNode> ScriptParser::parseDef(const std::string& inClass)
{
    auto node = make(ScriptNodeKind::Def, next().line);
    std::string name = expectIdentifier("a function name");
    std::string className = inClass;
    if (className.empty() && accept(ScriptTokenKind::ColonColon)) {
        className = std::move(name);
        name = expectIdentifier("a method name after '::'");
    }
    node->symbol = symbols_.intern(name);
    node->function = parseFunctionRest(std::move(name), node->line, className, true);
    return finish(std::move(node));
}

// class Name { attr a; def Name(x) { this.a = x } def m() { this.a } }
std::unique_ptr<ScriptNode> ScriptParser::parseClass()
{
    auto node = make(ScriptNodeKind::Class, next().line);
    const std::string name = expectIdentifier("a class name");
    node->symbol = symbols_.intern(name);
    expect(ScriptTokenKind::LBrace, "'{' after the class name");
    while (!accept(ScriptTokenKind::RBrace)) {
        NestingGuard guard(*this, peek().line);
        if (isWord("attr") || isWord("var"))
            node->children.push_back(parseAttr(name));
        else if (isWord("def"))
            node->children.push_back(parseDef(name));
        else if (!accept(ScriptTokenKind::Semicolon))
            failAt(peek(), "attr, def or '}' in the class");
    }
    return finish(std::move(node));
}

// attr name inside a class, attr Class::name outside one.
std::unique_ptr<ScriptNode> ScriptParser::parseAttr(const std::string& inClass)
{
    auto node = make(ScriptNodeKind::Attr, next().line);
    std::string name = expectIdentifier("an attribute name");
    std::string className = inClass;
    if (className.empty()) {
        expect(ScriptTokenKind::ColonColon, "'::' after the class name of attr");
        className = std::move(name);
        name = expectIdentifier("an attribute name after '::'");
    }
    node->symbol = symbols_.intern(name);
    node->value = ScriptValue(std::move(className));
    if (meter_)
        meter_->add(ScriptBuildMeter::heapBytes(node->value.string()));
    endStatement();
    return finish(std::move(node));
}

// switch (x) { case (1) { ... break } case (2) { ... } default { ... } }
std::unique_ptr<ScriptNode> ScriptParser::parseSwitch()
{
    auto node = make(ScriptNodeKind::Switch, next().line);
    expect(ScriptTokenKind::LParen, "'(' after switch");
    node->children.push_back(parseExpression());
    expect(ScriptTokenKind::RParen, "')' after the switch's value");
    expect(ScriptTokenKind::LBrace, "'{' of the switch");
    bool seenDefault = false;
    while (!accept(ScriptTokenKind::RBrace)) {
        NestingGuard guard(*this, peek().line);
        auto label = make(ScriptNodeKind::Case, peek().line);
        if (acceptWord("case")) {
            expect(ScriptTokenKind::LParen, "'(' after case");
            label->children.push_back(parseExpression());
            expect(ScriptTokenKind::RParen, "')' after the case's value");
        } else if (acceptWord("default")) {
            if (seenDefault)
                fail("a second default in the switch", label->line);
            seenDefault = true;
            label->children.push_back(nullptr);
        } else {
            failAt(peek(), "case, default or '}' in the switch");
        }
        label->children.push_back(parseLoopBody());
        node->children.push_back(finish(std::move(label)));
    }
    return finish(std::move(node));
}

// Parameters and body of a def or lambda. A parameter is its name, after
// an optional type of one or more words ("unsigned long long n").
std::shared_ptr<ScriptFunctionDef> ScriptParser::parseFunctionRest(
    std::string name, int line, const std::string& className, bool guarded)
{
    auto def = std::make_shared<ScriptFunctionDef>();
    def->name = std::move(name);
    def->file = file_;
    def->line = line;
    def->className = className;
    def->constructor = !className.empty() && def->name == className;
    // A method takes its object first, as this.
    if (!className.empty() && !def->constructor) {
        def->params.push_back(symbols_.intern("this"));
        def->typeNames.push_back(className);
    }
    expect(ScriptTokenKind::LParen, "'(' before the parameters");
    if (!accept(ScriptTokenKind::RParen)) {
        do {
            std::vector<std::string> words;
            for (;;) {
                if (acceptWord("const"))
                    continue;
                if (accept(ScriptTokenKind::Amp) || accept(ScriptTokenKind::Star))
                    continue;
                if (peek().kind != ScriptTokenKind::Identifier)
                    break;
                words.push_back(next().text);
            }
            if (words.empty())
                failAt(peek(), "a parameter name");
            std::string typeName;
            for (std::size_t i = 0; i + 1 < words.size(); ++i)
                typeName += (i == 0 ? "" : " ") + words[i];
            def->params.push_back(symbols_.intern(words.back()));
            def->typeNames.push_back(std::move(typeName));
        } while (accept(ScriptTokenKind::Comma));
        expect(ScriptTokenKind::RParen, "')' after the parameters");
    }
    if (guarded && accept(ScriptTokenKind::Colon))
        def->guard = parseExpression();
    def->body = parseBlock();
    if (meter_) {
        // The definition's own parts; its captures are added by the
        // lambda that has them.
        std::size_t bytes = sizeof(ScriptFunctionDef) + kSharedControlBytes + ScriptBuildMeter::heapBytes(def->name)
            + ScriptBuildMeter::heapBytes(def->className) + def->params.capacity() * sizeof(int)
            + def->typeNames.capacity() * sizeof(std::string);
        for (const std::string& typeName : def->typeNames)
            bytes += ScriptBuildMeter::heapBytes(typeName);
        meter_->add(bytes);
    }
    return def;
}

std::unique_ptr<ScriptNode> ScriptParser::parseIf()
{
    auto node = make(ScriptNodeKind::If, next().line);
    expect(ScriptTokenKind::LParen, "'(' after if");
    node->children.push_back(parseExpression());
    expect(ScriptTokenKind::RParen, "')' after the condition");
    node->children.push_back(parseBody());
    if (acceptWord("else")) {
        if (isWord("if")) {
            NestingGuard guard(*this, peek().line);
            node->children.push_back(parseIf());
        } else {
            node->children.push_back(parseBody());
        }
    } else {
        node->children.push_back(nullptr);
    }
    return finish(std::move(node));
}

std::unique_ptr<ScriptNode> ScriptParser::parseWhile()
{
    auto node = make(ScriptNodeKind::While, next().line);
    expect(ScriptTokenKind::LParen, "'(' after while");
    node->children.push_back(parseExpression());
    expect(ScriptTokenKind::RParen, "')' after the condition");
    node->children.push_back(parseLoopBody());
    return finish(std::move(node));
}

std::unique_ptr<ScriptNode> ScriptParser::parseFor()
{
    const int line = next().line;
    expect(ScriptTokenKind::LParen, "'(' after for");
    // for (x : range), for (var x : range), for (auto x : range)
    std::size_t nameAt = 0;
    if (isWord("var") || isWord("auto"))
        nameAt = 1;
    if (peek(nameAt).kind == ScriptTokenKind::Identifier && peek(nameAt + 1).kind == ScriptTokenKind::Colon) {
        auto node = make(ScriptNodeKind::RangeFor, line);
        pos_ += nameAt;
        node->symbol = symbols_.intern(next().text);
        next();
        node->children.push_back(parseExpression());
        expect(ScriptTokenKind::RParen, "')' after the range");
        node->children.push_back(parseLoopBody());
        return finish(std::move(node));
    }
    auto node = make(ScriptNodeKind::For, line);
    if (accept(ScriptTokenKind::Semicolon)) {
        node->children.push_back(nullptr);
    } else if (isWord("var") || isWord("auto")) {
        next();
        auto decl = make(ScriptNodeKind::VarDecl, peek().line);
        decl->symbol = symbols_.intern(expectIdentifier("a variable name"));
        if (accept(ScriptTokenKind::Assign))
            decl->children.push_back(parseExpression());
        else
            decl->children.push_back(nullptr);
        expect(ScriptTokenKind::Semicolon, "';' after the loop's start");
        node->children.push_back(finish(std::move(decl)));
    } else {
        auto statement = make(ScriptNodeKind::ExprStatement, peek().line);
        statement->children.push_back(parseExpression());
        expect(ScriptTokenKind::Semicolon, "';' after the loop's start");
        node->children.push_back(finish(std::move(statement)));
    }
    if (accept(ScriptTokenKind::Semicolon)) {
        node->children.push_back(nullptr);
    } else {
        node->children.push_back(parseExpression());
        expect(ScriptTokenKind::Semicolon, "';' after the loop's condition");
    }
    if (accept(ScriptTokenKind::RParen)) {
        node->children.push_back(nullptr);
    } else {
        auto step = make(ScriptNodeKind::ExprStatement, peek().line);
        step->children.push_back(parseExpression());
        node->children.push_back(finish(std::move(step)));
        expect(ScriptTokenKind::RParen, "')' after the loop's step");
    }
    node->children.push_back(parseLoopBody());
    return finish(std::move(node));
}

// try { } catch (e) : guard { } catch (Type e) { } catch { } finally { }
std::unique_ptr<ScriptNode> ScriptParser::parseTry()
{
    auto node = make(ScriptNodeKind::Try, next().line);
    node->children.push_back(parseBlock());
    while (isWord("catch"))
        node->children.push_back(parseCatch());
    if (acceptWord("finally"))
        node->children.push_back(parseBlock());
    else if (node->children.size() == 1)
        failAt(peek(), "catch or finally after the try block");
    else
        node->children.push_back(nullptr);
    return finish(std::move(node));
}

std::unique_ptr<ScriptNode> ScriptParser::parseCatch()
{
    auto node = make(ScriptNodeKind::Catch, next().line);
    NestingGuard guard(*this, node->line);
    if (accept(ScriptTokenKind::LParen)) {
        std::string first = expectIdentifier("the caught value's name");
        if (peek().kind == ScriptTokenKind::Identifier) {
            node->value = ScriptValue(std::move(first));
            if (meter_)
                meter_->add(ScriptBuildMeter::heapBytes(node->value.string()));
            first = next().text;
        }
        node->symbol = symbols_.intern(first);
        expect(ScriptTokenKind::RParen, "')' after the caught value's name");
    }
    if (accept(ScriptTokenKind::Colon))
        node->children.push_back(parseExpression());
    else
        node->children.push_back(nullptr);
    node->children.push_back(parseBlock());
    return finish(std::move(node));
}

std::unique_ptr<ScriptNode> ScriptParser::parseExpression()
{
    return parseAssignment();
}

std::unique_ptr<ScriptNode> ScriptParser::parseAssignment()
{
    auto target = parseConditional();
    const ScriptToken& token = peek();
    if (token.kind == ScriptTokenKind::ColonAssign) {
        // Only a variable may share: a container never comes to hold itself.
        if (target->kind != ScriptNodeKind::Identifier)
            fail("the left side of := is not a variable", token.line);
        auto node = make(ScriptNodeKind::ShareAssign, next().line);
        NestingGuard guard(*this, token.line);
        node->children.push_back(std::move(target));
        node->children.push_back(parseAssignment());
        return finish(std::move(node));
    }
    if (!isAssignment(token.kind))
        return target;
    if (!isAssignable(*target))
        fail("the left side of an assignment is not a variable or element", token.line);
    auto node = make(ScriptNodeKind::Assign, token.line);
    node->flag = token.kind != ScriptTokenKind::Assign;
    node->op = compoundOperator(token.kind);
    next();
    NestingGuard guard(*this, token.line);
    node->children.push_back(std::move(target));
    node->children.push_back(parseAssignment());
    return finish(std::move(node));
}

std::unique_ptr<ScriptNode> ScriptParser::parseConditional()
{
    auto condition = parseBinary(1);
    if (peek().kind != ScriptTokenKind::Question)
        return condition;
    auto node = make(ScriptNodeKind::Conditional, next().line);
    NestingGuard guard(*this, node->line);
    node->children.push_back(std::move(condition));
    node->children.push_back(parseAssignment());
    expect(ScriptTokenKind::Colon, "':' of the conditional");
    node->children.push_back(parseAssignment());
    return finish(std::move(node));
}

std::unique_ptr<ScriptNode> ScriptParser::parseBinary(int minPrecedence)
{
    auto left = parseUnary();
    for (;;) {
        const ScriptToken& token = peek();
        const int precedence = binaryPrecedence(token.kind);
        if (precedence == 0 || precedence < minPrecedence)
            return left;
        next();
        NestingGuard guard(*this, token.line);
        ScriptNodeKind kind = ScriptNodeKind::Binary;
        if (token.kind == ScriptTokenKind::AndAnd)
            kind = ScriptNodeKind::And;
        else if (token.kind == ScriptTokenKind::OrOr)
            kind = ScriptNodeKind::Or;
        auto node = make(kind, token.line);
        node->op = token.kind;
        node->children.push_back(std::move(left));
        node->children.push_back(parseBinary(precedence + 1));
        left = finish(std::move(node));
    }
}

std::unique_ptr<ScriptNode> ScriptParser::parseUnary()
{
    const ScriptToken& token = peek();
    NestingGuard guard(*this, token.line);
    switch (token.kind) {
    case ScriptTokenKind::Minus:
    case ScriptTokenKind::Plus:
    case ScriptTokenKind::Bang:
    case ScriptTokenKind::Tilde: {
        auto node = make(ScriptNodeKind::Unary, token.line);
        node->op = token.kind;
        next();
        node->children.push_back(parseUnary());
        return finish(std::move(node));
    }
    case ScriptTokenKind::PlusPlus:
    case ScriptTokenKind::MinusMinus: {
        auto node = make(ScriptNodeKind::PreIncrement, token.line);
        node->op = token.kind;
        next();
        auto target = parseUnary();
        if (!isAssignable(*target))
            fail("++ and -- need a variable or element", node->line);
        node->children.push_back(std::move(target));
        return finish(std::move(node));
    }
    default:
        return parsePostfix(parsePrimary());
    }
}

std::unique_ptr<ScriptNode> ScriptParser::parsePostfix(std::unique_ptr<ScriptNode> node)
{
    for (;;) {
        const ScriptToken& token = peek();
        // A call or index on the next line is a new statement.
        if (token.kind == ScriptTokenKind::LParen && !token.newlineBefore) {
            std::unique_ptr<ScriptNode> call;
            if (node->kind == ScriptNodeKind::Identifier) {
                call = make(ScriptNodeKind::CallName, token.line);
                call->symbol = node->symbol;
            } else {
                call = make(ScriptNodeKind::CallValue, token.line);
                call->children.push_back(std::move(node));
            }
            next();
            parseArguments(*call);
            node = finish(std::move(call));
        } else if (token.kind == ScriptTokenKind::LBracket && !token.newlineBefore) {
            auto index = make(ScriptNodeKind::Index, token.line);
            next();
            index->children.push_back(std::move(node));
            index->children.push_back(parseExpression());
            expect(ScriptTokenKind::RBracket, "']' after the index");
            node = finish(std::move(index));
        } else if (token.kind == ScriptTokenKind::Dot) {
            // x.f(y) is f(x, y); x.f alone is f(x).
            next();
            auto call = make(ScriptNodeKind::CallName, peek().line);
            call->symbol = symbols_.intern(expectIdentifier("a function name after '.'"));
            call->children.push_back(std::move(node));
            if (peek().kind == ScriptTokenKind::LParen && !peek().newlineBefore) {
                next();
                parseArguments(*call);
            } else {
                call->flag = true; // an attribute, or a method without arguments
            }
            node = finish(std::move(call));
        } else if ((token.kind == ScriptTokenKind::PlusPlus || token.kind == ScriptTokenKind::MinusMinus)
            && !token.newlineBefore) {
            if (!isAssignable(*node))
                fail("++ and -- need a variable or element", token.line);
            auto increment = make(ScriptNodeKind::PostIncrement, token.line);
            increment->op = token.kind;
            next();
            increment->children.push_back(std::move(node));
            node = finish(std::move(increment));
        } else {
            return node;
        }
    }
}

void ScriptParser::parseArguments(ScriptNode& call)
{
    if (accept(ScriptTokenKind::RParen))
        return;
    do
        call.children.push_back(parseExpression());
    while (accept(ScriptTokenKind::Comma));
    expect(ScriptTokenKind::RParen, "')' after the arguments");
}

std::unique_ptr<ScriptNode> ScriptParser::parsePrimary()
{
    const ScriptToken& token = peek();
    switch (token.kind) {
    case ScriptTokenKind::Number: {
        auto node = make(ScriptNodeKind::Literal, token.line);
        node->value = next().literal;
        return finish(std::move(node));
    }
    case ScriptTokenKind::String:
        return parseString(next());
    case ScriptTokenKind::LParen: {
        next();
        auto inner = parseExpression();
        expect(ScriptTokenKind::RParen, "')'");
        return inner;
    }
    case ScriptTokenKind::LBracket:
        return parseContainerLiteral(next().line);
    case ScriptTokenKind::Identifier: {
        if (token.text == "true" || token.text == "false") {
            auto node = make(ScriptNodeKind::Literal, token.line);
            node->value = ScriptValue(next().text == "true");
            return finish(std::move(node));
        }
        if (token.text == "null") {
            next();
            return finish(make(ScriptNodeKind::Literal, token.line));
        }
        if (token.text == "fun") {
            auto node = make(ScriptNodeKind::Lambda, next().line);
            std::vector<int> captures;
            if (accept(ScriptTokenKind::LBracket) && !accept(ScriptTokenKind::RBracket)) {
                // A name captured twice is one variable: one cell.
                do {
                    const int symbol = symbols_.intern(expectIdentifier("a captured name"));
                    if (std::find(captures.begin(), captures.end(), symbol) == captures.end())
                        captures.push_back(symbol);
                } while (accept(ScriptTokenKind::Comma));
                expect(ScriptTokenKind::RBracket, "']' after the captures");
            }
            auto def = parseFunctionRest("lambda", node->line);
            def->captures = std::move(captures);
            if (meter_)
                meter_->add(def->captures.capacity() * sizeof(int));
            node->function = std::move(def);
            return finish(std::move(node));
        }
        auto node = make(ScriptNodeKind::Identifier, token.line);
        node->symbol = symbols_.intern(next().text);
        return finish(std::move(node));
    }
    default:
        failAt(token, "an expression");
    }
}

std::unique_ptr<ScriptNode> ScriptParser::parseString(const ScriptToken& token)
{
    if (token.parts.size() == 1 && !token.parts[0].expression) {
        auto node = make(ScriptNodeKind::Literal, token.line);
        node->value = ScriptValue(token.parts[0].text);
        if (meter_)
            meter_->add(ScriptBuildMeter::heapBytes(node->value.string()));
        return finish(std::move(node));
    }
    auto node = make(ScriptNodeKind::Interpolation, token.line);
    for (const ScriptStringPart& part : token.parts) {
        if (!part.expression) {
            auto text = make(ScriptNodeKind::Literal, token.line);
            text->value = ScriptValue(part.text);
            if (meter_)
                meter_->add(ScriptBuildMeter::heapBytes(text->value.string()));
            node->children.push_back(finish(std::move(text)));
            continue;
        }
        NestingGuard guard(*this, part.line);
        // Its tokens are gone once its tree is built; they are counted
        // with the tree all the same, as the reading held them.
        ScriptLexer lexer(part.text, *file_, part.line, meter_);
        ScriptParser inner(lexer.tokenize(), symbols_, file_, maxNesting_, meter_, nesting_);
        node->children.push_back(inner.parseSoleExpression());
    }
    return finish(std::move(node));
}

// [a, b] is a Vector, ["k": v] a Map, [] an empty Vector and [:] an
// empty Map.
std::unique_ptr<ScriptNode> ScriptParser::parseContainerLiteral(int line)
{
    if (accept(ScriptTokenKind::RBracket))
        return finish(make(ScriptNodeKind::VectorLiteral, line));
    if (peek().kind == ScriptTokenKind::Colon && peek(1).kind == ScriptTokenKind::RBracket) {
        pos_ += 2;
        return finish(make(ScriptNodeKind::MapLiteral, line));
    }
    auto first = parseExpression();
    if (accept(ScriptTokenKind::DotDot)) {
        // [a..b] is the Vector generate_range(a, b) gives.
        auto range = make(ScriptNodeKind::CallName, line);
        range->symbol = symbols_.intern("generate_range");
        range->children.push_back(std::move(first));
        range->children.push_back(parseExpression());
        expect(ScriptTokenKind::RBracket, "']' after the range");
        return finish(std::move(range));
    }
    const bool isMap = accept(ScriptTokenKind::Colon);
    auto node = make(isMap ? ScriptNodeKind::MapLiteral : ScriptNodeKind::VectorLiteral, line);
    node->children.push_back(std::move(first));
    if (isMap)
        node->children.push_back(parseExpression());
    while (accept(ScriptTokenKind::Comma)) {
        node->children.push_back(parseExpression());
        if (isMap) {
            expect(ScriptTokenKind::Colon, "':' between a key and its value");
            node->children.push_back(parseExpression());
        }
    }
    expect(ScriptTokenKind::RBracket, "']' after the elements");
    return finish(std::move(node));
}

std::unique_ptr<ScriptNode> ScriptParser::make(ScriptNodeKind kind, int line)
{
    // The node, and its place in its parent's list of children.
    if (meter_)
        meter_->add(sizeof(ScriptNode) + sizeof(std::unique_ptr<ScriptNode>));
    auto node = std::make_unique<ScriptNode>();
    node->kind = kind;
    node->line = line;
    return node;
}

// The evaluator recurses once per level of the tree, so a left-leaning
// chain like 1+1+...+1, which the parser builds in a loop, counts too.
std::unique_ptr<ScriptNode> ScriptParser::finish(std::unique_ptr<ScriptNode> node)
{
    int depth = 0;
    for (const auto& child : node->children) {
        if (child)
            depth = std::max(depth, child->depth);
    }
    node->depth = depth + 1;
    if (node->depth > 2 * maxNesting_) {
        throw ScriptError(*file_, node->line,
            "expression nested deeper than the limit of " + std::to_string(2 * maxNesting_), true);
    }
    return node;
}

const ScriptToken& ScriptParser::peek(std::size_t ahead) const
{
    const std::size_t at = pos_ + ahead;
    return at < tokens_.size() ? tokens_[at] : tokens_.back();
}

const ScriptToken& ScriptParser::next()
{
    const ScriptToken& token = peek();
    if (pos_ + 1 < tokens_.size())
        ++pos_;
    return token;
}

bool ScriptParser::accept(ScriptTokenKind kind)
{
    if (peek().kind != kind)
        return false;
    next();
    return true;
}

bool ScriptParser::acceptWord(const char* word)
{
    if (!isWord(word))
        return false;
    next();
    return true;
}

bool ScriptParser::isWord(const char* word, std::size_t ahead) const
{
    const ScriptToken& token = peek(ahead);
    return token.kind == ScriptTokenKind::Identifier && token.text == word;
}

void ScriptParser::expect(ScriptTokenKind kind, const char* what)
{
    if (!accept(kind))
        failAt(peek(), what);
}

std::string ScriptParser::expectIdentifier(const char* what)
{
    if (peek().kind != ScriptTokenKind::Identifier)
        failAt(peek(), what);
    return next().text;
}

void ScriptParser::fail(const std::string& description, int line) const
{
    throw ScriptError(*file_, line, description);
}

void ScriptParser::failAt(const ScriptToken& token, const std::string& expected) const
{
    const char* spelling = tokenSpelling(token);
    const std::string found = spelling ? spelling : "'" + token.text + "'";
    fail("expected " + expected + ", found " + found, token.line);
}
