/*
 * Plays a USB device in memory for several client sessions at once, with one mutex around its
 * state. handle() takes a message, picks the handler by type, and the handler replies under the
 * request's own tag. Bulk OUT data goes into a byte FIFO that bulk IN transfers drain; an IN
 * transfer that finds it empty is parked, and a later OUT answers it, possibly from another
 * session's thread. Descriptors and the bind reply are built once in the constructor and then sent
 * as they are.
 */
#include "EchoUsbDevice.h"

#include <algorithm> // for std::min, std::erase_if
#include <cstring> // for std::memcpy, std::memmove
#include <initializer_list>
#include <string>

#include "LittleEndian.h"
#include "MessageLayout.h"
#include "MessageType.h"
#include "MutexLock.h"
#include "PeerSession.h"

namespace {

// Status codes of the replies: negative error numbers as the server's
// host reports them.
constexpr std::int32_t kInvalid = -22; // EINVAL
constexpr std::int32_t kStall = -32; // EPIPE

// The bind status of a device now in use by the client, and its speed code.
constexpr std::int32_t kBound = 1;
constexpr std::uint8_t kHighSpeed = 2;

constexpr std::uint16_t kVendorId = 0x5156; // the stand-in's own ("QV")
constexpr std::uint16_t kProductId = 0x0001;

constexpr std::uint8_t kDevice = 1, kConfiguration = 2, kString = 3, kInterface = 4, kEndpoint = 5,
                       kDeviceQualifier = 6;
constexpr int kBulk = 2, kInterrupt = 3;

constexpr std::uint8_t kGetStatus = 0, kClearFeature = 1, kSetFeature = 3, kSetAddress = 5, kGetDescriptor = 6,
                       kGetConfiguration = 8, kSetConfiguration = 9, kGetInterface = 10, kSetInterface = 11;
constexpr std::uint16_t kEndpointHalt = 0;
// Stores OUT data and returns it again, so both data stages can be checked.
constexpr std::uint8_t kVendorLoopback = 0x01;

// The bulk request's fields past the header, as offsets into its payload.
constexpr std::size_t kBulkFields = MessageLayout::BulkIntTransfer::kBasePayloadLength;
constexpr std::size_t kBulkEndpoint = MessageLayout::BulkIntTransfer::kEndpoint - MessageLayout::kPayload;
constexpr std::size_t kBulkLength = MessageLayout::BulkIntTransfer::kLength - MessageLayout::kPayload;
// The control request's setup packet and OUT data, as offsets into its payload.
constexpr std::size_t kCtrlSetup = MessageLayout::CtrlTransfer::kSetup - MessageLayout::kPayload;
constexpr std::size_t kCtrlData = MessageLayout::CtrlTransfer::kData - MessageLayout::kPayload;

// Appends the low byte first, as USB descriptors need it: 0x0200 becomes 00 02.
void put16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Each character becomes a 16-bit unit with a zero high byte, so the text has to be ASCII. The
// first byte is the total length, which fits for up to 126 characters: "Loopback" has 8 and gives
// 2 + 16 = 18.
std::vector<std::uint8_t> stringDescriptor(const std::string& ascii)
{
    std::vector<std::uint8_t> out { static_cast<std::uint8_t>(2 + 2 * ascii.size()), kString };
    for (const char c : ascii)
        put16(out, static_cast<std::uint8_t>(c));
    return out;
}

// Little-endian bytes of a reply field: -32 becomes E0 FF FF FF.
std::array<std::uint8_t, 4> int32Bytes(std::int32_t value)
{
    std::array<std::uint8_t, 4> bytes {};
    storeLittleEndian(bytes.data(), value);
    return bytes;
}

} // namespace

EchoUsbDevice::EchoUsbDevice(std::uint32_t address)
    : address_(address)
{
    // bcdUSB 2.00, no class, 64-byte control endpoint, bcdDevice 1.00,
    // strings 1-3, one configuration.
    deviceDescriptor_ = { 18, kDevice };
    put16(deviceDescriptor_, 0x0200);
    deviceDescriptor_.insert(deviceDescriptor_.end(), { 0, 0, 0, 64 });
    put16(deviceDescriptor_, kVendorId);
    put16(deviceDescriptor_, kProductId);
    put16(deviceDescriptor_, 0x0100);
    // The pieces have to add up to the 18 declared in the first byte: 2 + 2 + 4 + 2 + 2 + 2 + 4.
    deviceDescriptor_.insert(deviceDescriptor_.end(), { 1, 2, 3, 1 });

    // One vendor interface: bulk OUT 0x02 and IN 0x81 of 512 bytes, an
    // interrupt IN 0x83 of 64 bytes every 4 frames.
    std::vector<std::uint8_t> body { 9, kInterface, 0, 0, 3, 0xFF, 0, 0, 0 };
    // Appends one 7-byte endpoint descriptor. An endpoint added here also needs a case in
    // endpointType() and a higher endpoint count in the interface descriptor above.
    const auto endpoint = [&body](std::uint8_t address, std::uint8_t type, std::uint16_t maxPacket,
                              std::uint8_t interval) {
        body.insert(body.end(), { 7, kEndpoint, address, type });
        put16(body, maxPacket);
        body.push_back(interval);
    };
    endpoint(0x02, kBulk, 512, 0);
    endpoint(0x81, kBulk, 512, 0);
    endpoint(0x83, kInterrupt, 64, 4);
    // Configuration value 1, bus powered, 100 mA.
    configuration_ = { 9, kConfiguration };
    // The total length covers this 9-byte header and all that follows it, so the body is built
    // first: 9 + 3 * 7 = 30 bytes, and 9 + 30 = 39.
    put16(configuration_, static_cast<std::uint16_t>(9 + body.size()));
    // The last byte counts in units of 2 mA, so 50 stands for 100 mA.
    configuration_.insert(configuration_.end(), { 1, 1, 0, 0x80, 50 });
    configuration_.insert(configuration_.end(), body.begin(), body.end());

    // The bind reply is laid out as 4 bytes of status, 1 of speed, 18 of device descriptor and 39
    // of configuration, 62 in all.
    const auto status = int32Bytes(kBound);
    bindPayload_.assign(status.begin(), status.end());
    bindPayload_.push_back(kHighSpeed);
    bindPayload_.insert(bindPayload_.end(), deviceDescriptor_.begin(), deviceDescriptor_.end());
    bindPayload_.insert(bindPayload_.end(), configuration_.begin(), configuration_.end());

    strings_[0] = { 4, kString, 0x09, 0x04 }; // English (United States)
    strings_[1] = stringDescriptor("Quorvane Test");
    strings_[2] = stringDescriptor("Loopback");
    strings_[3] = stringDescriptor("QV" + std::to_string(address));

    qualifier_ = { 10, kDeviceQualifier };
    put16(qualifier_, 0x0200);
    qualifier_.insert(qualifier_.end(), { 0, 0, 0, 64, 1, 0 });
}

// Keep this list in step with the switch in handle(): a type accepted here without a case there
// would get no answer.
bool EchoUsbDevice::handles(std::uint8_t type)
{
    switch (type) {
    case MSG_USE_DEVICE:
    case MSG_USE_DEVICE_WITH_PASSWORD:
    case MSG_STOP_USING_DEVICE:
    case MSG_PORT_RESET:
    case MSG_PORT_RESET_V2:
    case MSG_ENDPOINT_RESET:
    case MSG_ENDPOINT_RESET_V2:
    case MSG_CTRL_TRANSFER:
    case MSG_BULK_INT_TRANSFER:
    case MSG_BULK_STREAM_TRANSFER:
        return true;
    default:
        return false;
    }
}

// The address includes the direction bit, so 0x81 is known and 0x01 is not. Endpoint 0 gives -1
// too, and callers that allow it must test for it themselves.
int EchoUsbDevice::endpointType(std::uint8_t endpoint) const
{
    switch (endpoint) {
    case 0x02:
    case 0x81:
        return kBulk;
    case 0x83:
        return kInterrupt;
    default:
        return -1;
    }
}

// Expects at least a whole message header: the type, the tag and the start of the payload are
// taken without a look at the size.
void EchoUsbDevice::handle(PeerSession& from, const FrameReader::View& view)
{
    const std::span<const std::uint8_t> message = view.bytes;
    const std::uint8_t type = message[0];
    const auto tag = loadLittleEndian<std::uint64_t>(message.data() + 17);
    const std::span<const std::uint8_t> payload = message.subspan(MessageLayout::kPayload);
    // Held until the handler has sent its reply, because replies are sent straight from the FIFO
    // and the other buffers that the next request may change.
    MutexLock lock(mutex_);
    switch (type) {
    case MSG_USE_DEVICE:
    case MSG_USE_DEVICE_WITH_PASSWORD:
        return bind(from, tag);
    case MSG_STOP_USING_DEVICE:
        return unbind(from, tag);
    case MSG_PORT_RESET:
    case MSG_PORT_RESET_V2:
        return portReset(from, tag);
    case MSG_ENDPOINT_RESET:
    case MSG_ENDPOINT_RESET_V2:
        return endpointReset(from, tag, payload);
    case MSG_CTRL_TRANSFER:
        return control(from, tag, payload);
    case MSG_BULK_INT_TRANSFER:
    case MSG_BULK_STREAM_TRANSFER:
        return bulk(from, tag, view);
    default:
        return;
    }
}

void EchoUsbDevice::bind(PeerSession& from, std::uint64_t tag)
{
    static_cast<void>(from.send(MSG_BIND_ACK, tag, address_, {}, bindPayload_));
}

void EchoUsbDevice::unbind(PeerSession& from, std::uint64_t tag)
{
    // Waiting transfers end without an answer: the client has given the
    // device back and no longer waits for them.
    fifoBegin_ = fifoEnd_ = 0;
    // The list belongs to the device, so this drops the waiting transfers of every session.
    parked_.clear();
    stalled_.reset();
    static_cast<void>(from.send(MSG_UNBIND_ACK, tag, address_, int32Bytes(0)));
}

// Bytes in the FIFO and parked transfers survive this reset; only the configuration state and the
// halts are cleared.
void EchoUsbDevice::portReset(PeerSession& from, std::uint64_t tag)
{
    // A reset device is unconfigured and its halts are gone.
    configurationValue_ = 0;
    alternate_ = 0;
    stalled_.reset();
    static_cast<void>(from.send(MSG_PORT_RESET_ACK, tag, address_, int32Bytes(0)));
}

void EchoUsbDevice::endpointReset(PeerSession& from, std::uint64_t tag, std::span<const std::uint8_t> payload)
{
    // The endpoint comes as a 32-bit number whose low byte is the address. A payload under 4 bytes
    // counts as endpoint 0.
    const std::uint8_t endpoint
        = payload.size() >= 4 ? static_cast<std::uint8_t>(loadLittleEndian<std::int32_t>(payload.data()) & 0xFF) : 0;
    stalled_.reset(endpoint);
    // Transfers waiting on this endpoint are dropped without a reply of their own.
    std::erase_if(parked_, [endpoint](const Parked& parked) { return parked.endpoint == endpoint; });
    static_cast<void>(from.send(MSG_ENDPOINT_RESET_ACK, tag, address_, int32Bytes(0)));
}

void EchoUsbDevice::control(PeerSession& from, std::uint64_t tag, std::span<const std::uint8_t> payload)
{
    // The setup packet as it came, zero-padded when the request was short.
    std::array<std::uint8_t, 16> head {};
    if (payload.size() > kCtrlSetup)
        std::memcpy(head.data(), payload.data() + kCtrlSetup, std::min<std::size_t>(8, payload.size() - kCtrlSetup));
    // The setup packet is little-endian: 80 06 00 01 00 00 12 00 reads as type 0x80, code 6, value
    // 0x0100, index 0 and length 18.
    const std::uint8_t requestType = head[0];
    const std::uint8_t requestCode = head[1];
    const auto value = loadLittleEndian<std::uint16_t>(head.data() + 2);
    const auto index = loadLittleEndian<std::uint16_t>(head.data() + 4);
    const auto length = loadLittleEndian<std::uint16_t>(head.data() + 6);
    const bool in = (requestType & 0x80) != 0;
    std::span<const std::uint8_t> outData;
    // Takes the smaller of the announced length and what arrived: a length of 8 with 5 bytes
    // present gives 5.
    if (!in && payload.size() > kCtrlData)
        outData = payload.subspan(kCtrlData, std::min<std::size_t>(length, payload.size() - kCtrlData));
    // While endpoint 0 is halted, a request to clear a halt is the one control request that still
    // gets through; the others stall.
    const bool clearsHalt = requestType == 0x02 && requestCode == kClearFeature && value == kEndpointHalt;

    std::int32_t status = 0;
    std::span<const std::uint8_t> data;
    if (stalled_.test(0) && !clearsHalt)
        status = kStall;
    else if (!request(requestType, requestCode, value, index, outData, data))
        status = kStall;
    // request() may have set data before it failed, as descriptor() does for a configuration index
    // other than 0. A stalled reply must not carry it.
    if (status != 0)
        data = {};
    std::uint32_t actual = 0;
    if (in) {
        // A client may ask for less than there is: a length of 9 on the 39-byte configuration
        // returns its first 9 bytes.
        data = data.first(std::min<std::size_t>(data.size(), length));
        actual = static_cast<std::uint32_t>(data.size());
    } else {
        // An OUT request reports how many bytes were accepted, none on a stall, and returns no
        // data.
        actual = status == 0 ? static_cast<std::uint32_t>(outData.size()) : 0;
        data = {};
    }
    // The reply's fixed part is the setup packet in bytes 0 to 7, the status in 8 to 11 and the
    // actual length in 12 to 15.
    storeLittleEndian(head.data() + 8, status);
    storeLittleEndian(head.data() + 12, actual);
    static_cast<void>(from.send(MSG_CTRL_TRANSFER_ACK, tag, address_, head, data));
}

// Carries out one control request; false makes control() answer with a stall. On success data
// points into the device's own storage, not yet cut to the requested length, and holds only until
// a later request changes that storage.
bool EchoUsbDevice::request(std::uint8_t requestType, std::uint8_t requestCode, std::uint16_t value,
    std::uint16_t index, std::span<const std::uint8_t> outData, std::span<const std::uint8_t>& data)
{
    // Bits 5 and 6 of the request type are zero for a standard request, and the low five bits name
    // the recipient: 0x82 is a standard IN request to an endpoint, recipient 2.
    const bool standard = (requestType & 0x60) == 0;
    const std::uint8_t recipient = requestType & 0x1F;
    data = {};
    // The value holds the descriptor type in its high byte and the index in its low byte: 0x0302
    // asks for string 2.
    if (standard && requestCode == kGetDescriptor && requestType == 0x80)
        return descriptor(static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value), data);
    // This device has no class descriptors (interface or hub).
    if (standard && requestCode == kGetDescriptor && requestType == 0x81)
        return false;
    if (requestType == 0xA0 && requestCode == kGetDescriptor)
        return false;
    if (standard && requestCode == kGetStatus && (requestType & 0x80) != 0) {
        // Only a halted endpoint reports a 1. After a halt on 0x81, type 0x82 with index 0x81
        // answers 01 00; devices and interfaces get 00 00.
        scratch_ = { static_cast<std::uint8_t>(recipient == 2 && stalled_.test(index & 0xFF) ? 1 : 0), 0 };
        data = scratch_;
        return true;
    }
    if (requestType == 0x00 && requestCode == kSetAddress)
        return true;
    if (requestType == 0x00 && requestCode == kSetConfiguration) {
        // 1 is the only configuration there is, and 0 takes the device back to unconfigured.
        if (value > 1)
            return false;
        configurationValue_ = static_cast<std::uint8_t>(value);
        alternate_ = 0;
        stalled_.reset(0);
        return true;
    }
    if (requestType == 0x80 && requestCode == kGetConfiguration) {
        scratch_[0] = configurationValue_;
        data = std::span(scratch_).first(1);
        return true;
    }
    // Interface 0 has only its alternate setting 0.
    if (requestType == 0x01 && requestCode == kSetInterface) {
        if (index != 0 || value != 0)
            return false;
        alternate_ = 0;
        return true;
    }
    if (requestType == 0x81 && requestCode == kGetInterface) {
        if (index != 0)
            return false;
        scratch_[0] = alternate_;
        data = std::span(scratch_).first(1);
        return true;
    }
    if (requestType == 0x02 && (requestCode == kClearFeature || requestCode == kSetFeature)
        && value == kEndpointHalt) {
        // Endpoint 0 can be halted as well, though endpointType() does not know it.
        const auto endpoint = static_cast<std::uint8_t>(index & 0xFF);
        if (endpoint != 0 && endpointType(endpoint) < 0)
            return false;
        // Sets the halt for a set request and removes it for a clear request.
        stalled_.set(endpoint, requestCode == kSetFeature);
        return true;
    }
    if (requestType == 0x40 && requestCode == kVendorLoopback) {
        // Copied, because outData points into the message being handled. A new write replaces the
        // old data, and an empty one leaves nothing to read back.
        vendorData_.assign(outData.begin(), outData.end());
        return true;
    }
    if (requestType == 0xC0 && requestCode == kVendorLoopback) {
        // Reading does not use the data up, so it can be read again.
        data = vendorData_;
        return true;
    }
    return false;
}

bool EchoUsbDevice::descriptor(std::uint8_t type, std::uint8_t index, std::span<const std::uint8_t>& data)
{
    switch (type) {
    case kDevice:
        data = deviceDescriptor_;
        return true;
    case kConfiguration:
        data = configuration_;
        return index == 0;
    case kString:
        if (index >= strings_.size())
            return false;
        data = strings_[index];
        return true;
    case kDeviceQualifier:
        data = qualifier_;
        return true;
    default:
        return false;
    }
}

// The one value field holds either a byte count or a negative status.
void EchoUsbDevice::bulkReply(PeerSession& to, std::uint64_t tag, std::int32_t value, std::span<const std::uint8_t> data)
{
    static_cast<void>(to.send(MSG_BULK_INT_TRANSFER_ACK, tag, address_, int32Bytes(value), data));
}

void EchoUsbDevice::bulk(PeerSession& from, std::uint64_t tag, const FrameReader::View& view)
{
    const std::span<const std::uint8_t> payload = view.bytes.subspan(MessageLayout::kPayload);
    // Checked first, because the endpoint and the length are read from these fields.
    if (payload.size() < kBulkFields)
        return bulkReply(from, tag, kInvalid);
    const auto endpoint = static_cast<std::uint8_t>(loadLittleEndian<std::int32_t>(payload.data() + kBulkEndpoint) & 0xFF);
    const auto length = loadLittleEndian<std::int32_t>(payload.data() + kBulkLength);
    if (stalled_.test(endpoint))
        return bulkReply(from, tag, kStall);
    const int type = endpointType(endpoint);
    if (type < 0 || length < 0)
        return bulkReply(from, tag, kInvalid);

    if ((endpoint & 0x80) == 0) {
        // Bounded by what arrived, so a length larger than the message cannot reach past it.
        const std::span<const std::uint8_t> data
            = payload.subspan(kBulkFields, std::min<std::size_t>(static_cast<std::size_t>(length), payload.size() - kBulkFields));
        // The OUT is acknowledged before its bytes are handed on, so on one session its answer
        // precedes that of the IN transfer it feeds.
        bulkReply(from, tag, static_cast<std::int32_t>(data.size()));
        if (type == kBulk) {
            // An empty OUT is acknowledged but adds nothing, so it ends no waiting transfer.
            if (!data.empty())
                appendToFifo(data, view.owner);
            // Each append is followed by this, so bytes in the FIFO and a waiting bulk transfer do
            // not outlast the handler together. A new IN transfer that finds bytes therefore
            // overtakes no older one.
            serveParked();
        }
        return;
    }

    if (type == kBulk && !fifoEmpty())
        return take(from, tag, length);
    // An empty FIFO, or the interrupt endpoint, which never has a report:
    // the transfer waits.
    parked_.push_back({ .session = &from, .requestTag = tag, .endpoint = endpoint, .length = length });
}

// Answers with what is there, up to the length asked, and does not wait for more. With 1000 bytes
// queued and a length of 512, it sends 512 and leaves 488.
void EchoUsbDevice::take(PeerSession& to, std::uint64_t tag, std::int32_t length)
{
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(length), fifoEnd_ - fifoBegin_);
    bulkReply(to, tag, static_cast<std::int32_t>(count), std::span(fifo_).subspan(fifoBegin_, count));
    fifoBegin_ += count;
    // An empty FIFO starts again at 0, which leaves the whole buffer free for the next append.
    if (fifoEmpty())
        fifoBegin_ = fifoEnd_ = 0;
}

// The queued bytes are those from fifoBegin_ up to fifoEnd_; the vector's size is only the room
// there is. A null owner means that the data has to be copied.
void EchoUsbDevice::appendToFifo(std::span<const std::uint8_t> data, std::vector<std::uint8_t>* owner)
{
    if (fifoEmpty() && owner) {
        // The data already sits in a buffer of the reader's: its storage
        // becomes the FIFO's, and the reader grows the old FIFO's instead.
        const std::size_t offset = static_cast<std::size_t>(data.data() - owner->data());
        // The offset is worked out before the swap, since owner holds the other buffer afterwards.
        // The message's bytes ahead of the data stay in front of fifoBegin_ and are never sent.
        fifo_.swap(*owner);
        fifoBegin_ = offset;
        fifoEnd_ = offset + data.size();
        return;
    }
    // Room already used up at the front is reclaimed before the buffer grows. With a size of 1024,
    // bytes queued from 512 to 1024 and 512 more to come, the move frees the upper half and no
    // resize is needed. The ranges may overlap, hence memmove.
    if (fifo_.size() - fifoEnd_ < data.size() && fifoBegin_ > 0) {
        std::memmove(fifo_.data(), fifo_.data() + fifoBegin_, fifoEnd_ - fifoBegin_);
        fifoEnd_ -= fifoBegin_;
        fifoBegin_ = 0;
    }
    if (fifo_.size() - fifoEnd_ < data.size())
        fifo_.resize(fifoEnd_ + data.size());
    std::memcpy(fifo_.data() + fifoEnd_, data.data(), data.size());
    fifoEnd_ += data.size();
}

// closed() is called through the stored pointer, so a session object has to outlive its entries
// here even when its stream has ended.
void EchoUsbDevice::forgetClosedSessions()
{
    // A transfer whose client has gone must not take data that a later
    // client's transfer is to read.
    std::erase_if(parked_, [](const Parked& parked) { return parked.session->closed(); });
}

void EchoUsbDevice::serveParked()
{
    forgetClosedSessions();
    // Oldest first; those that stay keep their order.
    std::erase_if(parked_, [this](const Parked& parked) QV_REQUIRES(mutex_) {
        // False keeps the entry: the FIFO has run dry, or the transfer waits on the interrupt
        // endpoint. With 700 bytes and three waiting transfers of 512, the first gets 512, the
        // second 188, and the third stays.
        if (fifoEmpty() || endpointType(parked.endpoint) != kBulk)
            return false;
        // The waiting session may not be the one whose message is being handled, so this thread
        // may write to another client's stream.
        take(*parked.session, parked.requestTag, parked.length);
        return true;
    });
}
