#pragma once
// Database snapshots taken before the owner's writes, and their retention.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"

namespace pellix::store {

inline constexpr int MAX_AUTO_BACKUPS = 100;
inline constexpr int MIN_AUTO_BACKUPS = 10;
inline constexpr int MAX_RETENTION_CAP = 100000;

// Takes one complete snapshot of the database into the backups folder as
// "pellix_{YYYYMMDD}_{HHMMSS}.db" (a second snapshot within the same second
// gets a "_NNN" suffix that sorts after it), then prunes to the retention
// count. The file is written under a temporary name and renamed when
// complete. Does nothing when the database does not exist yet. Throws when
// no snapshot could be written.
void backup_db();

// The number of snapshots kept: setting backup_retention clamped to
// MIN_AUTO_BACKUPS..MAX_RETENTION_CAP, MAX_AUTO_BACKUPS when unset or unreadable.
int _backup_retention();

// Deletes all but the newest `keep` snapshots; failures are ignored.
void _prune_backups(int keep);

// Takes a snapshot now: {"ok": true, "backup": the newest snapshot record or null}.
Record create_backup_snapshot();

// Snapshot records {filename, path, size_bytes, modified_at}, newest first,
// at most max(1, limit) of them; empty when there is no backups folder.
Record list_backup_files(int limit = 20);

// True for the names backup_db gives: "pellix_{YYYYMMDD}_{HHMMSS}.db", and
// "pellix_{YYYYMMDD}_{HHMMSS}_{NNN}.db" (three digits or more) for a later
// snapshot of the same second. Only these are listed, pruned, served and
// restored; other files in the backups folder are left alone.
bool is_snapshot_name(std::string_view name);

// The path of the snapshot named `filename` (trimmed) inside the backups
// folder, or nullopt when that is not a snapshot name. The file system is not
// consulted.
std::optional<std::filesystem::path> _backup_path_for(std::string_view filename);

struct BackupFile {
    std::string filename;
    std::string bytes;
};

// The snapshot named `filename`, read whole. "Invalid filename"
// (ValidationError) for a name _backup_path_for refuses, NotFound "Backup not
// found" when there is no such snapshot.
BackupFile read_backup(std::string_view filename);

// Replaces the database with the named snapshot after taking a snapshot of
// the current state, and brings it up to this version's schema. Holds the
// database file whole from the check of the name on: waits for open
// connections to close, and connections opened meanwhile wait for the new
// file. The current database is replaced only by a complete copy of a valid
// SQLite file. "Invalid filename" (ValidationError) for a name
// _backup_path_for refuses, NotFound "Backup file not found".
Record restore_backup(std::string_view filename);

// The whole database as a ZIP of one CSV per table and a manifest, rows
// streamed from one consistent read; secret columns redacted.
std::string export_all_data();
// "pellix-full-export-{YYYYMMDD}.zip" for today.
std::string export_filename();

// Snapshots, then deletes the database and the receipts and creates a fresh
// database, holding the database file whole throughout. `confirm` must be
// exactly "RESET", else ValidationError "Confirmation word did not match.".
Record factory_reset(std::string_view confirm);

}  // namespace pellix::store
