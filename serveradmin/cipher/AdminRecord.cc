#include "AdminRecord.h"

#include <array>

namespace {

void putLength(std::vector<std::uint8_t>& out, std::size_t length)
{
    const auto value = static_cast<std::uint32_t>(length);
    for (int n = 0; n < 4; ++n)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * n)));
}

std::int32_t lengthAt(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (int n = 0; n < 4; ++n)
        value |= static_cast<std::uint32_t>(bytes[offset + static_cast<std::size_t>(n)]) << (8 * n);
    return static_cast<std::int32_t>(value);
}

} // namespace

std::vector<std::uint8_t> AdminRecord::encode() const
{
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderLength + first.size() + second.size() + third.size());
    for (const std::string* text : { &first, &second, &third })
        putLength(out, text->size());
    for (const std::string* text : { &first, &second, &third })
        out.insert(out.end(), text->begin(), text->end());
    return out;
}

std::optional<AdminRecord> AdminRecord::decode(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kHeaderLength)
        return std::nullopt;
    std::array<std::size_t, 3> lengths {};
    // Summed in 64 bits: three lengths of up to 2^31 cannot wrap there.
    std::uint64_t end = kHeaderLength;
    for (std::size_t n = 0; n < lengths.size(); ++n) {
        const std::int32_t length = lengthAt(bytes, 4 * n);
        if (length < 0)
            return std::nullopt;
        lengths[n] = static_cast<std::size_t>(length);
        end += lengths[n];
    }
    if (end > bytes.size())
        return std::nullopt;
    AdminRecord record;
    std::size_t at = kHeaderLength;
    std::string* texts[] = { &record.first, &record.second, &record.third };
    for (std::size_t n = 0; n < lengths.size(); ++n) {
        texts[n]->assign(reinterpret_cast<const char*>(bytes.data() + at), lengths[n]);
        at += lengths[n];
    }
    return record;
}
