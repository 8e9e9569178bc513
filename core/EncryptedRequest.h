#pragma once

#include <cstdint>
#include <vector>

#include <wx/object.h>

// An enciphered request of the server administration for the server of one
// connection. Copies own their bytes.
class EncryptedRequest : public wxObject {
public:
    EncryptedRequest() = default;

    [[nodiscard]] std::int32_t length() const { return static_cast<std::int32_t>(data.size()); }

    std::vector<std::uint8_t> data;
    std::int32_t connectionId = 0;
};
