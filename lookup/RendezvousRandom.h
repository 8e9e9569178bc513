#pragma once

#include <cstddef> // for std::size_t
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include "Mutex.h"
#include "ThreadAnnotations.h"

// The random generator of the rendezvous keys and of the client's PIN: the
// TLS library's entropy source and a CTR-DRBG seeded from it with no
// personalisation data. One object serves the whole process; its owner
// seeds it once, and every draw, from any thread, is made under its lock,
// since the DRBG keeps state between draws.
class RendezvousRandom {
public:
    using EntropySource = int (*)(void* context, unsigned char* out, std::size_t length);

    RendezvousRandom();
    // Seeds from the given source instead of the library's entropy pool;
    // lets a test show what a failing source does.
    RendezvousRandom(EntropySource source, void* sourceContext);
    ~RendezvousRandom();

    RendezvousRandom(const RendezvousRandom&) = delete;
    RendezvousRandom& operator=(const RendezvousRandom&) = delete;
    RendezvousRandom(RendezvousRandom&&) = delete;
    RendezvousRandom& operator=(RendezvousRandom&&) = delete;

    // Seeds the generator the first time; later calls change nothing and
    // return the first result. A failure is written once through log as
    // "Error %d initializing entropy" with the library's code, and leaves
    // a generator that refuses every draw.
    int seed(const std::function<void(const std::string&)>& log) QV_EXCLUDES(mutex_);

    // Fills out; 0 or the library's error code.
    [[nodiscard]] int fill(std::span<std::uint8_t> out) QV_EXCLUDES(mutex_);

    // The generator as the library's key functions take it: pass
    // &RendezvousRandom::generate with the object as its context.
    static int generate(void* self, unsigned char* out, std::size_t length);

private:
    Mutex mutex_;
    EntropySource source_ QV_GUARDED_BY(mutex_);
    void* sourceContext_ QV_GUARDED_BY(mutex_);
    mbedtls_entropy_context entropy_ QV_GUARDED_BY(mutex_);
    mbedtls_ctr_drbg_context generator_ QV_GUARDED_BY(mutex_);
    bool seedTried_ QV_GUARDED_BY(mutex_) = false;
    int seedResult_ QV_GUARDED_BY(mutex_) = 0;
};
