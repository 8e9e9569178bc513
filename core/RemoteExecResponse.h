#pragma once

#include <cstdint>
#include <vector>

#include <wx/object.h>

// The server's enciphered answer to a remote execution, as received. Copies
// own their bytes.
class RemoteExecResponse : public wxObject {
public:
    RemoteExecResponse() = default;

    [[nodiscard]] std::int32_t length() const { return static_cast<std::int32_t>(data.size()); }

    std::vector<std::uint8_t> data;
};
