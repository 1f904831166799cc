// What SQLite's own check says of a database file: "ok", or what is wrong with it.
#ifndef OM_TESTS_SQLITE_INTEGRITY_H
#define OM_TESTS_SQLITE_INTEGRITY_H

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace omtest {

inline std::string IntegrityOf(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  std::string result = "(cannot open)";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK && sqlite3_step(check) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
    }
    sqlite3_finalize(check);
  }
  sqlite3_close(db);
  return result;
}

}  // namespace omtest

#endif
