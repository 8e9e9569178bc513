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

bool LogHandOver::push(Line line)
{
    const std::size_t size = bytesOf(line);
    MutexLock lock(mutex_);
    if (lines_.size() >= maxLines_ || bytes_ + size > maxBytes_) {
        ++leftOut_;
        return false;
    }
    const bool wasEmpty = lines_.empty();
    bytes_ += size;
    lines_.push_back(std::move(line));
    return wasEmpty;
}

std::uint64_t LogHandOver::take(std::size_t max, std::deque<Line>& out)
{
    MutexLock lock(mutex_);
    for (; max != 0 && !lines_.empty(); --max) {
        bytes_ -= bytesOf(lines_.front());
        out.push_back(std::move(lines_.front()));
        lines_.pop_front();
    }
    const std::uint64_t leftOut = leftOut_;
    leftOut_ = 0;
    return leftOut;
}

bool LogHandOver::empty() const
{
    MutexLock lock(mutex_);
    return lines_.empty();
}
