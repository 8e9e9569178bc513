/*
 * Keeps one CTR-DRBG behind a mutex: seed runs the seeding once and stores its result, and
 * generate checks that result before it draws. fill goes through generate as the library's
 * callbacks do, so both share one lock and one refusal rule.
 */
#include "RendezvousRandom.h"

#include <cstdio> // for std::snprintf

#include "MutexLock.h"

RendezvousRandom::RendezvousRandom()
    : RendezvousRandom(nullptr, nullptr)
{
}

RendezvousRandom::RendezvousRandom(EntropySource source, void* sourceContext)
{
    MutexLock lock(mutex_);
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&generator_);
    if (source == nullptr) {
        source_ = mbedtls_entropy_func;
        // Points into this object, so the default source works only while the object stays where
        // it is.
        sourceContext_ = &entropy_;
    } else {
        source_ = source;
        sourceContext_ = sourceContext;
    }
}

RendezvousRandom::~RendezvousRandom()
{
    MutexLock lock(mutex_);
    mbedtls_ctr_drbg_free(&generator_);
    mbedtls_entropy_free(&entropy_);
}

int RendezvousRandom::seed(const std::function<void(const std::string&)>& log)
{
    int result = 0;
    {
        MutexLock lock(mutex_);
        if (seedTried_)
            return seedResult_;
        seedTried_ = true;
        seedResult_ = mbedtls_ctr_drbg_seed(&generator_, source_, sourceContext_, nullptr, 0);
        result = seedResult_;
    }
    // Logged after the lock is released, so a log callback may call back into this object without
    // deadlock.
    if (result != 0 && log) {
        char text[64];
        std::snprintf(text, sizeof text, "Error %d initializing entropy", result);
        log(text);
    }
    return result;
}

int RendezvousRandom::fill(std::span<std::uint8_t> out)
{
    return generate(this, out.data(), out.size());
}

int RendezvousRandom::generate(void* self, unsigned char* out, std::size_t length)
{
    auto& random = *static_cast<RendezvousRandom*>(self);
    MutexLock lock(random.mutex_);
    // An unseeded DRBG would draw from an all-zero state: refuse instead.
    if (!random.seedTried_ || random.seedResult_ != 0)
        return MBEDTLS_ERR_CTR_DRBG_ENTROPY_SOURCE_FAILED;
    // A length above MBEDTLS_CTR_DRBG_MAX_REQUEST comes back as an error; it is not split into
    // smaller draws.
    return mbedtls_ctr_drbg_random(&random.generator_, out, length);
}
