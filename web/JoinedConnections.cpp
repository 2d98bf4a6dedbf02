/*
 * Presents several connection lists as one, sorted by accept order. ActiveConnections rebuilds the
 * merged view and Connections then reads from it by index, so the count has to be taken first.
 */
#include "web/JoinedConnections.h"

#include <algorithm>

namespace web {

void JoinedConnections::Join(relay::ConnectionList& source) {
    sources_.push_back(&source);
}

int JoinedConnections::ActiveConnections() const {
    view_.clear();
    for (relay::ConnectionList* source : sources_) {
        // Kept as an index because push_back may reallocate and invalidate iterators.
        auto middle = static_cast<std::ptrdiff_t>(view_.size());
        int count = source->ActiveConnections();
        for (int i = 0; i < count; ++i)
            view_.push_back(&source->Connections(i));
        // Each source is in accept order already.
        std::inplace_merge(view_.begin(), view_.begin() + middle, view_.end(),
                           [](const relay::Connection* a, const relay::Connection* b) {
                               return a->AcceptOrder() < b->AcceptOrder();
                           });
    }
    return static_cast<int>(view_.size());
}

relay::Connection& JoinedConnections::Connections(int index) {
    // An index outside the current view throws instead of reading past it.
    return *view_.at(static_cast<std::size_t>(index));
}

} // namespace web
