#pragma once

#include "cluster/Wire.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace cluster {

// The other live nodes of the room and their entries, as last heard.
class NodeRoster {
  public:
    // Keeps record when it is newer than what is held for the node. True
    // when the held entries changed. mark tells which sweep was in flight.
    bool Update(std::string_view nodeId, EntryRecord record, uint64_t mark);
    // True when the node was held.
    bool Remove(std::string_view nodeId);
    // True when anything was held.
    bool Clear();

    // Drops every node missing from live that was last heard before the sweep
    // marked sweepMark was sent: a newer word may postdate the sweep. True when
    // entries changed.
    bool KeepOnly(const std::vector<std::string>& live, uint64_t sweepMark);
    // Ids in live that are not held.
    std::vector<std::string> Unknown(const std::vector<std::string>& live) const;

    std::size_t NodeCount() const { return nodes_.size(); }

    // One list for every node of the room: each node's entries in its own
    // order, nodes by id, then sorted by the user list's collation, so equal
    // names stand in the same order everywhere.
    std::vector<std::string> Union(std::string_view localId,
                                   const std::vector<std::string>& localEntries) const;

  private:
    struct Held {
        EntryRecord record;
        uint64_t mark = 0;
    };
    std::map<std::string, Held, std::less<>> nodes_;
};

} // namespace cluster
