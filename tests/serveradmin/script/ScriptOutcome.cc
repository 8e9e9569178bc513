/*
 * Reduces one script run to a single text comparison; a mismatch is a non-fatal gtest failure, so
 * a caller going through rows carries on with its next one.
 */
#include "ScriptOutcome.h"

#include <string>

#include <gtest/gtest.h>

#include "ScriptEngine.h"

void expectScriptOutcome(ScriptEngine& engine, const char* script, const char* result, const char* error)
{
    try {
        const ScriptValue value = engine.evaluate(script);
        const std::string described = std::string(scriptTypeName(value.type())) + " " + value.toString();
        if (result)
            EXPECT_EQ(described, result);
        else
            ADD_FAILURE() << "no error, the result was " << described;
    } catch (const ScriptError& caught) {
        // Null when the row expected a value: the error's text then goes into the failure.
        if (error)
            EXPECT_STREQ(caught.what(), error);
        else
            ADD_FAILURE() << "unexpected error: " << caught.what();
    }
}
