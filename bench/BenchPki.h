#pragma once

#include <string>

#include "TempDir.h"

// A CA and a server certificate signed by it, made with the openssl tool in
// a folder of its own, for the benchmarks' TLS servers. Made once, on first
// use: ok says whether the tool made them.
class BenchPki {
public:
    static BenchPki& instance();

    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] const std::string& caFile() const { return caFile_; }
    [[nodiscard]] const std::string& serverCert() const { return serverCert_; }
    [[nodiscard]] const std::string& serverKey() const { return serverKey_; }

private:
    BenchPki();

    TempDir directory_;
    std::string caFile_;
    std::string serverCert_;
    std::string serverKey_;
    bool ok_ = false;
};
