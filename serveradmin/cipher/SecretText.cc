#include "SecretText.h"

#include <mbedtls/platform_util.h>

SecretText::SecretText(std::pmr::memory_resource* upstream)
    : text_(upstream)
{
}

SecretText::SecretText(std::string_view text, std::pmr::memory_resource* upstream)
    : text_(text, upstream)
{
}

SecretText::~SecretText()
{
    wipe();
}

void SecretText::assign(std::string_view text)
{
    // A shorter text would leave the tail of the longer one in the buffer,
    // and a longer one may move to a new block: the old bytes go first.
    wipe();
    text_.assign(text);
}

void SecretText::clear()
{
    wipe();
    text_.clear();
}

void SecretText::wipe()
{
    // Grown to the buffer's capacity, which reallocates nothing, so that
    // all of it may be written.
    text_.resize(text_.capacity());
    mbedtls_platform_zeroize(text_.data(), text_.size());
}
