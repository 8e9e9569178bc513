/*
 * Queues lines from several threads under one mutex and moves them out in arrival order. Each
 * share has its own line and byte room, so one filling up leaves the others theirs. Closing
 * refuses new lines but keeps those queued.
 */
#include "LogHandOver.h"

#include <utility> // for std::move

#include "MutexLock.h"

LogHandOver::LogHandOver(std::size_t maxLines, std::size_t maxBytes)
    : maxLines_(maxLines)
    , maxBytes_(maxBytes)
{
}

std::size_t LogHandOver::bytesOf(const Line& line)
{
    // The text's characters as the toolkit stores them, and the record
    // around them.
    return sizeof(Line) + line.text.length() * sizeof(wxChar);
}

LogHandOver::Pushed LogHandOver::push(Line line)
{
    const std::size_t size = bytesOf(line);
    MutexLock lock(mutex_);
    if (!open_)
        return Pushed::Closed;
    Room& room = used_[static_cast<std::size_t>(line.share)];
    // With 900 of 1000 bytes used, a line of 150 is left out and one of 80 still fits.
    if (room.lines >= maxLines_ || room.bytes + size > maxBytes_) {
        ++leftOut_;
        return Pushed::LeftOut;
    }
    const bool wasEmpty = lines_.empty();
    ++room.lines;
    room.bytes += size;
    lines_.push_back(std::move(line));
    return wasEmpty ? Pushed::First : Pushed::Queued;
}

std::uint64_t LogHandOver::take(std::size_t max, std::deque<Line>& out)
{
    MutexLock lock(mutex_);
    for (; max != 0 && !lines_.empty(); --max) {
        Room& room = used_[static_cast<std::size_t>(lines_.front().share)];
        --room.lines;
        // Measured before the move, which may empty the text, so that exactly what push added is
        // given back.
        room.bytes -= bytesOf(lines_.front());
        out.push_back(std::move(lines_.front()));
        lines_.pop_front();
    }
    const std::uint64_t leftOut = leftOut_;
    // Cleared under the same lock, so each left-out line is reported once.
    leftOut_ = 0;
    return leftOut;
}

bool LogHandOver::empty() const
{
    MutexLock lock(mutex_);
    return lines_.empty();
}

void LogHandOver::open()
{
    MutexLock lock(mutex_);
    open_ = true;
}

void LogHandOver::close()
{
    MutexLock lock(mutex_);
    open_ = false;
}
