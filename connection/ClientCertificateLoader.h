#pragma once

#include <string>

#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <wx/string.h>

// Loads a client certificate file (certificate and private key together)
// into a TLS client configuration, for every transport that presents one.
//
// An encrypted key is opened with the password that last opened the same
// file in this process, else with the user's answers: up to three
// questions, each posted to the main thread and waited for. The password
// that opens the key is remembered for the next connection.
//
// Runs on a connection's connect thread, never on the main thread, which
// is the one that answers.
class ClientCertificateLoader {
public:
    // where completes the failure texts: "to host:port", "via Skylane".
    explicit ClientCertificateLoader(const wxString& where);

    // Fills chain and key from the file at path and makes them config's
    // own certificate. The empty text on success, else the failure text.
    [[nodiscard]] wxString load(const wxString& path, mbedtls_x509_crt& chain, mbedtls_pk_context& key,
        mbedtls_ssl_config& config) const;

private:
    // Posts the question and waits for the answer, in the form the key
    // parser takes; empty when the user cancelled.
    [[nodiscard]] static std::string askForPassword();

    const wxString where_;
};
