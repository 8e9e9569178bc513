#include "ScriptError.h"

ScriptError::ScriptError(std::string file, int line, std::string description, bool fatal)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + description)
    , file_(std::move(file))
    , line_(line)
    , description_(std::move(description))
    , fatal_(fatal)
{
}
