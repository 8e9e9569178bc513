#pragma once

#include <filesystem>
#include <string>

// Certificates for TLS tests, made with the openssl tool in a directory the
// caller owns: a CA, a second CA that signed nothing of ours, a server
// certificate, and client certificate files that hold the certificate and
// its key together, as the client reads them.
class TestPki {
public:
    static constexpr const char* kPassword = "secret";

    // Throws when the openssl tool fails.
    explicit TestPki(const std::filesystem::path& directory);

    std::filesystem::path caFile;
    std::filesystem::path otherCaFile;
    std::filesystem::path serverCert;
    std::filesystem::path serverKey;
    std::filesystem::path clientFile; // certificate and plain key
    std::filesystem::path encryptedClientFile; // certificate and key encrypted with kPassword
    std::filesystem::path clientCertOnlyFile; // the certificate without its key

    // A server certificate signed by the CA whose subject holds so many
    // units that its description is longer than a kilobyte; returns the
    // certificate, the key is written beside it with extension ".key".
    std::filesystem::path makeLongSubjectServerCert() const;
    // Writes the client certificate with its key encrypted under password
    // to file.
    void writeEncryptedClientFile(const std::filesystem::path& file, const std::string& password) const;

private:
    void makeKeyAndRequest(const std::string& name, const std::string& subject) const;
    void sign(const std::string& name, const std::string& serial) const;

    std::filesystem::path directory_;
};
