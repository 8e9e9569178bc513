#pragma once

#include <optional>
#include <string>

// Sets or removes one environment variable for the life of a test and puts
// back what was there before, so a test that runs with others in one process
// leaves the environment as it found it.
class ScopedEnvironmentVariable {
public:
    // Sets the variable to value (the empty text included), or removes it when
    // there is no value.
    ScopedEnvironmentVariable(std::string name, std::optional<std::string> value);
    ~ScopedEnvironmentVariable();

    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    static void apply(const std::string& name, const std::optional<std::string>& value);

    std::string name_;
    std::optional<std::string> previous_;
};
