#pragma once

#include <memory_resource>
#include <string>
#include <string_view>

#include "WipingMemoryResource.h"

// A password's bytes (UTF-8) that leave nothing behind: every buffer that
// held them is overwritten with zero bytes before it is given up, the
// string's own inline buffer when the text is replaced and when the object
// ends, and heap blocks through the wiping resource. Not copyable: every
// copy would be one more to wipe.
class SecretText {
public:
    explicit SecretText(std::pmr::memory_resource* upstream = WipingMemoryResource::standard());
    explicit SecretText(std::string_view text, std::pmr::memory_resource* upstream = WipingMemoryResource::standard());
    ~SecretText();

    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    SecretText(SecretText&&) = delete;
    SecretText& operator=(SecretText&&) = delete;

    void assign(std::string_view text);
    void clear();

    [[nodiscard]] std::string_view view() const { return text_; }
    [[nodiscard]] bool empty() const { return text_.empty(); }

private:
    // Zero bytes over the whole buffer, past the text's end too.
    void wipe();

    std::pmr::string text_;
};
