/*
 * Keeps the bans in one SQLite table, a row for each network, over a single connection that Open
 * makes and the destructor closes. Put and Remove go through Run, and Replace runs Put for its
 * whole list inside one transaction. Errors are read from the connection, which holds just the
 * latest one, so the text is taken before the next call on it.
 */
#include "admin/SqliteBanStore.h"

#include <algorithm>

#include <sqlite3.h>

namespace admin {

namespace {

// Another process holding the file (a backup, the sqlite3 shell) may delay a
// change this long; it is short because the relay waits meanwhile.
constexpr int kBusyMilliseconds = 200;

// The primary key is what lets Put replace the row of a network instead of adding a second.
constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS bans ("
                                " address BLOB NOT NULL,"
                                " prefix INTEGER NOT NULL,"
                                " until INTEGER," // Unix seconds; NULL: until unbanned
                                " PRIMARY KEY (address, prefix))";

std::string ErrorOf(sqlite3* db) {
    return std::string("ban file: ") + sqlite3_errmsg(db);
}

// Finalizes on all paths out, also after a failed prepare, where the handle is null and finalizing
// does nothing. A statement left open would keep sqlite3_close() from closing the connection.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

} // namespace

std::unique_ptr<SqliteBanStore> SqliteBanStore::Open(const std::string& path, std::string* error) {
    sqlite3* db = nullptr;
    int status =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (status == SQLITE_OK) {
        sqlite3_busy_timeout(db, kBusyMilliseconds);
        status = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    }
    // A failed open may still give a handle, which carries the message and has to be closed.
    if (status != SQLITE_OK) {
        if (error)
            *error = db ? ErrorOf(db) : std::string("ban file: out of memory");
        sqlite3_close(db);
        return nullptr;
    }
    return std::unique_ptr<SqliteBanStore>(new SqliteBanStore(db));
}

SqliteBanStore::~SqliteBanStore() {
    sqlite3_close(db_);
}

std::vector<Ban> SqliteBanStore::Load(std::string* error) {
    std::vector<Ban> bans;
    Statement query;
    if (sqlite3_prepare_v2(db_, "SELECT address, prefix, until FROM bans ORDER BY rowid", -1,
                           &query.handle, nullptr) != SQLITE_OK) {
        *error = ErrorOf(db_);
        return bans;
    }
    int status;
    while ((status = sqlite3_step(query.handle)) == SQLITE_ROW) {
        Ban ban;
        int prefix = sqlite3_column_int(query.handle, 1);
        // A row written by hand that makes no sense is skipped, not trusted.
        if (sqlite3_column_bytes(query.handle, 0) != 16 || prefix < 0 || prefix > 128)
            continue;
        const void* blob = sqlite3_column_blob(query.handle, 0);
        std::copy_n(static_cast<const uint8_t*>(blob), 16, ban.network.address.begin());
        ban.network.prefix = prefix;
        // A NULL read as an integer gives 0, that is 1970, and a permanent ban would come back
        // expired.
        if (sqlite3_column_type(query.handle, 2) != SQLITE_NULL)
            ban.until =
                WallClock::time_point(std::chrono::seconds(sqlite3_column_int64(query.handle, 2)));
        bans.push_back(ban);
    }
    if (status != SQLITE_DONE)
        *error = ErrorOf(db_);
    return bans;
}

Outcome SqliteBanStore::Run(const char* sql, const Network& network, const Ban* ban) {
    Statement statement;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement.handle, nullptr) != SQLITE_OK)
        return {false, ErrorOf(db_)};
    // SQLITE_STATIC makes no copy, so the network must live until the step is done; the caller's
    // reference sees to that.
    sqlite3_bind_blob(statement.handle, 1, network.address.data(), 16, SQLITE_STATIC);
    sqlite3_bind_int(statement.handle, 2, network.prefix);
    // An unbound parameter is NULL, which is how a ban without an end is stored.
    if (ban && ban->until)
        sqlite3_bind_int64(
            statement.handle, 3,
            std::chrono::duration_cast<std::chrono::seconds>(ban->until->time_since_epoch())
                .count());
    if (sqlite3_step(statement.handle) != SQLITE_DONE)
        return {false, ErrorOf(db_)};
    return {};
}

Outcome SqliteBanStore::Put(const Ban& ban) {
    return Run("INSERT OR REPLACE INTO bans (address, prefix, until) VALUES (?1, ?2, ?3)",
               ban.network, &ban);
}

Outcome SqliteBanStore::Remove(const Network& network) {
    return Run("DELETE FROM bans WHERE address = ?1 AND prefix = ?2", network, nullptr);
}

Outcome SqliteBanStore::Replace(const std::vector<Ban>& bans) {
    // IMMEDIATE takes the write lock at the start, so a file locked by another writer shows here
    // before a row is deleted.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE; DELETE FROM bans", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        Outcome failed{false, ErrorOf(db_)};
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return failed;
    }
    // Put commits nothing by itself inside the transaction: if the third of five fails, the
    // rollback brings the old rows back.
    for (const Ban& ban : bans) {
        if (Outcome put = Put(ban); !put.ok) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return put;
        }
    }
    // A COMMIT refused as busy leaves the transaction open, and the next BEGIN would fail without
    // the rollback.
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Outcome failed{false, ErrorOf(db_)};
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return failed;
    }
    return {};
}

} // namespace admin
