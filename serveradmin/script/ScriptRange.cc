#include "ScriptRange.h"

#include <algorithm> // for std::min
#include <iterator> // for std::prev
#include <stdexcept>
#include <utility> // for std::move

ScriptRange::ScriptRange(const std::shared_ptr<ScriptVector>& vector, bool keepAlive, int keptNesting)
    : vector_(vector)
    , nesting_(keepAlive ? keptNesting : 0)
    , end_(vector->size())
{
    if (keepAlive)
        keptAlive_ = ScriptValue(vector);
}

ScriptRange::ScriptRange(const std::shared_ptr<ScriptMap>& map, bool keepAlive, int keptNesting)
    : map_(map)
    , ofMap_(true)
    , nesting_(keepAlive ? keptNesting : 0)
{
    if (keepAlive)
        keptAlive_ = ScriptValue(map);
}

bool ScriptRange::empty() const
{
    return emptyForward();
}

ScriptRange::Element ScriptRange::front() const
{
    return reversed_ ? last() : first();
}

ScriptRange::Element ScriptRange::back() const
{
    return reversed_ ? first() : last();
}

void ScriptRange::popFront()
{
    if (reversed_)
        dropLast();
    else
        dropFirst();
}

void ScriptRange::popBack()
{
    if (reversed_)
        dropFirst();
    else
        dropLast();
}

std::shared_ptr<ScriptRange> ScriptRange::retro() const
{
    auto reversed = std::make_shared<ScriptRange>(*this);
    reversed->reversed_ = !reversed_;
    return reversed;
}

std::shared_ptr<ScriptVector> ScriptRange::lockVector() const
{
    auto vector = vector_.lock();
    if (!vector)
        throw std::logic_error("the Vector of the range no longer exists");
    return vector;
}

std::shared_ptr<ScriptMap> ScriptRange::lockMap() const
{
    auto map = map_.lock();
    if (!map)
        throw std::logic_error("the Map of the range no longer exists");
    return map;
}

bool ScriptRange::emptyForward() const
{
    if (!ofMap_) {
        const auto vector = lockVector();
        return std::min(end_, vector->size()) <= begin_;
    }
    const auto map = lockMap();
    const auto it = after_ ? map->upper_bound(*after_) : map->begin();
    return it == map->end() || (before_ && !(it->first < *before_));
}

ScriptRange::Element ScriptRange::first() const
{
    if (emptyForward())
        throw std::out_of_range("the range is empty");
    if (!ofMap_) {
        auto vector = lockVector();
        const ScriptValue* value = &(*vector)[begin_];
        return Element { nullptr, value, std::move(vector) };
    }
    auto map = lockMap();
    const auto it = after_ ? map->upper_bound(*after_) : map->begin();
    return Element { &it->first, &it->second, std::move(map) };
}

ScriptRange::Element ScriptRange::last() const
{
    if (emptyForward())
        throw std::out_of_range("the range is empty");
    if (!ofMap_) {
        auto vector = lockVector();
        const ScriptValue* value = &(*vector)[std::min(end_, vector->size()) - 1];
        return Element { nullptr, value, std::move(vector) };
    }
    auto map = lockMap();
    const auto it = std::prev(before_ ? map->lower_bound(*before_) : map->end());
    return Element { &it->first, &it->second, std::move(map) };
}

void ScriptRange::dropFirst()
{
    const Element element = first();
    if (element.key)
        after_ = *element.key;
    else
        ++begin_;
}

void ScriptRange::dropLast()
{
    const Element element = last();
    if (element.key) {
        before_ = *element.key;
    } else {
        const auto vector = lockVector();
        end_ = std::min(end_, vector->size()) - 1;
    }
}
