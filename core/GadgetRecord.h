#pragma once

#include <cstddef> // for offsetof
#include <cstdint>

// One client a device can be handed to, laid out as the server sends it:
// 130 bytes, the two texts zero-ended within their widths.
struct GadgetRecord {
    std::uint16_t connectionId = 0;
    char userName[64] = {};
    char hostName[64] = {};
};

static_assert(sizeof(GadgetRecord) == 130);
static_assert(offsetof(GadgetRecord, userName) == 2);
static_assert(offsetof(GadgetRecord, hostName) == 66);
