#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// An SQLite database file with owned handles: the connection closes when
// its Sqlite goes, a statement finalizes when its Statement goes, in any
// order (the connection stays open until its last statement is gone).
// Failures are values; lastError() says why.
class Sqlite {
 public:
  class Statement {
   public:
    enum class Step { kRow, kDone, kError };

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    ~Statement();

    // Parameters count from 1, as in SQL's ?1.
    bool bind(int index, int64_t value);
    bool bind(int index, double value);
    bool bindText(int index, const std::string& text);
    bool bindBlob(int index, const std::string& bytes);
    bool bindNull(int index);

    Step step();
    // Ready to run again, parameters cleared.
    bool reset();

    // Columns count from 0 and are read after step() gave kRow.
    int columnCount() const;
    bool isNull(int column) const;
    int64_t columnInt(int column) const;
    double columnDouble(int column) const;
    std::string columnText(int column) const;
    std::string columnBlob(int column) const;

   private:
    friend class Sqlite;
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
    sqlite3_stmt* statement_;
  };

  // Opens or creates the file.
  static std::optional<Sqlite> open(const std::string& path);
  Sqlite(Sqlite&& other) noexcept;
  Sqlite& operator=(Sqlite&& other) noexcept;
  ~Sqlite();

  // Runs statements that give no rows (several, separated by ';').
  bool exec(const std::string& sql);
  std::optional<Statement> prepare(const std::string& sql);

  // The schema version the application keeps in the file (0 when new).
  std::optional<int> userVersion();
  bool setUserVersion(int version);

  int64_t lastInsertRowId() const;
  int changes() const;
  std::string lastError() const;

 private:
  explicit Sqlite(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace platform
