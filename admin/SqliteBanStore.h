#pragma once

#include "admin/Bans.h"

#include <memory>
#include <string>

struct sqlite3;

namespace admin {

// Bans in a table `bans` of an SQLite file, one row per network.
class SqliteBanStore : public BanStore {
  public:
    // Opens or creates the file; nothing, with the reason, when it cannot.
    static std::unique_ptr<SqliteBanStore> Open(const std::string& path, std::string* error);
    ~SqliteBanStore() override;
    SqliteBanStore(const SqliteBanStore&) = delete;
    SqliteBanStore& operator=(const SqliteBanStore&) = delete;

    std::vector<Ban> Load(std::string* error) override;
    Outcome Put(const Ban& ban) override;
    Outcome Remove(const Network& network) override;
    Outcome Replace(const std::vector<Ban>& bans) override;

  private:
    explicit SqliteBanStore(sqlite3* db) : db_(db) {}
    Outcome Run(const char* sql, const Network& network, const Ban* ban);

    sqlite3* db_;
};

} // namespace admin
