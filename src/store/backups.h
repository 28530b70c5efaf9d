#pragma once
// Database snapshots taken before the owner's writes, and their retention.

#include <filesystem>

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

}  // namespace pellix::store
