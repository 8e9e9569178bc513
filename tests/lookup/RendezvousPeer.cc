/*
 * Starts the Python peer script as a child process and turns its output lines into names and
 * fields. The constructor maps Options to command-line arguments; after that, each query parses
 * the output collected so far again, so no parsed state can fall behind the process. Callers wait
 * for ready first, then read the port and the lines, and call finish at the end.
 */
#include "RendezvousPeer.h"

#include <sstream>

#include "ChildProcess.h"

namespace {

// Splits at spaces and then at the first '=', so "port=5 tail=a=b flag" gives port "5", tail "a=b"
// and flag with an empty value. A repeated name keeps its last value.
RendezvousPeer::Fields parseFields(const std::string& rest)
{
    RendezvousPeer::Fields fields;
    std::istringstream words(rest);
    std::string word;
    while (words >> word) {
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos)
            fields[word] = "";
        else
            fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return fields;
}

std::vector<std::string> outputLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream stream(output);
    std::string line;
    while (std::getline(stream, line))
        lines.push_back(line);
    return lines;
}

} // namespace

// The service and server addresses are the defaults in Options.
RendezvousPeer::Options RendezvousPeer::loopback(const std::string& caseName, bool stray)
{
    Options options;
    options.caseName = caseName;
    if (stray)
        options.stray = "127.0.0.6";
    return options;
}

RendezvousPeer::RendezvousPeer(const Options& options)
{
    std::vector<std::string> arguments { "/usr/bin/python3", QV_RENDEZVOUS_PEER_SCRIPT, "--case", options.caseName,
        "--service", options.service, "--server", options.server };
    // An option left empty is not passed at all, so the script applies its own default.
    if (!options.stray.empty())
        arguments.insert(arguments.end(), { "--stray", options.stray });
    if (!options.serviceNetns.empty())
        arguments.insert(arguments.end(), { "--service-netns", options.serviceNetns });
    if (!options.serverNetns.empty())
        arguments.insert(arguments.end(), { "--server-netns", options.serverNetns });
    if (!options.serveTls.empty())
        arguments.insert(arguments.end(), { "--serve-tls", options.serveTls });
    if (!options.servePlain.empty())
        arguments.insert(arguments.end(), { "--serve-plain", options.servePlain });
    if (!options.limit.empty())
        arguments.insert(arguments.end(), { "--limit", options.limit });
    process_ = std::make_unique<ChildProcess>(arguments);
}

// Defined here because unique_ptr needs the complete ChildProcess to destroy it, and the header
// only declares that class.
RendezvousPeer::~RendezvousPeer() = default;

bool RendezvousPeer::ready()
{
    return process_->waitForOutput("READY\n");
}

std::string RendezvousPeer::servicePort()
{
    const std::string endpoint = process_->waitForLine("SERVICE ");
    return endpoint.substr(endpoint.rfind(':') + 1);
}

RendezvousPeer::Fields RendezvousPeer::waitFor(const std::string& name, std::chrono::milliseconds limit)
{
    // The newline and the space tie the match to a whole name at the start of a line, so waiting
    // for KEY is not satisfied by a longer name.
    if (!process_->waitForOutput("\n" + name + " ", limit))
        return {};
    // front() relies on the wait above having seen at least one such line.
    return all(name).front();
}

std::vector<RendezvousPeer::Fields> RendezvousPeer::all(const std::string& name) const
{
    std::vector<Fields> found;
    for (const std::string& line : outputLines(process_->output())) {
        // A line with the name alone counts as a match with no fields.
        if (line == name)
            found.push_back({});
        else if (line.compare(0, name.size() + 1, name + " ") == 0)
            found.push_back(parseFields(line.substr(name.size() + 1)));
    }
    return found;
}

std::vector<std::string> RendezvousPeer::names() const
{
    std::vector<std::string> found;
    for (const std::string& line : outputLines(process_->output()))
        found.push_back(line.substr(0, line.find(' ')));
    return found;
}

RendezvousPeer::Fields RendezvousPeer::finish()
{
    // END goes first, since the counts are printed only as the script closes; the wait then
    // collects the process.
    process_->writeInput("END\n");
    const std::string counts = process_->waitForLine("COUNTS ");
    (void)process_->wait();
    return parseFields(counts);
}

std::string RendezvousPeer::output() const
{
    return process_->output();
}
