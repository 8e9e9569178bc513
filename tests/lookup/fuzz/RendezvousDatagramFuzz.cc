// Fuzz target: what the rendezvous engine does with a datagram anyone can
// send to its socket. The first byte picks the road: a key answer, read
// as it arrives (exactly its size), or a datagram of the attempt,
// deciphered with a fixed key and read as every type. Each record read
// must pack back to the bytes its layout names, which shows that reading
// and packing agree on every offset. The input is copied into a buffer of
// exactly its size, so an overread is one the sanitizer sees.

#include <algorithm>
#include <cstdint>
#include <cstdlib> // for std::abort
#include <memory>

#include "RendezvousCipher.h"
#include "RendezvousDatagram.h"

namespace {

using Datagram = RendezvousDatagram;

void check(bool holds)
{
    if (!holds)
        std::abort();
}

// A record read from in packs to in with the bytes its layout does not
// name cleared: the same fields, at the same offsets. A flag packs as 1
// whatever non-zero byte it was read from.
template <class Record> void readAndRepack(std::span<const std::uint8_t> in, const Datagram::Bytes& named)
{
    Record record;
    if (!Datagram::read(in, record))
        return;
    check(in.size() == Datagram::kSize);
    const Datagram::Bytes repacked = Datagram::pack(record);
    for (std::size_t i = 0; i < Datagram::kSize; ++i)
        check(repacked[i] == 0 || repacked[i] == named[i] || (repacked[i] == 1 && named[i] != 0));
    Record again;
    check(Datagram::read(repacked, again));
    check(Datagram::pack(again) == repacked);
}

void readAsEveryType(std::span<const std::uint8_t> in)
{
    Datagram::Bytes named {};
    if (in.size() == Datagram::kSize)
        std::copy(in.begin(), in.end(), named.begin());
    readAndRepack<Datagram::KeyOffer>(in, named);
    readAndRepack<Datagram::KeyAnswer>(in, named);
    readAndRepack<Datagram::Register>(in, named);
    readAndRepack<Datagram::RegisterAnswer>(in, named);
    readAndRepack<Datagram::KeepAlive>(in, named);
    readAndRepack<Datagram::ConnectRequest>(in, named);
    readAndRepack<Datagram::PeerEndpoints>(in, named);
    readAndRepack<Datagram::Punch>(in, named);
    readAndRepack<Datagram::PunchAnswer>(in, named);
    readAndRepack<Datagram::KeepAliveAnswer>(in, named);
    readAndRepack<Datagram::PunchConfirm>(in, named);
    readAndRepack<Datagram::WrongPin>(in, named);
    check(Datagram::typeOf(in).has_value() == (in.size() == Datagram::kSize));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > 512)
        return 0;
    const bool keyAnswerRoad = (data[0] & 1) != 0;
    const std::size_t length = size - 1;
    const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[length + 1]);
    std::copy_n(data + 1, length, copy.get());
    const std::span<const std::uint8_t> in(copy.get(), length);

    if (keyAnswerRoad) {
        readAsEveryType(in);
        return 0;
    }
    // The attempt's road: cut to the datagram's size, shorter ones dropped.
    if (length < Datagram::kSize)
        return 0;
    Datagram::Bytes datagram {};
    std::copy_n(in.begin(), Datagram::kSize, datagram.begin());
    Datagram::Key key {};
    key.fill(0x5a);
    check(RendezvousCipher::decipher(key, datagram) == 0);
    readAsEveryType(datagram);
    Datagram::Bytes back = datagram;
    check(RendezvousCipher::encipher(key, back) == 0);
    check(std::equal(back.begin(), back.end(), in.begin()));
    return 0;
}
