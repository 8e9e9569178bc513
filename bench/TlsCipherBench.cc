// What TLS itself costs, beside which the TLS framing rows of FramingBench
// are read: the cipher suite the client's TLS transport agrees on with the
// benchmark's TLS server and with the tests' TLS peer (the stand-in server
// in Python), and Mbed TLS's own speed for that suite's cipher, sealing and
// opening full records (16 KiB of plaintext, an 8-byte explicit nonce and a
// 13-byte header as additional data, as TLS 1.2 does) in memory, with no
// socket and no framing. The label names the suite.

#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <mbedtls/cipher.h>
#include <mbedtls/ssl.h>
#include <mbedtls/ssl_ciphersuites.h>

#include "BenchPki.h"
#include "FakeApplication.h"
#include "FakeServerProcess.h"
#include "TCPTransport.h"
#include "TlsServerTransport.h"

namespace {

constexpr std::size_t kRecordPlaintext = MBEDTLS_SSL_OUT_CONTENT_LEN;
constexpr std::size_t kTagBytes = 16;

FakeApplication& tlsApplication()
{
    static FakeApplication application(FakeApplication::Writes::Ignored);
    application.set("/General/SSLCAFile", BenchPki::instance().caFile());
    return application;
}

// The suite the client agrees on with the benchmark's own TLS server.
std::string suiteWithBenchServer()
{
    int fds[2];
    if (!BenchPki::instance().ok() || ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return {};
    FakeApplication& application = tlsApplication();
    TlsServerTransport server(application, fds[1], BenchPki::instance().serverCert().c_str(),
        BenchPki::instance().serverKey().c_str());
    auto handshake = std::async(std::launch::async, [&server] { return server.handshake(); });
    TCPTransport client(fds[0], &application, "127.0.0.1", 7574, true);
    const bool serverOk = handshake.get();
    return serverOk && client.setupSucceeded() ? client.cipherSuite() : std::string();
}

// The suite the client agrees on with the tests' TLS peer.
std::string suiteWithTestPeer()
{
    if (!BenchPki::instance().ok())
        return {};
    FakeServerProcess peer(
        { .certificate = BenchPki::instance().serverCert(), .key = BenchPki::instance().serverKey() });
    if (peer.port() == 0)
        return {};
    TCPTransport client(-1, &tlsApplication(), "127.0.0.1", peer.port(), true);
    if (!client.connect().empty())
        return {};
    std::string suite = client.cipherSuite();
    client.close();
    client.freeSSL();
    return suite;
}

const std::string& benchServerSuite()
{
    static const std::string suite = suiteWithBenchServer();
    return suite;
}

const std::string& testPeerSuite()
{
    static const std::string suite = suiteWithTestPeer();
    return suite;
}

// Seals (encrypt true) or opens records with the cipher of the suite.
void runRecords(benchmark::State& state, const std::string& suite, bool encrypt)
{
    const mbedtls_ssl_ciphersuite_t* info = mbedtls_ssl_ciphersuite_from_string(suite.c_str());
    const mbedtls_cipher_info_t* cipher = info ? mbedtls_cipher_info_from_type(info->cipher) : nullptr;
    if (!cipher
        || (cipher->mode != MBEDTLS_MODE_GCM && cipher->mode != MBEDTLS_MODE_CCM
            && cipher->mode != MBEDTLS_MODE_CHACHAPOLY)) {
        state.SkipWithError(("no AEAD suite agreed: " + suite).c_str());
        return;
    }
    mbedtls_cipher_context_t context;
    mbedtls_cipher_init(&context);
    std::vector<unsigned char> key(cipher->key_bitlen / 8, 0x5A);
    std::mt19937 random(1);
    std::vector<unsigned char> plain(kRecordPlaintext);
    for (auto& byte : plain)
        byte = static_cast<unsigned char>(random());
    std::vector<unsigned char> sealed(kRecordPlaintext + kTagBytes);
    std::vector<unsigned char> opened(kRecordPlaintext);
    unsigned char nonce[12] = { 1, 2, 3, 4 };
    const std::size_t nonceBytes = cipher->mode == MBEDTLS_MODE_CHACHAPOLY ? 12 : cipher->iv_size;
    unsigned char header[13] = {};
    std::size_t length = 0;

    bool ok = mbedtls_cipher_setup(&context, cipher) == 0
        && mbedtls_cipher_setkey(&context, key.data(), static_cast<int>(cipher->key_bitlen), MBEDTLS_ENCRYPT)
            == 0
        && mbedtls_cipher_auth_encrypt_ext(&context, nonce, nonceBytes, header, sizeof header, plain.data(),
               plain.size(), sealed.data(), sealed.size(), &length, kTagBytes)
            == 0;
    if (ok && !encrypt)
        ok = mbedtls_cipher_setkey(
                 &context, key.data(), static_cast<int>(cipher->key_bitlen), MBEDTLS_DECRYPT)
            == 0;
    if (!ok) {
        mbedtls_cipher_free(&context);
        state.SkipWithError("the cipher could not be set up");
        return;
    }
    for (auto _ : state) {
        const int result = encrypt
            ? mbedtls_cipher_auth_encrypt_ext(&context, nonce, nonceBytes, header, sizeof header,
                plain.data(), plain.size(), sealed.data(), sealed.size(), &length, kTagBytes)
            : mbedtls_cipher_auth_decrypt_ext(&context, nonce, nonceBytes, header, sizeof header,
                sealed.data(), sealed.size(), opened.data(), opened.size(), &length, kTagBytes);
        if (result != 0) {
            state.SkipWithError("a record failed");
            break;
        }
        benchmark::DoNotOptimize(length);
    }
    mbedtls_cipher_free(&context);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRecordPlaintext));
    state.SetLabel(suite);
}

void BM_TlsRecordCipher(benchmark::State& state, bool withTestPeer, bool encrypt)
{
    runRecords(state, withTestPeer ? testPeerSuite() : benchServerSuite(), encrypt);
}

} // namespace

BENCHMARK_CAPTURE(BM_TlsRecordCipher, benchServerSeal, false, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TlsRecordCipher, benchServerOpen, false, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TlsRecordCipher, testPeerSeal, true, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TlsRecordCipher, testPeerOpen, true, false)->Unit(benchmark::kMicrosecond);
