/*
 * Turns each record into a plain 90-byte datagram and back, with one set of byte offsets shared by
 * both directions. A pack method starts from a zeroed buffer that holds the type byte and stores
 * its fields through the small helpers. The matching read method checks size and type first and
 * then loads the same fields from the same offsets. That check is what allows the load helpers to
 * index without testing bounds. No state is kept between calls, so the methods need no particular
 * order.
 */
#include "RendezvousDatagram.h"

#include <algorithm>

namespace {

// Where the fields lie, as byte offsets from the start of the datagram.
constexpr std::size_t kType = 0;
constexpr std::size_t kAttempt = 1; // every type that carries an attempt number
// Types without an attempt number keep their fields from here on too, which leaves bytes 1 to 4
// zero in them.
constexpr std::size_t kAfterAttempt = 5;

namespace KeyOfferAt { constexpr std::size_t kPublicKey = 5; }
namespace KeyAnswerAt { constexpr std::size_t kPublicKey = 5; }
namespace RegisterAt {
constexpr std::size_t kId = 5;
constexpr std::size_t kPin = 21;
constexpr std::size_t kToken = 25;
constexpr std::size_t kRole = 29;
constexpr std::size_t kPort = 30;
// The last field of the layout, bytes 32 to 35; the remaining 54 bytes belong to no field.
constexpr std::size_t kAddress = 32;
} // namespace RegisterAt
namespace RegisterAnswerAt {
constexpr std::size_t kToken = 5;
constexpr std::size_t kAccepted = 9;
} // namespace RegisterAnswerAt
namespace ConnectRequestAt {
constexpr std::size_t kId = 5;
constexpr std::size_t kPin = 21;
} // namespace ConnectRequestAt
namespace PeerEndpointsAt {
// The key fills bytes 5 to 36; two port and address pairs of six bytes each follow and end at byte
// 48.
constexpr std::size_t kServerKey = 5;
constexpr std::size_t kFirstPort = 37;
constexpr std::size_t kFirstAddress = 39;
constexpr std::size_t kSecondPort = 43;
constexpr std::size_t kSecondAddress = 45;
} // namespace PeerEndpointsAt
namespace PunchAt {
constexpr std::size_t kId = 5;
constexpr std::size_t kKey = 21;
constexpr std::size_t kRole = 53;
} // namespace PunchAt
namespace PunchAnswerAt {
constexpr std::size_t kId = 5;
// Role before key, the reverse of a punch: 37 text bytes fill 21 to 57, so the key starts at 58.
constexpr std::size_t kRole = 21;
constexpr std::size_t kKey = 58;
} // namespace PunchAnswerAt
namespace WrongPinAt {
constexpr std::size_t kId = 5;
constexpr std::size_t kPin = 21;
} // namespace WrongPinAt

// The two fullest layouts end exactly at the datagram's edge: 53 + 37 and 58 + 32 both give 90. A
// longer role text, or a last field moved by one byte, stops the build here instead of running
// past the array.
static_assert(PunchAt::kRole + RendezvousDatagram::kRoleTextSize == RendezvousDatagram::kSize);
static_assert(PunchAnswerAt::kKey + 32 == RendezvousDatagram::kSize);
static_assert(kAfterAttempt == kAttempt + 4);

using Bytes = RendezvousDatagram::Bytes;

// Shifting makes the wire order independent of the host's: 0x01020304 is stored as the bytes 01 02
// 03 04. The offset must leave room for four bytes, as nothing is checked here.
void storeBigEndian32(Bytes& out, std::size_t at, std::uint32_t value)
{
    out[at] = static_cast<std::uint8_t>(value >> 24);
    out[at + 1] = static_cast<std::uint8_t>(value >> 16);
    out[at + 2] = static_cast<std::uint8_t>(value >> 8);
    out[at + 3] = static_cast<std::uint8_t>(value);
}

// Port 8080 is 0x1F90 and is stored as 1F, then 90.
void storeBigEndian16(Bytes& out, std::size_t at, std::uint16_t value)
{
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
}

std::uint32_t loadBigEndian32(std::span<const std::uint8_t> in, std::size_t at)
{
    return (std::uint32_t { in[at] } << 24) | (std::uint32_t { in[at + 1] } << 16)
        | (std::uint32_t { in[at + 2] } << 8) | std::uint32_t { in[at + 3] };
}

// Plain int arithmetic is enough here: the largest result is 65535, so the cast loses nothing.
std::uint16_t loadBigEndian16(std::span<const std::uint8_t> in, std::size_t at)
{
    return static_cast<std::uint16_t>((in[at] << 8) | in[at + 1]);
}

// N comes from the record member's own type, so the member's size is also the field's width on the
// wire. Enlarging a member would overwrite the start of the next field unless the offsets move
// with it.
template <std::size_t N> void storeBytes(Bytes& out, std::size_t at, const std::array<std::uint8_t, N>& value)
{
    std::copy(value.begin(), value.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

// Copies exactly N bytes without looking at the size of the input, so a caller must have passed
// isType first.
template <std::size_t N> void loadBytes(std::span<const std::uint8_t> in, std::size_t at, std::array<std::uint8_t, N>& value)
{
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), N, value.begin());
}

// On the wire the port comes before the address, the opposite of their order in Endpoint; both
// offsets have the same type, so the compiler would not notice a swap.
void storeEndpoint(Bytes& out, std::size_t portAt, std::size_t addressAt, const RendezvousDatagram::Endpoint& endpoint)
{
    storeBigEndian16(out, portAt, endpoint.port);
    storeBigEndian32(out, addressAt, endpoint.address);
}

// The initialisers have to follow the declaration order of Endpoint, whatever the order on the
// wire.
RendezvousDatagram::Endpoint loadEndpoint(std::span<const std::uint8_t> in, std::size_t portAt, std::size_t addressAt)
{
    return { .address = loadBigEndian32(in, addressAt), .port = loadBigEndian16(in, portAt) };
}

Bytes start(RendezvousType type)
{
    // The braces zero all 90 bytes, so a field that a pack method does not store goes out as zeros
    // and not as leftover memory.
    Bytes out {};
    out[kType] = type;
    return out;
}

// The size is tested first, so an empty span is never indexed. The test is for equality, so a
// datagram of 91 bytes is refused even if its first 90 would parse.
bool isType(std::span<const std::uint8_t> in, RendezvousType type)
{
    return in.size() == RendezvousDatagram::kSize && in[kType] == type;
}

} // namespace

Bytes RendezvousDatagram::pack(const KeyOffer& record)
{
    Bytes out = start(RDV_KEY_OFFER);
    storeBytes(out, KeyOfferAt::kPublicKey, record.publicKey);
    return out;
}

Bytes RendezvousDatagram::pack(const KeyAnswer& record)
{
    Bytes out = start(RDV_KEY_ANSWER);
    storeBigEndian32(out, kAttempt, record.attemptNumber);
    storeBytes(out, KeyAnswerAt::kPublicKey, record.publicKey);
    return out;
}

// The identifier, PIN and token are copied in the order they are held; only the attempt number,
// port and address are converted to network order.
Bytes RendezvousDatagram::pack(const Register& record)
{
    Bytes out = start(RDV_REGISTER);
    storeBigEndian32(out, kAttempt, record.attemptNumber);
    storeBytes(out, RegisterAt::kId, record.id);
    storeBytes(out, RegisterAt::kPin, record.pin);
    storeBytes(out, RegisterAt::kToken, record.token);
    out[RegisterAt::kRole] = record.role;
    storeEndpoint(out, RegisterAt::kPort, RegisterAt::kAddress, record.local);
    return out;
}

// The token is the only field here that can tie the answer to a registration, since there is no
// attempt number.
Bytes RendezvousDatagram::pack(const RegisterAnswer& record)
{
    Bytes out = start(RDV_REGISTER_ANSWER);
    storeBytes(out, RegisterAnswerAt::kToken, record.token);
    // Writes only 1 or 0, although read takes other non-zero bytes as well: a 2 that is read and
    // packed again comes out as 1.
    out[RegisterAnswerAt::kAccepted] = record.accepted ? 1 : 0;
    return out;
}

Bytes RendezvousDatagram::pack(const KeepAlive& record)
{
    Bytes out = start(RDV_KEEP_ALIVE);
    storeBigEndian32(out, kAttempt, record.attemptNumber);
    return out;
}

Bytes RendezvousDatagram::pack(const ConnectRequest& record)
{
    Bytes out = start(RDV_CONNECT_REQUEST);
    storeBigEndian32(out, kAttempt, record.attemptNumber);
    storeBytes(out, ConnectRequestAt::kId, record.id);
    storeBytes(out, ConnectRequestAt::kPin, record.pin);
    return out;
}

Bytes RendezvousDatagram::pack(const PeerEndpoints& record)
{
    Bytes out = start(RDV_PEER_ENDPOINTS);
    storeBytes(out, PeerEndpointsAt::kServerKey, record.serverKey);
    storeEndpoint(out, PeerEndpointsAt::kFirstPort, PeerEndpointsAt::kFirstAddress, record.first);
    storeEndpoint(out, PeerEndpointsAt::kSecondPort, PeerEndpointsAt::kSecondAddress, record.second);
    return out;
}

// Uses every byte of the datagram: 1 + 4 + 16 + 32 + 37 = 90, so a new field would not fit.
Bytes RendezvousDatagram::pack(const Punch& record)
{
    Bytes out = start(RDV_PUNCH);
    storeBigEndian32(out, kAttempt, record.attemptNumber);
    storeBytes(out, PunchAt::kId, record.id);
    storeBytes(out, PunchAt::kKey, record.key);
    // The whole field is sent, padding included, so it should come from roleField or be padded
    // with NULs in the same way.
    storeBytes(out, PunchAt::kRole, record.role);
    return out;
}

// Holds the same fields as a punch in another order, so only the type byte tells a reader which
// layout applies.
Bytes RendezvousDatagram::pack(const PunchAnswer& record)
{
    Bytes out = start(RDV_PUNCH_ANSWER);
    storeBigEndian32(out, kAttempt, record.attemptNumber);
    storeBytes(out, PunchAnswerAt::kId, record.id);
    storeBytes(out, PunchAnswerAt::kRole, record.role);
    storeBytes(out, PunchAnswerAt::kKey, record.key);
    return out;
}

// The type byte is the whole message; the other 89 bytes stay zero.
Bytes RendezvousDatagram::pack(const KeepAliveAnswer&)
{
    return start(RDV_KEEP_ALIVE_ANSWER);
}

Bytes RendezvousDatagram::pack(const PunchConfirm& record)
{
    Bytes out = start(RDV_PUNCH_CONFIRM);
    storeBigEndian32(out, kAttempt, record.attemptNumber);
    return out;
}

Bytes RendezvousDatagram::pack(const WrongPin& record)
{
    Bytes out = start(RDV_WRONG_PIN);
    storeBytes(out, WrongPinAt::kId, record.id);
    storeBytes(out, WrongPinAt::kPin, record.pin);
    return out;
}

bool RendezvousDatagram::read(std::span<const std::uint8_t> in, KeyOffer& record)
{
    if (!isType(in, RDV_KEY_OFFER))
        return false;
    loadBytes(in, KeyOfferAt::kPublicKey, record.publicKey);
    return true;
}

bool RendezvousDatagram::read(std::span<const std::uint8_t> in, KeyAnswer& record)
{
    if (!isType(in, RDV_KEY_ANSWER))
        return false;
    record.attemptNumber = loadBigEndian32(in, kAttempt);
    loadBytes(in, KeyAnswerAt::kPublicKey, record.publicKey);
    return true;
}

bool RendezvousDatagram::read(std::span<const std::uint8_t> in, Register& record)
{
    if (!isType(in, RDV_REGISTER))
        return false;
    record.attemptNumber = loadBigEndian32(in, kAttempt);
    loadBytes(in, RegisterAt::kId, record.id);
    loadBytes(in, RegisterAt::kPin, record.pin);
    loadBytes(in, RegisterAt::kToken, record.token);
    // Passes on whatever value from 0 to 255 arrived; judging the role is left to the caller.
    record.role = in[RegisterAt::kRole];
    record.local = loadEndpoint(in, RegisterAt::kPort, RegisterAt::kAddress);
    return true;
}

bool RendezvousDatagram::read(std::span<const std::uint8_t> in, RegisterAnswer& record)
{
    if (!isType(in, RDV_REGISTER_ANSWER))
        return false;
    loadBytes(in, RegisterAnswerAt::kToken, record.token);
    record.accepted = in[RegisterAnswerAt::kAccepted] != 0;
    return true;
}

bool RendezvousDatagram::read(std::span<const std::uint8_t> in, KeepAlive& record)
{
    if (!isType(in, RDV_KEEP_ALIVE))
        return false;
    record.attemptNumber = loadBigEndian32(in, kAttempt);
    return true;
}

bool RendezvousDatagram::read(std::span<const std::uint8_t> in, ConnectRequest& record)
{
    if (!isType(in, RDV_CONNECT_REQUEST))
        return false;
    record.attemptNumber = loadBigEndian32(in, kAttempt);
    loadBytes(in, ConnectRequestAt::kId, record.id);
    loadBytes(in, ConnectRequestAt::kPin, record.pin);
    return true;
}

bool RendezvousDatagram::read(std::span<const std::uint8_t> in, PeerEndpoints& record)
{
    if (!isType(in, RDV_PEER_ENDPOINTS))
        return false;
    loadBytes(in, PeerEndpointsAt::kServerKey, record.serverKey);
    // An endpoint of all zeros loads as address 0 and port 0 and does not make the read fail.
    record.first = loadEndpoint(in, PeerEndpointsAt::kFirstPort, PeerEndpointsAt::kFirstAddress);
    record.second = loadEndpoint(in, PeerEndpointsAt::kSecondPort, PeerEndpointsAt::kSecondAddress);
    return true;
}

bool RendezvousDatagram::read(std::span<const std::uint8_t> in, Punch& record)
{
    if (!isType(in, RDV_PUNCH))
        return false;
    record.attemptNumber = loadBigEndian32(in, kAttempt);
    loadBytes(in, PunchAt::kId, record.id);
    loadBytes(in, PunchAt::kKey, record.key);
    // Copied as received, with or without a NUL in it; roleText copes with both.
    loadBytes(in, PunchAt::kRole, record.role);
    return true;
}

bool RendezvousDatagram::read(std::span<const std::uint8_t> in, PunchAnswer& record)
{
    if (!isType(in, RDV_PUNCH_ANSWER))
        return false;
    record.attemptNumber = loadBigEndian32(in, kAttempt);
    loadBytes(in, PunchAnswerAt::kId, record.id);
    loadBytes(in, PunchAnswerAt::kRole, record.role);
    loadBytes(in, PunchAnswerAt::kKey, record.key);
    return true;
}

// There is no field to fill, so the type check is the whole answer.
bool RendezvousDatagram::read(std::span<const std::uint8_t> in, KeepAliveAnswer&)
{
    return isType(in, RDV_KEEP_ALIVE_ANSWER);
}

bool RendezvousDatagram::read(std::span<const std::uint8_t> in, PunchConfirm& record)
{
    if (!isType(in, RDV_PUNCH_CONFIRM))
        return false;
    record.attemptNumber = loadBigEndian32(in, kAttempt);
    return true;
}

bool RendezvousDatagram::read(std::span<const std::uint8_t> in, WrongPin& record)
{
    if (!isType(in, RDV_WRONG_PIN))
        return false;
    loadBytes(in, WrongPinAt::kId, record.id);
    loadBytes(in, WrongPinAt::kPin, record.pin);
    return true;
}

// Only the size is checked, so the result can be a number that belongs to no known type, and a
// caller that branches on it needs a default case.
std::optional<std::uint8_t> RendezvousDatagram::typeOf(std::span<const std::uint8_t> in)
{
    if (in.size() != kSize)
        return std::nullopt;
    return in[kType];
}

std::string RendezvousDatagram::roleText(const RoleText& role)
{
    // Without a NUL the search stops at the end of the field, and all 37 bytes become the text.
    const auto end = std::find(role.begin(), role.end(), std::uint8_t { 0 });
    return std::string(role.begin(), end);
}

RendezvousDatagram::RoleText RendezvousDatagram::roleField(std::string_view text)
{
    RoleText field {};
    // At most 36 bytes are kept: a 40-byte text loses its last 4, and an empty one gives a field
    // of zeros. The cut counts bytes, so it can split a multi-byte character.
    const std::size_t length = std::min(text.size(), field.size() - 1);
    std::copy_n(text.begin(), length, field.begin());
    return field;
}
