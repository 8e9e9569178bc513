#pragma once

#include <memory>
#include <vector>

#include "ScriptToken.h"
#include "ScriptValue.h"

struct ScriptFunctionDef;

enum class ScriptNodeKind {
    // Statements
    Block, // children: statements
    ExprStatement, // children[0]; flag: its value is the block's result
    VarDecl, // symbol; children[0] initial value or null; flag: global
    Def, // function
    If, // condition, then, else or null
    While, // condition, body
    For, // init, condition, step (each may be null), body
    RangeFor, // symbol; range, body
    Break,
    Continue,
    Return, // children[0] or null
    Try, // body, Catch nodes, finally block or null
    Catch, // symbol: the caught value's name or -1; value: its type name or null; guard or null, body
    Throw, // children[0]
    Switch, // value, then Case nodes
    Case, // value (null for default), body
    Class, // symbol: the class name; Attr and Def nodes
    Attr, // symbol: the attribute; value: the class name
    // Expressions
    Literal, // value
    Interpolation, // children: literals and expressions
    Identifier, // symbol
    VectorLiteral, // children: elements
    MapLiteral, // children: key, value, key, value...
    Lambda, // function
    Unary, // op; children[0]
    Binary, // op; children[0], children[1]
    And,
    Or,
    Conditional, // condition, then, else
    Assign, // target, value; flag: compound, with op its binary operator
    ShareAssign, // target variable, value: := shares a container instead of copying it
    PreIncrement, // op PlusPlus or MinusMinus; target
    PostIncrement,
    CallName, // symbol; children: arguments (a method call's object first); flag: obj.name, no parentheses
    CallValue, // children[0] the callee, then the arguments
    Index, // container, index
};

// One node of a parsed script. A single shape for every kind keeps the
// evaluator a switch over plain data.
struct ScriptNode {
    ScriptNodeKind kind = ScriptNodeKind::Block;
    ScriptTokenKind op = ScriptTokenKind::End;
    bool flag = false;
    int line = 0;
    int symbol = -1;
    int depth = 1; // of the tree below and including this node
    std::vector<std::unique_ptr<ScriptNode>> children;
    ScriptValue value;
    std::shared_ptr<const ScriptFunctionDef> function;
};
