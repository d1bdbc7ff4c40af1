// The rewrite's and the lookup's buffers hold lines of the user file, every hash among
// them; each is wiped before its memory goes back to the stack.

#include "textuser/piece_reader.h"
#include "textuser/working_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace {

const std::string marker = "$1$salt$HASHTHATMUSTGO";

// Raw storage that outlives the object built in it, so what the object left behind
// can be read once it is gone.
template <class T>
struct storage {
    alignas(T) unsigned char bytes[sizeof(T)];
    bool holds(std::string_view text) const
    {
        const auto* begin = reinterpret_cast<const char*>(bytes);
        return std::search(begin, begin + sizeof bytes, text.begin(), text.end()) != begin + sizeof bytes;
    }
};

TEST(TextUserBuffers, AReaderWipesWhatItRead)
{
    struct Case {
        const char* what;
        std::string content;
    };
    const std::string filler = "user:users:/home/user:$1$abcdefgh$0123456789012345678901\n";
    std::string long_file;
    while (long_file.size() < 3000)
        long_file += filler;
    const Case cases[] = {
        {"one short line", "alice:staff:/home/alice:" + marker + "\n"},
        // The unread tail is moved down before the last read; its old place must go too.
        {"the hash in the tail that the reader moves", long_file + "bob:staff:/home/bob:" + marker + "\n"},
        {"a line longer than a piece", std::string(3000, 'x') + ":g:/h:" + marker + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        const std::string path = dir.write("users", c.content);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        auto place = std::make_unique<storage<piece_reader>>();
        auto* reader = new (place->bytes) piece_reader(fd);
        std::string_view piece;
        std::string seen;
        while (reader->next(piece))
            seen.append(piece);
        ASSERT_EQ(seen, c.content); // the reader did read the hash
        reader->~piece_reader();
        ::close(fd);
        EXPECT_FALSE(place->holds(marker));
    }
}

TEST(TextUserBuffers, AWorkingFileWipesWhatItWasGiven)
{
    for (const bool finished : {true, false}) {
        SCOPED_TRACE(finished ? "written out" : "given up");
        temp_dir dir;
        auto place = std::make_unique<storage<working_file>>();
        auto* work = new (place->bytes) working_file(dir.file("users.1"));
        ASSERT_TRUE(work->created());
        ASSERT_TRUE(work->write("bob:staff:/home/bob:" + marker + "\n"));
        if (finished) {
            ASSERT_TRUE(work->finish());
        }
        work->~working_file();
        EXPECT_FALSE(place->holds(marker));
    }
}

} // namespace
