#include "NestedLoopGuard.h"

#include <utility> // for std::move, std::exchange

#include <wx/thread.h> // for wxIsMainThread

#include "ModalDialogStack.h"

NestedLoopGuard::NestedLoopGuard(std::function<void()> whenQuitting)
    : whenQuitting_(std::move(whenQuitting))
{
    wxASSERT(wxIsMainThread());
    ModalDialogStack::enterLoop(*this);
}

NestedLoopGuard::~NestedLoopGuard()
{
    ModalDialogStack::exitLoop(*this);
}

void NestedLoopGuard::tellQuitting()
{
    if (std::exchange(quitting_, true))
        return;
    if (whenQuitting_)
        whenQuitting_();
}
