#include "SerialPortBridge.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib> // for posix_openpt, grantpt, unlockpt, ptsname_r
#include <cstring> // for std::strerror
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <utility> // for std::exchange

#include <wx/log.h>

#include "IOUSBHostCIMessageStatus.h"
#include "LogFront.h"
#include "LoggedThread.h"
#include "SimulatedHostController.h"
#include "SimulatedTransfer.h"

namespace {

// A descriptor closed when its owner goes.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd)
        : fd_(fd)
    {
    }
    ~OwnedFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    OwnedFd(OwnedFd&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    OwnedFd& operator=(OwnedFd&& other) noexcept
    {
        if (this != &other) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    [[nodiscard]] int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

void signal(int eventFd)
{
    const std::uint64_t one = 1;
    // A full counter still wakes the reader; nothing else can fail here.
    [[maybe_unused]] const ssize_t written = ::write(eventFd, &one, sizeof one);
}

void drain(int fd)
{
    char buffer[512];
    while (::read(fd, buffer, sizeof buffer) > 0) { }
}

// The line as a program that opens the port without setting it up would
// want it: no echo of what the device sends back to it, no translation
// either way. A program sets its own line over this as it likes.
bool makeRaw(const std::string& slavePath)
{
    const OwnedFd slave(::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave)
        return false;
    termios line {};
    if (::tcgetattr(slave.get(), &line) != 0)
        return false;
    ::cfmakeraw(&line);
    return ::tcsetattr(slave.get(), TCSANOW, &line) == 0;
    // Closing the slave here also marks it closed for the master: until a
    // program opens the port, the master reports a hang-up.
}

} // namespace

// The pair and the wake-ups of the bridge's thread.
struct SerialPortBridge::Descriptors {
    OwnedFd master;
    OwnedFd stop; // an event counter: the bridge is being destroyed
    OwnedFd opened; // inotify on the slave: a program opens it
    // An event counter the transfers' completions count up. Shared with
    // those completions, which may come after the bridge is gone.
    std::shared_ptr<OwnedFd> finished;
};

// A transfer's buffer, shared with the transfer's completion: the driver
// may fill an IN buffer until the transfer ends, whether or not the bridge
// is still there.
struct SerialPortBridge::Buffer {
    std::array<std::uint8_t, kChunkBytes> bytes {};
};

std::unique_ptr<SerialPortBridge> SerialPortBridge::open(SimulatedHostController& host,
    std::uint8_t deviceAddress, std::uint8_t bulkIn, std::uint8_t bulkOut, const std::string& linkPath)
{
    auto descriptors = std::make_unique<Descriptors>();
    descriptors->master = OwnedFd(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    char slave[128] = {};
    if (!descriptors->master || ::grantpt(descriptors->master.get()) != 0
        || ::unlockpt(descriptors->master.get()) != 0
        || ::ptsname_r(descriptors->master.get(), slave, sizeof slave) != 0) {
        QV_LOG_ERROR("No pseudo-terminal for the serial port of USB device %u: %s", deviceAddress,
            std::strerror(errno));
        return nullptr;
    }
    if (!makeRaw(slave)) {
        QV_LOG_ERROR("Could not set up the serial port %s of USB device %u: %s", slave, deviceAddress,
            std::strerror(errno));
        return nullptr;
    }
    descriptors->stop = OwnedFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    descriptors->finished = std::make_shared<OwnedFd>(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    descriptors->opened = OwnedFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!descriptors->stop || !*descriptors->finished || !descriptors->opened
        || ::inotify_add_watch(descriptors->opened.get(), slave, IN_OPEN) < 0) {
        QV_LOG_ERROR("Could not watch the serial port %s of USB device %u: %s", slave, deviceAddress,
            std::strerror(errno));
        return nullptr;
    }

    std::string path = slave;
    if (!linkPath.empty()) {
        std::error_code error;
        const std::filesystem::path link(linkPath);
        std::filesystem::create_directories(link.parent_path(), error);
        // A link left by a process that ended without tearing down points at
        // a pair that is gone.
        std::filesystem::remove(link, error);
        std::filesystem::create_symlink(slave, link, error);
        if (error) {
            QV_LOG_ERROR("Could not link the serial port %s to %s: %s", slave, linkPath, error.message());
            return nullptr;
        }
        path = linkPath;
    }
    return std::unique_ptr<SerialPortBridge>(new SerialPortBridge(
        host, deviceAddress, bulkIn, bulkOut, std::move(descriptors), std::move(path), linkPath));
}

SerialPortBridge::SerialPortBridge(SimulatedHostController& host, std::uint8_t deviceAddress,
    std::uint8_t bulkIn, std::uint8_t bulkOut, std::unique_ptr<Descriptors> descriptors, std::string path,
    std::string link)
    : host_(host)
    , deviceAddress_(deviceAddress)
    , bulkIn_(bulkIn)
    , bulkOut_(bulkOut)
    , descriptors_(std::move(descriptors))
    , path_(std::move(path))
    , link_(std::move(link))
{
    thread_ = startLoggedThread([this] { bridgeThreadRoutine(); });
}

SerialPortBridge::~SerialPortBridge()
{
    signal(descriptors_->stop.get());
    thread_.join();
    // The master goes with descriptors_: a program that still has the port
    // open reads the end of it. Transfers still pending keep their buffers
    // and the completion counter until they end.
    if (!link_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(link_, ignored);
    }
}

void SerialPortBridge::bridgeThreadRoutine()
{
    const int master = descriptors_->master.get();
    const std::shared_ptr<OwnedFd> finishedFd = descriptors_->finished;
    const auto completion = [finishedFd](std::shared_ptr<Buffer> buffer) {
        // The buffer is held until the transfer ends, and let go with the
        // completion right after it.
        return [finishedFd, buffer = std::move(buffer)] {
            signal(finishedFd->get());
        };
    };

    // Whether a program has the port open (the master reports a hang-up
    // while nobody has the slave open), and whether what a program wrote
    // before it closed the port is still to be sent on: a program may open,
    // write and close before this thread has even seen the open.
    bool open = false;
    bool draining = false;
    const auto lookAtLine = [&] {
        pollfd probe { master, POLLIN, 0 };
        if (::poll(&probe, 1, 0) < 0)
            return;
        open = (probe.revents & (POLLHUP | POLLERR)) == 0;
        draining = !open && (probe.revents & POLLIN) != 0;
    };
    lookAtLine();
    bool deviceGone = false;
    // An IN transfer failed: nothing more is asked of the device until the
    // port is opened again, as a failing device would otherwise be asked
    // again and again at once. A program that stops hearing from its
    // device reopens the port.
    bool inFailed = false;

    // Port to device: one OUT transfer at a time keeps the bytes in order.
    std::shared_ptr<Buffer> outBuffer;
    std::shared_ptr<SimulatedTransfer> out;
    std::size_t outLength = 0;
    // Device to port: the pending IN transfer, and what it brought that the
    // port has not taken yet.
    std::shared_ptr<Buffer> inBuffer;
    std::shared_ptr<SimulatedTransfer> in;
    std::span<const std::uint8_t> toPort;

    const auto submitIn = [&] {
        if (in || deviceGone || inFailed || !open || !toPort.empty())
            return;
        inBuffer = std::make_shared<Buffer>();
        in = host_.submitTransfer(deviceAddress_, bulkIn_, inBuffer->bytes, 0, completion(inBuffer));
        if (!in)
            deviceGone = true;
    };
    // Reads what the program wrote and sends it on.
    enum class Read : std::uint8_t { Sent, Nothing, Closed };
    const auto readPort = [&] {
        outBuffer = std::make_shared<Buffer>();
        ssize_t count = 0;
        do
            count = ::read(master, outBuffer->bytes.data(), outBuffer->bytes.size());
        while (count < 0 && errno == EINTR);
        if (count <= 0)
            return count < 0 && errno == EAGAIN ? Read::Nothing : Read::Closed;
        outLength = static_cast<std::size_t>(count);
        out = host_.submitTransfer(deviceAddress_, bulkOut_, std::span(outBuffer->bytes.data(), outLength), 0,
            completion(outBuffer));
        if (!out)
            deviceGone = true;
        return Read::Sent;
    };
    const auto writePort = [&] {
        while (!toPort.empty()) {
            const ssize_t count = ::write(master, toPort.data(), toPort.size());
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && errno == EAGAIN)
                return;
            if (count <= 0) {
                // The program closed the port under the data: they are
                // lost with the line, as on a closed serial line.
                toPort = {};
                break;
            }
            toPort = toPort.subspan(static_cast<std::size_t>(count));
        }
        inBuffer.reset();
    };
    const auto finishTransfers = [&] {
        if (out) {
            if (const auto result = host_.wait(out, std::chrono::milliseconds { 0 })) {
                if (result->status == IOUSBHostCIMessageStatusOffline)
                    deviceGone = true;
                else if (result->status != IOUSBHostCIMessageStatusSuccess)
                    QV_LOG_WARNING("Serial port %s: the device refused %zu bytes (status %u)", path_,
                        outLength, result->status);
                out.reset();
                outBuffer.reset();
            }
        }
        if (in) {
            if (const auto result = host_.wait(in, std::chrono::milliseconds { 0 })) {
                in.reset();
                if (result->status == IOUSBHostCIMessageStatusSuccess && result->length > 0 && open)
                    toPort = std::span<const std::uint8_t>(inBuffer->bytes.data(), result->length);
                else if (result->status == IOUSBHostCIMessageStatusOffline)
                    deviceGone = true;
                else if (result->status != IOUSBHostCIMessageStatusSuccess)
                    inFailed = true;
                writePort();
            }
        }
    };

    submitIn();
    for (;;) {
        std::array<pollfd, 4> fds {};
        std::size_t count = 0;
        fds[count++] = { descriptors_->stop.get(), POLLIN, 0 };
        fds[count++] = { finishedFd->get(), POLLIN, 0 };
        fds[count++] = { descriptors_->opened.get(), POLLIN, 0 };
        // Closed, the master reports its hang-up at every poll: it is looked
        // at again only once the slave is opened, or while it still holds
        // what the program wrote.
        const short masterEvents
            = static_cast<short>((out || deviceGone ? 0 : POLLIN) | (toPort.empty() ? 0 : POLLOUT));
        const bool watchMaster = (open || draining) && masterEvents != 0;
        if (watchMaster)
            fds[count++] = { master, masterEvents, 0 };
        if (::poll(fds.data(), count, -1) < 0) {
            if (errno == EINTR)
                continue;
            QV_LOG_ERROR("Serial port %s stopped: %s", path_, std::strerror(errno));
            return;
        }
        if (fds[0].revents != 0)
            return;
        if (fds[1].revents != 0) {
            drain(finishedFd->get());
            finishTransfers();
        }
        if (fds[2].revents != 0) {
            drain(descriptors_->opened.get());
            const bool wasOpen = open;
            lookAtLine();
            if (open && !wasOpen)
                inFailed = false;
        }
        if (watchMaster && fds[3].revents != 0) {
            if ((fds[3].revents & POLLOUT) != 0)
                writePort();
            // After a hang-up, what the program wrote before it closed the
            // port still goes to the device, a chunk per completion.
            const bool hungUp = (fds[3].revents & (POLLHUP | POLLERR)) != 0;
            if (hungUp)
                open = false;
            if (!out && !deviceGone && (hungUp || (fds[3].revents & POLLIN) != 0)) {
                const Read read = readPort();
                if (read == Read::Closed)
                    open = false;
                draining = !open && read == Read::Sent;
            }
        }
        if (!open)
            toPort = {};
        if (toPort.empty() && !in)
            inBuffer.reset();
        submitIn();
    }
}
