#pragma once

#include "history/Entry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace history {

// One connection to the history file. Not thread-safe: each thread has its own.
class Database {
  public:
    enum class Mode { Write, Read };
    struct Failure {
        std::string text;
        // The file is no database, or a damaged one: keeping it is useless.
        bool unusable = false;
    };

    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Write: creates the file, its directories and the table, and checks the
    // file. Read: only opens what is there.
    std::optional<Failure> Open(const std::string& path, Mode mode);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }

    // The largest id the file has ever given a text (deleted ones too); 0
    // for none or on a read error.
    int64_t LastId();

    // One transaction: the entries, under their own ids when they have one
    // (not 0), then the retention rules when given.
    struct Retention {
        std::size_t keep = 0;  // 0: no count limit
        int64_t notBefore = 0; // 0: no age limit
    };
    // `taken` is told the file's last id, inside the transaction, when
    // another program has used the first entry's id: it numbers the entries
    // again after it, and nobody can take those before the commit.
    std::optional<Failure> Insert(const std::vector<Entry>& entries,
                                  std::optional<Retention> retention,
                                  const std::function<void(int64_t used)>& taken = {});

    // The newest limit entries with an id below before (all when none),
    // oldest first.
    std::optional<Failure> Before(std::optional<int64_t> before, std::size_t limit,
                                  std::vector<Entry>& out);
    // Every entry received at or after time, oldest first.
    std::optional<Failure> Since(int64_t time, const std::function<void(const Entry&)>& each);

  private:
    Failure Fail(int code, const std::string& doing) const;
    std::optional<Failure> Run(const char* sql, const std::string& doing);
    std::optional<Failure> Check();
    std::optional<Failure> Prepare(sqlite3_stmt*& statement, const char* sql);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* trimCount_ = nullptr;
    sqlite3_stmt* trimAge_ = nullptr;
};

} // namespace history
