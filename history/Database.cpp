/*
 * Keeps chat texts in an SQLite file and reads them back by id or by time. Open comes first: in
 * write mode it also checks the file and sets up the table, and the reads and Insert need the
 * connection it leaves. Insert works in one transaction, so a batch and its trimming are stored
 * whole or not at all. Except in LastId, errors come back as a Failure whose flag tells a damaged
 * file from a passing trouble such as a lock. The write statements are prepared once and kept
 * until Close.
 */
#include "history/Database.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace history {

namespace {

// Run at each successful write open, so both statements must do nothing on a file that already has
// them. Because body is NOT NULL, Insert has to take care with empty bodies.
constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS texts ("
                                " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                " time INTEGER NOT NULL,"
                                " node TEXT NOT NULL,"
                                " tag TEXT NOT NULL,"
                                " body BLOB NOT NULL);"
                                "CREATE INDEX IF NOT EXISTS texts_time ON texts(time);";

// Another writer (an operator's sqlite3 shell, a backup) may hold the file
// for a moment; longer than this and the batch is lost rather than late.
constexpr int kBusyMilliseconds = 100;

// Insert cuts a message after this many bytes and Row joins the parts again: "abcdef" is stored as
// tag "ab" and body "cdef", and a one-byte message as a tag with an empty body.
constexpr std::size_t kTagSize = 2;

// Extended result codes carry the primary code in their low byte: SQLITE_CORRUPT_INDEX is 779, and
// 779 & 0xff is 11, SQLITE_CORRUPT. Without the mask such a code would pass for an ordinary error.
// A busy file or a full disk does not count as unusable.
bool Unusable(int code) {
    int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// mkdir -p above path; a directory that stays missing shows in the open error.
void CreateDirectoriesAbove(const std::string& path) {
    // Starting at 1 skips the root slash. For "/a/b/h.db" this makes "/a", then "/a/b", and leaves
    // the last component alone. A directory that exists already makes mkdir fail, which is the
    // normal case and ignored.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
}

// Readies a kept statement for its next use however the scope is left. Clearing the bindings
// matters twice: the id must be NULL again for an entry without one, and the SQLITE_STATIC
// pointers must not stay behind when the entries are gone.
struct Reset {
    sqlite3_stmt* statement;
    ~Reset() {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

// Relies on the column order id, time, node, tag, body, which the queries of Before and Since
// share. SQLite's column pointers end with the next step, so everything is copied here.
Entry Row(sqlite3_stmt* statement) {
    Entry entry;
    entry.id = sqlite3_column_int64(statement, 0);
    entry.time = sqlite3_column_int64(statement, 1);
    const auto* node = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
    entry.node = node ? node : "";
    const auto* tag = reinterpret_cast<const char*>(sqlite3_column_text(statement, 3));
    entry.message = tag ? tag : "";
    const auto* body = static_cast<const char*>(sqlite3_column_blob(statement, 4));
    int size = sqlite3_column_bytes(statement, 4);
    // SQLite gives a null pointer for a zero-length blob; the message is then just the tag.
    // Appending by size keeps zero bytes inside the body.
    if (body && size > 0)
        entry.message.append(body, static_cast<std::size_t>(size));
    return entry;
}

} // namespace

Database::~Database() {
    Close();
}

// Works on a closed or half-opened connection too, since finalizing null does nothing. The
// statements go first, because sqlite3_close_v2 keeps the connection alive while any remain, and
// their pointers are cleared so that Prepare builds them anew for the next file.
void Database::Close() {
    for (sqlite3_stmt** statement : {&insert_, &trimCount_, &trimAge_}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

// The message is the connection's latest, so this must run before a ROLLBACK or Close replaces or
// frees it. With no connection at all, the general text for the code serves.
Database::Failure Database::Fail(int code, const std::string& doing) const {
    std::string text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    return {doing + ": " + text, Unusable(code)};
}

std::optional<Database::Failure> Database::Run(const char* sql, const std::string& doing) {
    int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        return Fail(code, doing);
    return std::nullopt;
}

// Once statement is set, sql is ignored, so each pointer must go with one SQL text. After an error
// SQLite leaves the pointer null, and the next call tries again.
std::optional<Database::Failure> Database::Prepare(sqlite3_stmt*& statement, const char* sql) {
    if (statement)
        return std::nullopt;
    int code = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (code != SQLITE_OK)
        return Fail(code, "prepare");
    return std::nullopt;
}

// A damaged file often opens fine and fails only where a page is bad; the
// quick check reads every page once, which for the few megabytes of a
// history is quick.
std::optional<Database::Failure> Database::Check() {
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(db_, "PRAGMA quick_check(1)", -1, &statement, nullptr);
    if (code != SQLITE_OK)
        return Fail(code, "check");
    code = sqlite3_step(statement);
    std::string verdict;
    if (code == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        verdict = text ? text : "";
    }
    sqlite3_finalize(statement);
    if (code != SQLITE_ROW)
        return Fail(code, "check");
    // The query itself succeeded, so no result code tells of the damage and the flag is set by
    // hand.
    if (verdict != "ok")
        return Failure{"check: " + verdict, true};
    return std::nullopt;
}

// Any failing step closes the connection again, so IsOpen() is true only after all of them passed.
// In write mode the check comes before the schema, so that no table is added to a file found
// damaged.
std::optional<Database::Failure> Database::Open(const std::string& path, Mode mode) {
    Close();
    // SQLite then takes no lock around the connection, which is why one connection must not be
    // used by two threads at once.
    int flags = SQLITE_OPEN_NOMUTEX;
    if (mode == Mode::Write) {
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        if (path.starts_with('/'))
            CreateDirectoriesAbove(path);
    } else {
        flags |= SQLITE_OPEN_READONLY;
    }
    int code = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (code != SQLITE_OK) {
        // A failed open usually still yields a connection, which holds the message and must be
        // closed. Hence this order.
        Failure failure = Fail(code, "open");
        Close();
        return failure;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyMilliseconds);
    std::optional<Failure> failure;
    if (mode == Mode::Write) {
        // WAL: the page's reads never wait for the writer, and a commit
        // without fsync (synchronous=NORMAL) can lose the last texts on a
        // power cut but never damages the file.
        failure = Run("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", "open");
        if (!failure)
            failure = Check();
        if (!failure)
            failure = Run(kSchema, "create table");
    } else {
        // Opening alone does not read the file. This query does, so a file that is no database
        // fails here and not at the first read.
        failure = Run("SELECT count(*) FROM sqlite_schema", "open");
    }
    if (failure)
        Close();
    return failure;
}

std::optional<Database::Failure> Database::Insert(const std::vector<Entry>& entries,
                                                  std::optional<Retention> retention,
                                                  const std::function<void(int64_t)>& taken) {
    if (auto failure = Prepare(insert_, "INSERT INTO texts(id, time, node, tag, body) "
                                        "VALUES(?5, ?1, ?2, ?3, ?4)"))
        return failure;
    // Takes the write lock at once, so the last id read below cannot be outdated by another writer
    // before the commit.
    if (auto failure = Run("BEGIN IMMEDIATE", "begin"))
        return failure;
    auto rollBack = [this](Failure failure) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return failure;
    };
    // The first id stands for the batch. If it is 48 and the file has reached 50, taken(50) lets
    // the caller renumber from 51; the loop below reads the ids only afterwards. Entries with id 0
    // skip this.
    if (taken && !entries.empty() && entries.front().id > 0) {
        int64_t used = LastId();
        if (used >= entries.front().id)
            taken(used);
    }
    for (const Entry& entry : entries) {
        Reset reset{insert_};
        std::string_view message = entry.message;
        std::string_view tag = message.substr(0, kTagSize);
        std::string_view body = message.substr(tag.size());
        sqlite3_bind_int64(insert_, 1, entry.time);
        sqlite3_bind_text(insert_, 2, entry.node.data(), static_cast<int>(entry.node.size()),
                          SQLITE_STATIC);
        sqlite3_bind_text(insert_, 3, tag.data(), static_cast<int>(tag.size()), SQLITE_STATIC);
        // A zero-length blob bound from a null pointer would be NULL.
        sqlite3_bind_blob64(insert_, 4, body.empty() ? "" : body.data(), body.size(),
                            SQLITE_STATIC);
        // Unbound, the id is NULL: the file picks the next.
        if (entry.id > 0)
            sqlite3_bind_int64(insert_, 5, entry.id);
        int code = sqlite3_step(insert_);
        if (code != SQLITE_DONE)
            return rollBack(Fail(code, "insert"));
    }
    if (retention && retention->keep > 0) {
        // With keep 3 and ids 1 to 5, OFFSET 2 finds id 3, so 1 and 2 go. With fewer rows than
        // keep the subquery is NULL, the comparison is never true and nothing is deleted.
        if (auto failure = Prepare(trimCount_, "DELETE FROM texts WHERE id < (SELECT id FROM texts "
                                               "ORDER BY id DESC LIMIT 1 OFFSET ?1)"))
            return rollBack(*failure);
        Reset reset{trimCount_};
        sqlite3_bind_int64(trimCount_, 1, static_cast<sqlite3_int64>(retention->keep - 1));
        int code = sqlite3_step(trimCount_);
        if (code != SQLITE_DONE)
            return rollBack(Fail(code, "retention"));
    }
    // A text whose time equals notBefore stays.
    if (retention && retention->notBefore > 0) {
        if (auto failure = Prepare(trimAge_, "DELETE FROM texts WHERE time < ?1"))
            return rollBack(*failure);
        Reset reset{trimAge_};
        sqlite3_bind_int64(trimAge_, 1, retention->notBefore);
        int code = sqlite3_step(trimAge_);
        if (code != SQLITE_DONE)
            return rollBack(Fail(code, "retention"));
    }
    // A commit that fails, for example on a busy file, can leave the transaction open; without the
    // rollback the next BEGIN would fail.
    if (auto failure = Run("COMMIT", "commit"))
        return rollBack(*failure);
    return std::nullopt;
}

// AUTOINCREMENT keeps the largest id it gave in sqlite_sequence, so an id
// whose text retention deleted is not given again.
int64_t Database::LastId() {
    sqlite3_stmt* statement = nullptr;
    // The larger of both counts: if 120 was given and then deleted while 90 is the highest left,
    // the answer is 120. Each coalesce turns a missing row into 0, as in a fresh file.
    const char* sql = "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'texts'),"
                      " 0), coalesce((SELECT max(id) FROM texts), 0))";
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
        return 0;
    int64_t last = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
    sqlite3_finalize(statement);
    return last;
}

std::optional<Database::Failure> Database::Before(std::optional<int64_t> before, std::size_t limit,
                                                  std::vector<Entry>& out) {
    out.clear();
    sqlite3_stmt* statement = nullptr;
    // Descending order makes LIMIT pick the newest: of ids 1 to 10, before 8 with limit 3 gives 7,
    // 6, 5, which the reverse below turns into 5, 6, 7.
    const char* sql = "SELECT id, time, node, tag, body FROM texts WHERE id < ?1 "
                      "ORDER BY id DESC LIMIT ?2";
    int code = sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
    if (code != SQLITE_OK)
        return Fail(code, "read");
    sqlite3_bind_int64(statement, 1, before.value_or(INT64_MAX));
    sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(limit));
    while ((code = sqlite3_step(statement)) == SQLITE_ROW)
        out.push_back(Row(statement));
    sqlite3_finalize(statement);
    // An error midway drops the rows read so far, so the caller gets a full answer or an empty
    // one.
    if (code != SQLITE_DONE) {
        out.clear();
        return Fail(code, "read");
    }
    std::reverse(out.begin(), out.end());
    return std::nullopt;
}

// Entries are handed over while the query runs, one at a time, so memory does not grow with the
// history. An error can therefore come after some entries were already delivered.
std::optional<Database::Failure> Database::Since(int64_t time,
                                                 const std::function<void(const Entry&)>& each) {
    sqlite3_stmt* statement = nullptr;
    const char* sql = "SELECT id, time, node, tag, body FROM texts WHERE time >= ?1 ORDER BY id";
    int code = sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
    if (code != SQLITE_OK)
        return Fail(code, "read");
    sqlite3_bind_int64(statement, 1, time);
    while ((code = sqlite3_step(statement)) == SQLITE_ROW)
        each(Row(statement));
    sqlite3_finalize(statement);
    if (code != SQLITE_DONE)
        return Fail(code, "read");
    return std::nullopt;
}

} // namespace history
