/*
 * Holds the entries last heard from each other node and merges them with the local ones into one
 * list. Two numbers decide what stays: a record's version keeps older news from replacing newer,
 * and its mark keeps a sweep from dropping a node that was heard after the sweep was sent.
 */
#include "cluster/NodeRoster.h"

#include "relay/Collation.h"

#include <algorithm>

namespace cluster {

bool NodeRoster::Update(std::string_view nodeId, EntryRecord record, uint64_t mark) {
    auto found = nodes_.find(nodeId);
    if (found == nodes_.end()) {
        nodes_.emplace(std::string(nodeId), Held{std::move(record), mark});
        return true;
    }
    Held& held = found->second;
    // The same record can arrive by sweep and by message: with version 7 held, a 6 or another 7
    // changes nothing.
    if (record.version <= held.record.version)
        return false;
    bool changed = record.entries != held.record.entries;
    held.record = std::move(record);
    held.mark = mark;
    return changed;
}

bool NodeRoster::Remove(std::string_view nodeId) {
    auto found = nodes_.find(nodeId);
    if (found == nodes_.end())
        return false;
    nodes_.erase(found);
    return true;
}

bool NodeRoster::Clear() {
    bool had = !nodes_.empty();
    nodes_.clear();
    return had;
}

bool NodeRoster::KeepOnly(const std::vector<std::string>& live, uint64_t sweepMark) {
    bool changed = false;
    for (auto node = nodes_.begin(); node != nodes_.end();) {
        bool alive = std::find(live.begin(), live.end(), node->first) != live.end();
        // A mark of 5 means heard after sweep 5 was sent, so the answer to sweep 5 may lack the
        // node without proving it gone. The answer to sweep 6 can drop it.
        if (alive || node->second.mark >= sweepMark) {
            ++node;
            continue;
        }
        node = nodes_.erase(node);
        changed = true;
    }
    return changed;
}

std::vector<std::string> NodeRoster::Unknown(const std::vector<std::string>& live) const {
    std::vector<std::string> unknown;
    for (const std::string& id : live) {
        if (!nodes_.contains(id))
            unknown.push_back(id);
    }
    return unknown;
}

std::vector<std::string> NodeRoster::Union(std::string_view localId,
                                           const std::vector<std::string>& localEntries) const {
    std::vector<std::string> all;
    bool localAdded = false;
    auto addLocal = [&] {
        all.insert(all.end(), localEntries.begin(), localEntries.end());
        localAdded = true;
    };
    for (const auto& [id, held] : nodes_) {
        // The local entries take their id's place: with a and c held and b local, the order before
        // sorting is a, b, c, just as the other nodes build it.
        if (!localAdded && localId < id)
            addLocal();
        all.insert(all.end(), held.record.entries.begin(), held.record.entries.end());
    }
    if (!localAdded)
        addLocal();
    std::stable_sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
        return relay::CompareNames(a, b) < 0;
    });
    return all;
}

} // namespace cluster
