/*
 * Builds the certificates with one shell script on the first call to instance(); the three paths
 * are filled in even when that script fails.
 */
#include "BenchPki.h"

#include <cstdlib>

BenchPki& BenchPki::instance()
{
    static BenchPki made;
    return made;
}

BenchPki::BenchPki()
    : caFile_((directory_ / "ca.pem").string())
    , serverCert_((directory_ / "server.pem").string())
    , serverKey_((directory_ / "server.key").string())
{
    const std::string script = "cd " + directory_.path().string()
        + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "
          "/CN=bench-ca"
          " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=server"
          " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem "
          "-days 2"
          " > /dev/null 2>&1";
    // The && chain stops at the first step that fails, so status 0 means all three openssl calls
    // succeeded.
    ok_ = std::system(script.c_str()) == 0;
}
