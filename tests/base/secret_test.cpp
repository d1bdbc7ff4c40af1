// The self-wiping secret: every buffer it lets go of is all zero bytes by then.

#include "base/secret.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace {

// A heap that remembers every block it hands out and, on its return, whether any byte of
// it was still set.
struct recording_heap {
    static inline std::map<void*, std::size_t> live;
    static inline int returned = 0;
    static inline int returned_dirty = 0;

    static void* allocate(std::size_t size)
    {
        void* block = std::malloc(size);
        // Garbage, so that a buffer nobody wrote is not taken for a wiped one.
        std::memset(block, 0xa5, size);
        live[block] = size;
        return block;
    }
    static void release(void* block) noexcept
    {
        const auto found = live.find(block);
        ++returned;
        const auto* bytes = static_cast<const unsigned char*>(block);
        for (std::size_t i = 0; i < found->second; ++i) {
            if (bytes[i] != 0) {
                ++returned_dirty;
                break;
            }
        }
        live.erase(found);
        std::free(block);
    }
    static void reset()
    {
        returned = returned_dirty = 0;
    }
};

using recorded_secret = basic_secret<recording_heap>;

recorded_secret typed(const std::string& text)
{
    recorded_secret password;
    for (const char c : text)
        password.push_back(c);
    return password;
}

TEST(Secret, WipesEveryBufferItLetsGo)
{
    recording_heap::reset();
    {
        const std::string text(300, 'p');
        recorded_secret grown = typed(text);              // left three smaller buffers behind
        recorded_secret moved = std::move(grown);         // the moved-from one holds none
        recorded_secret copied = moved;                   // a copy is a buffer of its own
        copied = typed("another");                        // the copy's buffer goes
        moved.append(std::string(700, 'q'));              // grows again
        recorded_secret area = recorded_secret::zeroed(128);
        area = std::move(copied);                         // the area's buffer goes
        EXPECT_EQ(moved.view(), text + std::string(700, 'q'));
        EXPECT_EQ(area.view(), "another");
    }
    EXPECT_TRUE(recording_heap::live.empty());
    EXPECT_GE(recording_heap::returned, 8);
    EXPECT_EQ(recording_heap::returned_dirty, 0);
}

TEST(Secret, KeepsTheTextAndComparesByContent)
{
    const std::string long_text(1000, 'k');
    const secret a(long_text);
    EXPECT_EQ(a.view(), long_text);
    EXPECT_EQ(std::string(a.c_str()), long_text);
    EXPECT_TRUE(a == secret(long_text));
    EXPECT_FALSE(a == secret(long_text + "x"));
    EXPECT_FALSE(secret("ab") == secret("ac"));
    EXPECT_TRUE(secret() == secret(""));
    EXPECT_STREQ(secret().c_str(), "");
    // A NUL byte is part of the text, not its end.
    EXPECT_FALSE(secret(std::string("ab\0c", 4)) == secret("ab"));

    const secret area = secret::zeroed(40);
    EXPECT_EQ(area.size(), 40u);
    EXPECT_EQ(area.view(), std::string(40, '\0'));
}

// What a C library is handed it frees itself: an empty text is still a text, and a secret
// that never held one hands over none.
TEST(Secret, HandsItsBufferToTheCLibrary)
{
    c_secret answer("pw");
    char* handed = answer.release();
    ASSERT_NE(handed, nullptr);
    EXPECT_STREQ(handed, "pw");
    EXPECT_TRUE(answer.empty());
    std::free(handed);

    c_secret empty("");
    char* blank = empty.release();
    ASSERT_NE(blank, nullptr);
    EXPECT_STREQ(blank, "");
    std::free(blank);

    c_secret never;
    EXPECT_EQ(never.release(), nullptr);
}

// A secret may grow by a text that lies in its own buffer.
TEST(Secret, AppendsItself)
{
    recording_heap::reset();
    {
        recorded_secret text = typed("abc");
        text.append(text.view());
        EXPECT_EQ(text.view(), "abcabc");
        recorded_secret area = recorded_secret::zeroed(3);
        area.append(area.view());
        EXPECT_EQ(area.view(), std::string(6, '\0'));
    }
    EXPECT_EQ(recording_heap::returned_dirty, 0);
}

} // namespace
