/*
 * Runs the openssl command-line tool to make the keys and certificates the TLS tests need, all as
 * files in one directory. The constructor creates the two authorities first, then for the server
 * and the client a key with a request, and then a certificate signed by the first authority. That
 * order matters, because each step reads files that an earlier one wrote. The later methods build
 * on the same files, so they work only on a fully constructed object.
 */
#include "TestPki.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include "ChildProcess.h"
#include "ReadFile.h"

namespace {

const std::string kOpenSsl = "/usr/bin/openssl";

// Runs one subcommand to its end and throws with the tool's output when the exit status is not 0.
// The subcommand must come first in arguments, since the error text names it.
void openssl(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command { kOpenSsl };
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess tool(command);
    tool.closeInput();
    if (tool.wait() != 0)
        throw std::runtime_error("openssl " + arguments.front() + " failed: " + tool.output());
}

// Replaces the target with the parts in the order given. PEM files are self-delimiting text
// blocks, so putting them one after another gives a valid file.
void concatenate(const std::filesystem::path& to, const std::vector<std::filesystem::path>& parts)
{
    std::ofstream out(to, std::ios::binary);
    for (const auto& part : parts)
        out << readFile(part);
}

} // namespace

TestPki::TestPki(const std::filesystem::path& directory)
    : directory_(directory)
{
    const auto path = [&](const std::string& name) {
        return (directory_ / name).string();
    };
    // Each authority is self-signed with a key of its own. -nodes leaves the keys unencrypted, so
    // signing later asks for no password.
    for (const char* ca : { "ca", "otherca" }) {
        openssl({ "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
            path(std::string(ca) + ".key"), "-out", path(std::string(ca) + ".pem"), "-subj",
            std::string("/CN=") + ca + " of the tests", "-days", "2" });
    }
    caFile = path("ca.pem");
    otherCaFile = path("otherca.pem");

    makeKeyAndRequest("server", "/CN=server");
    // Certificates from one authority need distinct serials: 0x1001 here, 0x1002 for the client
    // and 0x1003 for the long subject.
    sign("server", "0x1001");
    serverCert = path("server.pem");
    serverKey = path("server.key");

    makeKeyAndRequest("client", "/CN=client");
    sign("client", "0x1002");
    clientCertOnlyFile = path("client.pem");
    clientFile = path("client-with-key.pem");
    concatenate(clientFile, { path("client.pem"), path("client.key") });
    encryptedClientFile = path("client-encrypted.pem");
    writeEncryptedClientFile(encryptedClientFile, kPassword);
}

void TestPki::makeKeyAndRequest(const std::string& name, const std::string& subject) const
{
    const auto path = [&](const std::string& file) {
        return (directory_ / file).string();
    };
    openssl({ "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
        path(name + ".key"), "-out", path(name + ".csr"), "-subj", subject });
}

// Needs name.csr, ca.pem and ca.key in the directory and writes name.pem there.
void TestPki::sign(const std::string& name, const std::string& serial) const
{
    const auto path = [&](const std::string& file) {
        return (directory_ / file).string();
    };
    openssl({ "x509", "-req", "-in", path(name + ".csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
        "-set_serial", serial, "-days", "2", "-out", path(name + ".pem") });
}

void TestPki::writeEncryptedClientFile(const std::filesystem::path& file, const std::string& password) const
{
    // The key is written in the older PEM form with its cipher named in the
    // header: the TLS library decrypts that form with any AES key size.
    const std::filesystem::path key = file.string() + ".key";
    // Encrypts a copy of the client's key, which lands beside the target: for client-encrypted.pem
    // it is client-encrypted.pem.key.
    openssl({ "pkey", "-in", (directory_ / "client.key").string(), "-traditional", "-aes-128-cbc", "-passout",
        "pass:" + password, "-out", key.string() });
    concatenate(file, { directory_ / "client.pem", key });
}

std::filesystem::path TestPki::makeLongSubjectServerCert() const
{
    std::string subject = "/CN=server";
    // Each unit adds "/OU=" and 60 letters, 64 characters in all, so 16 of them give 1024 on top
    // of the common name. X.509 allows at most 64 characters in one unit, hence many units instead
    // of a long one.
    for (int unit = 0; unit < 16; ++unit)
        subject += "/OU=" + std::string(60, static_cast<char>('a' + unit));
    makeKeyAndRequest("longsubject", subject);
    sign("longsubject", "0x1003");
    return directory_ / "longsubject.pem";
}
