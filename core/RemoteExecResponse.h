#pragma once

#include <cstdint>
#include <vector>

#include <wx/object.h>

// The server's enciphered answer to a remote execution, as received, with
// the connection it came from, so that an administration session accepts
// answers only from its own server. Copies own their bytes.
class RemoteExecResponse : public wxObject {
public:
    RemoteExecResponse() = default;

    [[nodiscard]] std::int32_t length() const { return static_cast<std::int32_t>(data.size()); }

    std::vector<std::uint8_t> data;
    std::uint16_t connectionId = 0;
};
