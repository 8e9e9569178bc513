#pragma once

#include <cstdint>

#include <wx/object.h>

// A request to quit.
class AppExitRequestPayload : public wxObject {
public:
    AppExitRequestPayload() = default;

    std::uint8_t confirm = 0; // 1: ask first when devices are in use
};
