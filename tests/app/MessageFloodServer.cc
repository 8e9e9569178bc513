/*
 * Runs the flooding script as a child process and learns all it knows of it from the lines the
 * script prints: its port at construction, then its progress and the end of its session.
 */
#include "MessageFloodServer.h"

#include "ClientProgram.h"

MessageFloodServer::MessageFloodServer(const std::string& kind, const std::vector<std::string>& hello)
    : process_(commandLine(kind, hello))
{
    // Blocks until the port is printed or the limit passes; an empty answer becomes 0, since stoi
    // would throw on it.
    const std::string port = process_.waitForLine("PORT ", kStepLimit);
    port_ = port.empty() ? 0 : std::stoi(port);
}

std::vector<std::string> MessageFloodServer::commandLine(
    const std::string& kind, const std::vector<std::string>& hello)
{
    std::vector<std::string> arguments { "/usr/bin/python3", QV_APP_PEER_DIR "/message_flood_server.py",
        "--kind", kind };
    for (const std::string& change : hello)
        arguments.insert(arguments.end(), { "--hello", change });
    return arguments;
}

bool MessageFloodServer::waitFor(const std::string& line, std::chrono::milliseconds limit)
{
    return process_.waitForOutput(line + "\n", limit);
}

bool MessageFloodServer::sessionEnded() const
{
    const std::string all = process_.output();
    return all.find("SESSION CLOSED") != std::string::npos || all.find("FLOOD CUT") != std::string::npos;
}
