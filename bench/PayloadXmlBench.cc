// XML write and read per record. The baseline copies the same number of
// bytes with memcpy, so the ratio shows what the XML form costs per byte.

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "AddressConnIdStringPayload.h"
#include "QualifiedAddressPayload.h"
#include "ToggleAutoUsePayload.h"

namespace {

// Declared without a body: a record type needs its own specialization below, or its rows fail to
// link.
template <class Record>
Record sample();

template <>
QualifiedAddressPayload sample()
{
    // The largest 32-bit and 16-bit values, so the numbers have their full 10 and 5 decimal
    // digits.
    return QualifiedAddressPayload(4294967295u, 65535);
}

template <>
AddressConnIdStringPayload sample()
{
    // Includes characters that XML text has to escape, and one letter that takes two bytes in
    // UTF-8.
    return AddressConnIdStringPayload(123456, 3, wxString::FromUTF8("USER,traceMsgs=on <&> \xC3\xBC"));
}

template <>
ToggleAutoUsePayload sample()
{
    ToggleAutoUsePayload record;
    record.serverSerial = "0123456789abcdef";
    record.serverName = "Server in the lab";
    record.serverInterfaceName = "eth0";
    record.idProduct = 0x1234;
    record.idVendor = 0xABCD;
    record.address = 17;
    record.connectionId = 3;
    record.state = 2;
    return record;
}

template <class Record>
std::size_t xmlBytes()
{
    // Counts UTF-8 bytes, not characters, so the sample's two-byte letter counts as 2. The
    // argument 57 must match the one in the write and read rows, or their byte rates would refer
    // to a different text.
    return sample<Record>().toXML(57).utf8_str().length();
}

template <class Record>
void BM_WriteXml(benchmark::State& state)
{
    const Record record = sample<Record>();
    for (auto _ : state) {
        wxString xml = record.toXML(57);
        benchmark::DoNotOptimize(xml);
    }
    // The size is worked out after the loop, so this extra toXML() call is not timed.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(xmlBytes<Record>()));
}

template <class Record>
void BM_ReadXml(benchmark::State& state)
{
    const wxString xml = sample<Record>().toXML(57);
    // One record is reused for every parse, so its construction stays out of the timing.
    Record record;
    for (auto _ : state) {
        bool ok = record.fromXML(xml);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(xmlBytes<Record>()));
}

template <class Record>
void BM_MemcpyBaseline(benchmark::State& state)
{
    // Taken from the same sample as the XML rows, which makes the bytes per second directly
    // comparable.
    const std::size_t size = xmlBytes<Record>();
    std::vector<char> source(size, 'x');
    std::vector<char> target(size);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), size);
        benchmark::DoNotOptimize(target.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

BENCHMARK_TEMPLATE(BM_MemcpyBaseline, QualifiedAddressPayload);
BENCHMARK_TEMPLATE(BM_WriteXml, QualifiedAddressPayload);
BENCHMARK_TEMPLATE(BM_ReadXml, QualifiedAddressPayload);
BENCHMARK_TEMPLATE(BM_MemcpyBaseline, AddressConnIdStringPayload);
BENCHMARK_TEMPLATE(BM_WriteXml, AddressConnIdStringPayload);
BENCHMARK_TEMPLATE(BM_ReadXml, AddressConnIdStringPayload);
BENCHMARK_TEMPLATE(BM_MemcpyBaseline, ToggleAutoUsePayload);
BENCHMARK_TEMPLATE(BM_WriteXml, ToggleAutoUsePayload);
BENCHMARK_TEMPLATE(BM_ReadXml, ToggleAutoUsePayload);

}  // namespace
