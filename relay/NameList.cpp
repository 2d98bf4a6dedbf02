/*
 * Keeps names sorted as they are added, so an index follows list order, not arrival order.
 */
#include "relay/NameList.h"

#include "relay/Collation.h"
#include "relay/Text.h"

#include <algorithm>

namespace relay {

void NameList::Clear() {
    names_.clear();
}

void NameList::Add(std::string_view name) {
    name = UpToZero(name);
    // Names that compare equal go behind those already listed and are kept as duplicates.
    auto place = std::upper_bound(names_.begin(), names_.end(), name,
                                  [](std::string_view value, const std::string& listed) {
                                      return CompareNames(value, listed) < 0;
                                  });
    names_.emplace(place, name);
}

int NameList::Count() const {
    return static_cast<int>(names_.size());
}

std::string NameList::Item(int index) const {
    // at() throws std::out_of_range for a bad index; a negative one becomes huge in the cast.
    return names_.at(static_cast<std::size_t>(index));
}

} // namespace relay
