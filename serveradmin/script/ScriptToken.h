#pragma once

#include <string>
#include <vector>

#include "ScriptValue.h"

enum class ScriptTokenKind {
    End,
    Identifier,
    Number, // literal holds the value with its C++ type
    String, // parts hold the text and the ${} expressions
    LParen,
    RParen,
    LBracket,
    RBracket,
    LBrace,
    RBrace,
    Comma,
    Semicolon,
    Dot,
    Question,
    Colon,
    Plus,
    Minus,
    Star,
    Slash,
    Percent,
    Amp,
    Pipe,
    Caret,
    Tilde,
    Bang,
    Shl,
    Shr,
    Less,
    Greater,
    LessEq,
    GreaterEq,
    EqEq,
    NotEq,
    AndAnd,
    OrOr,
    PlusPlus,
    MinusMinus,
    Assign,
    PlusAssign,
    MinusAssign,
    StarAssign,
    SlashAssign,
    PercentAssign,
    AmpAssign,
    PipeAssign,
    CaretAssign,
    ShlAssign,
    ShrAssign,
    ColonColon, // Class::method
    ColonAssign, // :=, an assignment that shares a container
    DotDot, // [a..b]
};

// A piece of a string literal: plain text, or the source of a ${}
// expression with the line it starts on.
struct ScriptStringPart {
    bool expression = false;
    std::string text;
    int line = 0;
};

struct ScriptToken {
    ScriptTokenKind kind = ScriptTokenKind::End;
    int line = 0;
    // A line ended before this token: a statement may end there.
    bool newlineBefore = false;
    std::string text; // an identifier's name
    ScriptValue literal;
    std::vector<ScriptStringPart> parts;
};
