/*
 * Cuts a file into pieces out of one fixed buffer. next hands out views into buffer_ and calls
 * fill first whenever fewer than max_piece bytes wait and the file has not ended. fill moves the
 * unread bytes to the front and reads behind them.
 */
#include "textuser/piece_reader.h"

#include <cerrno>
#include <cstring>
#include <string.h>
#include <unistd.h>

piece_reader::~piece_reader()
{
    // filled_ reaches every byte any read wrote, including old copies that memmove left behind.
    explicit_bzero(buffer_, filled_);
}

void piece_reader::fill()
{
    // Keep the unread bytes and read behind them until a whole piece is at hand.
    if (begin_ > 0) {
        std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // Reading on until a full piece waits keeps a piece from being cut at a read boundary.
    while (end_ < max_piece && !at_end_) {
        const ssize_t got = ::read(fd_, buffer_ + end_, capacity - end_);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error_ = errno;
            return;
        }
        if (got == 0)
            at_end_ = true;
        end_ += static_cast<std::size_t>(got);
        if (end_ > filled_)
            filled_ = end_;
    }
}

bool piece_reader::next(std::string_view& piece)
{
    if (error_ != 0)
        return false;
    if (end_ - begin_ < max_piece && !at_end_) {
        fill();
        if (error_ != 0)
            return false;
    }
    const std::size_t available = end_ - begin_;
    if (available == 0)
        return false;
    // A 3000-character line with its newline comes out as 2047 bytes, then the other 954.
    const std::size_t limit = available < max_piece ? available : max_piece;
    const char* start = buffer_ + begin_;
    const void* newline = std::memchr(start, '\n', limit);
    const std::size_t length =
        newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1 : limit;
    piece = std::string_view(start, length);
    begin_ += length;
    return true;
}
