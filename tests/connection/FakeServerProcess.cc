#include "FakeServerProcess.h"

#include <sstream>

namespace {

// Returns only lines that have their line feed. With "a\nb\nc" the result is a and b, since c may
// still be half written by the server.
std::vector<std::string> lines(const std::string& output)
{
    std::vector<std::string> found;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        found.push_back(output.substr(start, end - start));
    return found;
}

// Takes two digits per byte, so "0100" gives 1 and 0. A single digit left at the end is ignored,
// and a pair that is not hex makes std::stoul throw.
std::vector<std::uint8_t> bytesFromHex(const std::string& hex)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// "FRAME type=1 requestTag=2 ... header=0100... payload=abcd"
std::optional<FakeServerProcess::Frame> parseFrame(const std::string& line)
{
    if (line.rfind("FRAME ", 0) != 0)
        return std::nullopt;
    FakeServerProcess::Frame frame;
    // Six characters are the length of "FRAME ", tested just above.
    std::istringstream words(line.substr(6));
    for (std::string word; words >> word;) {
        const auto equals = word.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        // Unknown keys are passed over and missing ones leave the field's default. A payload
        // written as "-" leaves the vector empty.
        if (key == "type")
            frame.type = std::stoi(value);
        else if (key == "requestTag")
            frame.requestTag = std::stoull(value);
        else if (key == "deviceAddress")
            frame.deviceAddress = static_cast<std::uint32_t>(std::stoul(value));
        else if (key == "payloadLength")
            frame.payloadLength = static_cast<std::uint32_t>(std::stoul(value));
        else if (key == "compressedSize")
            frame.compressedSize = static_cast<std::uint32_t>(std::stoul(value));
        else if (key == "session")
            frame.session = std::stoi(value);
        else if (key == "header")
            frame.header = bytesFromHex(value);
        else if (key == "payload" && value != "-")
            frame.payload = bytesFromHex(value);
    }
    return frame;
}

} // namespace

FakeServerProcess::FakeServerProcess()
    : FakeServerProcess(Options {})
{
}

FakeServerProcess::FakeServerProcess(const Options& options)
{
    std::vector<std::string> arguments { "/usr/bin/python3", QV_PEER_DIR "/fake_server.py" };
    for (const std::string& setting : options.hello) {
        arguments.push_back("--hello");
        arguments.push_back(setting);
    }
    if (!options.answerHello)
        arguments.push_back("--no-hello");
    // The certificate alone decides on TLS; the key is passed along with it.
    if (!options.certificate.empty()) {
        arguments.insert(arguments.end(),
            { "--tls", "--cert", options.certificate.string(), "--key", options.key.string() });
    }
    arguments.insert(arguments.end(), options.extraArguments.begin(), options.extraArguments.end());
    process_ = std::make_unique<ChildProcess>(arguments);
    const std::string port = process_->waitForLine("PORT ");
    port_ = port.empty() ? 0 : std::stoi(port);
}

bool FakeServerProcess::command(const std::string& line, std::chrono::milliseconds limit)
{
    // Taken before the line is written, so that the answer to an earlier, identical command is not
    // mistaken for this one.
    const std::size_t offset = process_->output().size();
    process_->writeInput(line + "\n");
    // Either answer ends in a line feed; which one it was decides.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::string output = process_->output();
        // The line feed is part of the match, so "OK usb-gone 70" does not answer "usb-gone 7". A
        // refusal is matched without it, which leaves room for a reason behind the command.
        if (output.find("OK " + line + "\n", offset) != std::string::npos)
            return true;
        if (output.find("ERROR " + line, offset) != std::string::npos)
            return false;
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Waiting from the end of the copy just searched means that output which came in meanwhile
        // is noticed at once.
        if (left.count() <= 0 || !process_->waitForOutput("\n", left, output.size()))
            return false;
    }
}

std::vector<FakeServerProcess::Frame> FakeServerProcess::frames() const
{
    std::vector<Frame> found;
    for (const std::string& line : lines(process_->output())) {
        if (auto frame = parseFrame(line))
            found.push_back(std::move(*frame));
    }
    return found;
}

std::optional<FakeServerProcess::Frame> FakeServerProcess::findFrame(int type, std::size_t index) const
{
    std::size_t seen = 0;
    for (const std::string& line : lines(process_->output())) {
        auto frame = parseFrame(line);
        // The count goes up only for frames of the wanted type, because && skips seen++ for the
        // others.
        if (frame && frame->type == type && seen++ == index)
            return frame;
    }
    return std::nullopt;
}

bool FakeServerProcess::waitForLine(const std::string& text, std::chrono::milliseconds limit)
{
    // The check scans the output from its beginning, so a line printed before this call counts as
    // well.
    return waitUntil(
        [&] {
            for (const std::string& line : lines(process_->output())) {
                if (line.rfind(text, 0) == 0)
                    return true;
            }
            return false;
        },
        limit);
}

bool FakeServerProcess::waitUntil(const std::function<bool()>& check, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Taken before the check, so that a line written while it runs
        // ends the wait below at once.
        const std::size_t seen = process_->output().size();
        // The check runs before the time is looked at, so it is tested at least once even with a
        // limit of zero.
        if (check())
            return true;
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !process_->waitForOutput("\n", left, seen))
            return false;
    }
}
