#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "ScriptValue.h"

// A view over a Vector or a Map that a script walks from the front, the
// back or both. It copies nothing when made and sees the container as it
// is at each step: a Vector that shrank ends the view early, a key erased
// from a Map is passed over, and a key added inside the view's bounds is
// met.
//
// A view of a container that nothing else refers to (range([1, 2])) keeps
// it alive; such a container cannot be reached to be changed, so no value
// can come to hold the view. Any other container is held weakly: a view
// kept in its own container would otherwise make a cycle that outlives
// the engine. A view whose container is gone fails on use.
class ScriptRange {
public:
    // One element: a Vector's, or a Map's key and value. It holds its
    // container, which the view may hold only weakly: copying the element
    // checks the data budget, and that check frees the cells no variable
    // holds any more, perhaps the only one that held the container. The
    // pointers stay valid until script code runs and changes the
    // container, so the caller copies what it keeps before any does.
    struct Element {
        const std::string* key = nullptr; // null for a Vector
        const ScriptValue* value = nullptr;
        std::shared_ptr<const void> container;
    };

    // keptNesting: how deep values nest in a container kept alive; the
    // view counts as that deep wherever it is stored.
    ScriptRange(const std::shared_ptr<ScriptVector>& vector, bool keepAlive, int keptNesting = 0);
    ScriptRange(const std::shared_ptr<ScriptMap>& map, bool keepAlive, int keptNesting = 0);

    // Each throws std::logic_error when the container is gone; front, back
    // and the pops throw std::out_of_range on an empty view.
    bool empty() const;
    Element front() const;
    Element back() const;
    void popFront();
    void popBack();

    // The same view walked the other way: its front is this one's back.
    std::shared_ptr<ScriptRange> retro() const;

    // The container the view keeps alive (null when it holds it weakly):
    // nothing else refers to it, so the engine's count of its data must
    // look here to find it.
    const ScriptValue& keptAlive() const { return keptAlive_; }
    int nesting() const { return nesting_; }
    // Bytes a copy of the view copies: the keys it remembers of a Map.
    std::size_t keyBytes() const
    {
        return (after_ ? after_->size() : 0) + (before_ ? before_->size() : 0);
    }

private:
    std::shared_ptr<ScriptVector> lockVector() const;
    std::shared_ptr<ScriptMap> lockMap() const;
    // The view's own two ends, before any reversal.
    bool emptyForward() const;
    Element first() const;
    Element last() const;
    void dropFirst();
    void dropLast();

    std::weak_ptr<ScriptVector> vector_;
    std::weak_ptr<ScriptMap> map_;
    ScriptValue keptAlive_;
    bool ofMap_ = false;
    bool reversed_ = false;
    int nesting_ = 0;
    // A Vector's view is the indices [begin_, end_), end_ cut to the size.
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    // A Map's view is the keys after after_ and before before_.
    std::optional<std::string> after_;
    std::optional<std::string> before_;
};
