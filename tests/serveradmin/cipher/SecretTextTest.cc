// The password's text and the memory under it: every buffer that held the
// secret is seen as it is given up, through an upstream resource that
// records the bytes of each block it gets back, and the text's own inline
// buffer is read from the storage it lived in.

#include <algorithm>
#include <cstddef>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "SecretText.h"
#include "WipingMemoryResource.h"

namespace {

// Hands out blocks from new and delete and keeps a copy of each block's
// bytes as it comes back.
class RecordingResource : public std::pmr::memory_resource {
public:
    std::vector<std::string> returned;

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override
    {
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override
    {
        returned.emplace_back(static_cast<const char*>(block), bytes);
        std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

bool allZero(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char byte) { return byte == '\0'; });
}

const std::string kLongPassword = "correct horse battery staple, twice over";

TEST(WipingMemoryResourceTest, aBlockIsZeroWhenItGoesBack)
{
    RecordingResource upstream;
    WipingMemoryResource wiping(&upstream);
    {
        std::pmr::string text(kLongPassword, &wiping);
        text += text;
    }
    // The first block when the text grew, the second when it ended.
    ASSERT_EQ(upstream.returned.size(), 2U);
    for (const std::string& block : upstream.returned) {
        EXPECT_GE(block.size(), kLongPassword.size());
        EXPECT_TRUE(allZero(block));
    }
}

TEST(SecretTextTest, everyBufferThatHeldItIsWiped)
{
    struct Row {
        const char* name;
        std::string first;
        std::string second;
    };
    const Row rows[] = {
        { "a long text replaced by a longer one", kLongPassword, kLongPassword + kLongPassword },
        { "a long text replaced by a short one", kLongPassword, "pw" },
        { "a short text replaced by a long one", "pw", kLongPassword },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingResource upstream;
        WipingMemoryResource wiping(&upstream);
        alignas(SecretText) unsigned char storage[sizeof(SecretText)];
        auto* secret = new (storage) SecretText(row.first, &wiping);
        EXPECT_EQ(secret->view(), row.first);
        secret->assign(row.second);
        EXPECT_EQ(secret->view(), row.second);
        secret->~SecretText();
        for (const std::string& block : upstream.returned)
            EXPECT_TRUE(allZero(block));
        // A short text lives inside the object: nothing of either text is
        // left in the storage it had.
        const std::string_view left(reinterpret_cast<const char*>(storage), sizeof storage);
        EXPECT_EQ(left.find("pw"), std::string_view::npos);
        EXPECT_EQ(left.find(kLongPassword.substr(0, 8)), std::string_view::npos);
    }
}

TEST(SecretTextTest, clearLeavesNothingOfTheText)
{
    RecordingResource upstream;
    WipingMemoryResource wiping(&upstream);
    SecretText secret("s3cret", &wiping);
    secret.clear();
    EXPECT_TRUE(secret.empty());
    secret.assign(kLongPassword);
    secret.clear();
    secret.assign("next");
    EXPECT_EQ(secret.view(), "next");
    for (const std::string& block : upstream.returned)
        EXPECT_TRUE(allZero(block));
}

} // namespace
