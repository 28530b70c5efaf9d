// Snapshots, download, restore, the full export and factory reset through
// the real server.

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/dates.h"
#include "base/files.h"
#include "store/db.h"
#include "support/live_server.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class Backups : public LiveServer {
protected:
    // Posts a two-line entry of +100 cents to account 6 and -100 cents to account 1, which sums to
    // zero. The tests below rely on each such write first taking a snapshot.
    Answer journal(const std::string& description) {
        return post_json("/api/journal",
                         Record{{"date", "2026-04-01"},
                                {"description", description},
                                {"postings", Record::array({Record{{"account_id", 6}, {"amount_cents", 100}},
                                                            Record{{"account_id", 1}, {"amount_cents", -100}}})}});
    }
    // Reads the descriptions straight from the database in id order, bypassing HTTP, so the result
    // shows what a restore or reset really left behind.
    std::vector<std::string> descriptions() {
        auto conn = store::get_conn();
        SQLite::Statement q(conn, "SELECT description FROM transactions ORDER BY id");
        std::vector<std::string> out;
        while (q.executeStep()) out.push_back(q.getColumn(0).getString());
        return out;
    }
    // Keeps the server's listing order. The tests treat index 0 as the newest snapshot and back()
    // as the oldest.
    std::vector<std::string> snapshot_names() {
        std::vector<std::string> out;
        for (const auto& b : get("/api/backups").json()) out.push_back(b["filename"]);
        return out;
    }
    Answer download(const std::string& name) {
        // Sends the X-Pellix-Internal header. The same request without it is refused with 403.
        return get("/api/backups/download?filename=" + name, {{"X-Pellix-Internal", "1"}});
    }
    // Runs a Python snippet over `zip_bytes` saved to a file; returns its output.
    std::string inspect_zip(const std::string& zip_bytes, const std::string& python) {
        fs::path zip = dir() / "export.zip";
        std::ofstream(zip, std::ios::binary) << zip_bytes;
        fs::path out = dir() / "inspect.txt";
        // Passes the zip path to python3 as argv[1] and sends stdout and stderr to one file. A
        // nonzero exit fails the test with that output shown, and python3 must be on the PATH.
        std::string cmd = "python3 -c 'import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); " + python + "' " +
                          zip.string() + " > " + out.string() + " 2>&1";
        int rc = std::system(cmd.c_str());
        std::ifstream in(out);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(rc, 0) << text;
        return text;
    }
};

TEST_F(Backups, SnapshotsInTheSameSecondAreBothKept) {
    // With the clock fixed, both snapshots fall in the same second. The second one gets the suffix
    // _001 instead of replacing the first.
    base::set_fixed_clock("2026-12-14T10:11:12");
    auto first = post("/api/backup", "");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json()["backup"]["filename"], "pellix_20261214_101112.db");
    auto second = post("/api/backup", "");
    EXPECT_EQ(second.json()["backup"]["filename"], "pellix_20261214_101112_001.db");
    Record listed = get("/api/backups").json();
    ASSERT_EQ(listed.size(), 2u);
    // The listing is newest first, so the suffixed file comes before the plain one.
    EXPECT_EQ(listed[0]["filename"], "pellix_20261214_101112_001.db");
    EXPECT_EQ(listed[0]["path"], (dir() / "backups" / "pellix_20261214_101112_001.db").string());
    EXPECT_GT(listed[0]["size_bytes"].get<std::int64_t>(), 0);
    // 19 characters is the length of a timestamp such as "2026-12-14T10:11:12".
    EXPECT_EQ(listed[0]["modified_at"].get<std::string>().size(), 19u);
    // Nothing half-written is ever left under a snapshot name.
    for (const auto& e : fs::directory_iterator(dir() / "backups")) {
        // Every entry in the folder must match the snapshot pattern, so no temporary file outlives
        // the write.
        EXPECT_THAT(e.path().filename().string(), ::testing::MatchesRegex("pellix_[0-9_]+\\.db"));
    }
}

TEST_F(Backups, DownloadAndRestoreCheckTheName) {
    ASSERT_EQ(post("/api/backup", "").status, 200);
    const std::string name = snapshot_names().at(0);
    // Files that are in the folder but are not snapshots: never listed or served.
    fs::copy_file(dir() / "backups" / name, dir() / "backups" / "pellix_manual.db");
    std::ofstream(dir() / "backups" / "notes.txt") << "notes";
    EXPECT_EQ(snapshot_names(), std::vector<std::string>{name});

    struct Case {
        std::string name;  // as sent in the query string
        int status;
    };
    // Names are URL-encoded here. "..%2Fpellix.db" reaches the server as "../pellix.db", and
    // "%20%20" as two spaces. Malformed names get 400, while names that fit the pattern but have
    // no file get 404. A 300-character timestamp suffix still fits, but a 300-character plain name
    // does not.
    const Case cases[] = {
        {"", 400},
        {"%20%20", 400},
        {"..", 400},
        {".", 400},
        {"..%2Fpellix.db", 400},
        {"sub%2Fx.db", 400},
        {"x%5C..%5Cy.db", 400},
        {"pellix_manual.db", 400},
        {"notes.txt", 400},
        {name + "%00.txt", 400},
        {name.substr(0, 10) + "%01" + name.substr(11), 400},
        {name + "%7F", 400},
        {"PELLIX" + name.substr(6), 400},
        {"pellix_1999010_000000.db", 400},
        {"pellix_19990101-000000.db", 400},
        {"pellix_19990101_000000_01.db", 400},
        {"pellix_19990101_000000.db.bak", 400},
        {std::string(300, 'a') + ".db", 400},
        {"pellix_19990101_000000.db", 404},
        {"pellix_19990101_000000_001.db", 404},
        {"pellix_19990101_000000_" + std::string(300, '1') + ".db", 404},
        {"%20" + name + "%0A", 200},
    };
    for (const auto& c : cases) {
        auto d = download(c.name);
        EXPECT_EQ(d.status, c.status) << c.name;
        // Restore takes the name in a JSON body, so the query form is decoded first, with '+' read
        // as a space, to test the same name on both routes.
        auto r = post_json("/api/restore", Record{{"filename", http::url_decode(c.name, http::Plus::Space)}});
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.status == 200) continue;
        // The error text is checked only when the status matched, so one wrong status is reported
        // once rather than again through the body.
        if (d.status == c.status) {
            EXPECT_EQ(d.json()["error"], c.status == 404 ? "Backup not found" : "Invalid filename") << c.name;
        }
        if (r.status == c.status) {
            EXPECT_EQ(r.json()["error"], c.status == 404 ? "Backup file not found" : "Invalid filename") << c.name;
        }
    }

    // The same valid name without the internal header is refused.
    EXPECT_EQ(get("/api/backups/download?filename=" + name).status, 403) << "typed into the address bar";
    auto ok = download(name);
    ASSERT_EQ(ok.status, 200);
    EXPECT_EQ(ok.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(ok.header("Content-Disposition"), "attachment; filename=\"" + name + "\"");
    // The download must be byte-for-byte the file in the backups folder.
    EXPECT_EQ(ok.body, base::read_file(dir() / "backups" / name));
}

TEST_F(Backups, RestoreBringsBackTheEarlierStateAndKeepsTheCurrentOne) {
    base::set_fixed_clock("2026-12-14T09:00:00");
    ASSERT_EQ(journal("first").status, 200);  // snapshot of the empty ledger, then the write
    base::set_fixed_clock("2026-12-14T09:00:01");
    ASSERT_EQ(journal("second").status, 200);  // snapshot holding "first"
    // This snapshot was taken at 09:00:01, before "second" was written, so it holds only "first".
    const std::string holding_first = "pellix_20261214_090001.db";

    base::set_fixed_clock("2026-12-14T09:00:05");
    auto restored = post_json("/api/restore", Record{{"filename", holding_first}});
    ASSERT_EQ(restored.status, 200) << restored.body;
    EXPECT_EQ(restored.json()["message"], "Database restored. Restart Pellix to apply changes.");
    EXPECT_EQ(descriptions(), std::vector<std::string>{"first"});
    // The restore first snapshots the state it replaces, stamped with the restore's own time of
    // 09:00:05, so that snapshot lists first.
    EXPECT_EQ(snapshot_names().at(0), "pellix_20261214_090005.db") << "the replaced state is the newest snapshot";

    // That snapshot holds both entries: the restore can be undone.
    ASSERT_EQ(post_json("/api/restore", Record{{"filename", "pellix_20261214_090005.db"}}).status, 200);
    EXPECT_EQ(descriptions(), (std::vector<std::string>{"first", "second"}));
    // Two snapshots of the same second among them: every listed one can be fetched.
    for (const auto& listed : snapshot_names()) EXPECT_EQ(download(listed).status, 200) << listed;
}

// With retention 10, the snapshot the restore takes first prunes the oldest
// one, which is the one asked for.
TEST_F(Backups, RestoreOfTheOldestSnapshotInAFullFolder) {
    {
        auto conn = store::get_conn();
        // The retention setting limits how many snapshots are kept.
        store::set_setting(conn, "backup_retention", "10");
    }
    // Ten writes take ten snapshots and fill the folder to the limit.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(journal(fmt::format("e{}", i)).status, 200);
    std::vector<std::string> names = snapshot_names();
    ASSERT_EQ(names.size(), 10u);
    const std::string oldest = names.back();  // taken before the first entry

    auto r = post_json("/api/restore", Record{{"filename", oldest}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(descriptions().empty());
    names = snapshot_names();
    // The count stays at 10 + 1 - 1: the restore added one snapshot and pruned the oldest, yet it
    // still restored from that oldest file.
    EXPECT_EQ(names.size(), 10u);
    EXPECT_THAT(names, ::testing::Not(::testing::Contains(oldest)));
}

TEST_F(Backups, FailedRestoreLeavesTheDatabaseAsItWas) {
    ASSERT_EQ(journal("kept").status, 200);
    // The file passes the name check but does not hold a database, so the restore is rejected with
    // its content error.
    std::ofstream(dir() / "backups" / "pellix_20260101_000000.db") << "not a database";
    auto r = post_json("/api/restore", Record{{"filename", "pellix_20260101_000000.db"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "That backup file is not a Pellix database.");
    EXPECT_EQ(descriptions(), std::vector<std::string>{"kept"});
}

TEST_F(Backups, RestoreWaitsForOpenConnectionsAndLaterOnesWaitForIt) {
    ASSERT_EQ(journal("one").status, 200);
    const std::string before_one = snapshot_names().at(0);
    ASSERT_EQ(journal("two").status, 200);

    std::atomic<bool> restored{false};
    std::thread restore;
    {
        // The open connection stands for a request that is still reading. The restore must not
        // replace the file until this connection is released at the end of the block.
        auto held = store::get_conn();  // a request still reading
        restore = std::thread([&] {
            EXPECT_EQ(post_json("/api/restore", Record{{"filename", before_one}}).status, 200);
            restored = true;
        });
        // After 300 ms the restore must still be waiting, and the held connection must still see
        // both entries.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(restored) << "the file was replaced under an open connection";
        EXPECT_EQ(held.execAndGet("SELECT COUNT(*) FROM transactions").getInt64(), 2);
    }
    // Leaving the block released the held connection, so the restore can finish and the thread can
    // be joined.
    restore.join();
    EXPECT_TRUE(restored);
    // before_one was taken just before "one" was written, so after the restore the ledger is
    // empty.
    EXPECT_EQ(get("/api/ledger").json()["total"], 0);
}

// Restore and factory reset while four clients post journal entries without
// pause: new requests queue behind the waiting operation instead of holding
// it off, and none of them fails.
TEST_F(Backups, RestoreAndResetUnderSteadyWrites) {
    struct Case {
        const char* operation;
        std::function<Answer()> run;
    };
    // Captured by reference and set at the start of each iteration, before the restore case reads
    // it.
    std::string snapshot;
    const Case cases[] = {
        {"restore",
         [&] {
             return post_json("/api/restore", Record{{"filename", snapshot}});
         }},
        {"factory reset",
         [&] {
             return post_json("/api/factory-reset", Record{{"confirm", "RESET"}});
         }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(post("/api/backup", "").status, 200);
        snapshot = snapshot_names().at(0);  // holds none of the entries below

        // sent turns true just before the operation is sent, and answered just after its answer
        // arrives. attempts counts finished requests from all writers.
        std::atomic<bool> sent{false}, answered{false};
        std::atomic<int> attempts{0};
        std::mutex m;
        std::vector<std::string> failures, before, after;
        std::vector<std::thread> writers;
        for (int w = 0; w < 4; ++w) {
            writers.emplace_back([&, w] {
                // Each writer keeps posting until five of its entries have succeeded after the
                // answer, so writes continue through the whole operation.
                for (int n = 0, late_ones = 0; late_ones < 5; ++n) {
                    const bool late = answered;  // sent after the operation's answer
                    const std::string description = fmt::format("{} w{}-{}", c.operation, w, n);
                    std::optional<Answer> a;
                    std::string error;
                    try {
                        a = journal(description);
                    } catch (const std::exception& e) {
                        error = e.what();
                    }
                    const bool early = !sent;  // answered before the operation was sent
                    std::lock_guard lock(m);
                    ++attempts;
                    // Any failed request counts as a failure, whether it got a non-200 status or
                    // threw. Entries that straddle the operation are neither early nor late and
                    // are not checked.
                    if (!a || a->status != 200) {
                        failures.push_back(description + ": " + (a ? fmt::format("{} {}", a->status, a->body) : error));
                    } else if (late) {
                        after.push_back(description);
                        ++late_ones;
                    } else if (early) {
                        before.push_back(description);
                    }
                }
            });
        }
        while (attempts < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));

        // Waiting for 20 attempts makes sure writes are already flowing before the operation
        // starts.
        sent = true;
        const auto start = std::chrono::steady_clock::now();
        Answer answer;
        try {
            answer = c.run();
        } catch (const std::exception& e) {
            answer.body = e.what();  // no answer at all: the writers still have to be joined
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        answered = true;
        for (auto& t : writers) t.join();

        EXPECT_EQ(answer.status, 200) << c.operation << ": " << answer.body;
        // A ten-second bound shows that the steady stream of queued writes does not hold the
        // operation off indefinitely.
        EXPECT_LT(took.count(), 10.0) << c.operation;
        std::cout << c.operation << " under steady writes answered in " << took.count() << " s\n";
        EXPECT_THAT(failures, ::testing::IsEmpty()) << c.operation;
        const std::vector<std::string> listed = descriptions();
        const std::set<std::string> stored(listed.begin(), listed.end());
        std::vector<std::string> replaced_but_kept, acknowledged_but_lost;
        // Early entries finished before the operation and are absent from the snapshot, so both
        // restore and reset must remove them. Late entries were acknowledged after it and must all
        // survive.
        for (const auto& d : before)
            if (stored.contains(d)) replaced_but_kept.push_back(d);
        for (const auto& d : after)
            if (!stored.contains(d)) acknowledged_but_lost.push_back(d);
        // Without at least one early entry, the check that early entries are gone would pass
        // trivially.
        EXPECT_FALSE(before.empty());
        EXPECT_THAT(replaced_but_kept, ::testing::IsEmpty()) << c.operation;
        EXPECT_THAT(acknowledged_but_lost, ::testing::IsEmpty()) << c.operation;
    }
}

TEST_F(Backups, FullExportHasEveryTableAndHidesSecrets) {
    {
        auto conn = store::get_conn();
        // The second row has an empty token, which the export must leave empty rather than mark as
        // redacted.
        conn.exec("CREATE TABLE plaid_items (id INTEGER PRIMARY KEY, item_id TEXT, access_token TEXT)");
        conn.exec(
            "INSERT INTO plaid_items (item_id, access_token) VALUES ('item-1', 'access-sandbox-123'), "
            "('item-2', '')");
        // A table well past one 64 kB refill of the ZIP stream.
        conn.exec("CREATE TABLE bulk_notes (id INTEGER PRIMARY KEY, note TEXT, amount_cents INTEGER)");
        // The recursive CTE inserts 5000 rows, and each note contains a comma, so every note must
        // be quoted in the CSV.
        conn.exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
            "INSERT INTO bulk_notes (note, amount_cents) SELECT 'note, ' || i, i * 7 FROM n");
        // This value is expected to appear unchanged in settings.csv.
        store::set_setting(conn, "stripe_api_key", "PXSEC1:envelope");
        // The comma, double quotes and newline test CSV quoting: the field is wrapped in quotes,
        // each inner quote is doubled, and the newline is kept.
        store::set_setting(conn, "business_name", "Fern, \"Moss\" & Co\nStudio");
    }
    ASSERT_EQ(journal("exported").status, 200);

    auto refused = get("/api/export/all.zip");
    EXPECT_EQ(refused.status, 403);
    auto zip = get("/api/export/all.zip", {{"X-Pellix-Internal", "1"}});
    ASSERT_EQ(zip.status, 200) << zip.body;
    EXPECT_EQ(zip.header("Content-Type"), "application/zip");
    EXPECT_THAT(zip.header("Content-Disposition"),
                ::testing::MatchesRegex("attachment; filename=\"pellix-full-export-[0-9]{8}\\.zip\""));

    // testzip prints None only when every member's CRC checks out.
    EXPECT_EQ(inspect_zip(zip.body, "print(z.testzip())"), "None\n");
    std::string names = inspect_zip(zip.body, "print(\",\".join(z.namelist()))");
    EXPECT_THAT(names, HasSubstr("accounts.csv,"));
    EXPECT_THAT(names, HasSubstr("plaid_items.csv,"));
    EXPECT_THAT(names, ::testing::EndsWith("MANIFEST.txt\n"));
    // SQLite's internal sqlite_ tables must not be exported.
    EXPECT_THAT(names, ::testing::Not(HasSubstr("sqlite_")));

    EXPECT_EQ(inspect_zip(zip.body, "sys.stdout.write(z.read(\"plaid_items.csv\").decode())"),
              "id,item_id,access_token\r\n1,item-1,***redacted***\r\n2,item-2,\r\n");
    std::string bulk = "id,note,amount_cents\r\n";
    // Builds the expected CSV the same way; row 3, for example, becomes 3,"note, 3",21.
    for (int i = 1; i <= 5000; ++i) bulk += fmt::format("{0},\"note, {0}\",{1}\r\n", i, i * 7);
    EXPECT_EQ(inspect_zip(zip.body, "sys.stdout.write(z.read(\"bulk_notes.csv\").decode())"), bulk);
    std::string settings = inspect_zip(zip.body, "sys.stdout.write(z.read(\"settings.csv\").decode())");
    EXPECT_THAT(settings, HasSubstr("stripe_api_key,PXSEC1:envelope\r\n"));
    EXPECT_THAT(settings, HasSubstr("business_name,\"Fern, \"\"Moss\"\" & Co\nStudio\"\r\n"));
    std::string manifest = inspect_zip(zip.body, "sys.stdout.write(z.read(\"MANIFEST.txt\").decode())");
    EXPECT_THAT(manifest, ::testing::StartsWith("Pellix — full data export\nGenerated: "));
    EXPECT_THAT(manifest, HasSubstr("\nTables: "));
    // 55 is the default number of accounts, the same count seen after a factory reset below.
    EXPECT_THAT(manifest, HasSubstr("\naccounts.csv — 55 rows\n"));
    EXPECT_THAT(manifest, HasSubstr("\ntransactions.csv — 1 rows\n"));
    EXPECT_THAT(manifest, HasSubstr("\norders.csv — 0 rows\n"));
    EXPECT_THAT(manifest, HasSubstr("\nplaid_items.csv — 2 rows  (redacted: access_token)\n"));
    // An empty table exports only its header, which is one CRLF.
    EXPECT_EQ(inspect_zip(zip.body, "print(z.read(\"orders.csv\").decode().count(\"\\r\\n\"))"), "1\n");
}

TEST_F(Backups, FactoryResetNeedsTheWordAndKeepsSnapshots) {
    ASSERT_EQ(journal("gone").status, 200);
    fs::create_directories(dir() / "receipts");
    std::ofstream(dir() / "receipts" / "r.jpg") << "jpeg";
    std::ofstream(dir() / "product_images" / "p.png") << "png";
    {
        auto conn = store::get_conn();
        store::set_setting(conn, "setup_complete", "1");
    }

    EXPECT_EQ(post("/api/factory-reset", "{oops").json()["error"], "Invalid JSON");
    // The confirmation word is case-sensitive, so "reset" is refused and the entry stays.
    auto lower = post_json("/api/factory-reset", Record{{"confirm", "reset"}});
    EXPECT_EQ(lower.status, 400);
    EXPECT_EQ(lower.json()["error"], "Confirmation word did not match.");
    EXPECT_EQ(descriptions().size(), 1u);

    const size_t snapshots_before = snapshot_names().size();
    auto reset = post_json("/api/factory-reset", Record{{"confirm", "RESET"}});
    ASSERT_EQ(reset.status, 200) << reset.body;
    EXPECT_EQ(reset.json()["message"], "Factory reset complete. Redirecting to setup…");
    EXPECT_TRUE(descriptions().empty());
    // The reset deletes receipts but keeps product images, and it takes one snapshot that can
    // still be downloaded.
    EXPECT_FALSE(fs::exists(dir() / "receipts" / "r.jpg"));
    EXPECT_TRUE(fs::exists(dir() / "product_images" / "p.png"));
    EXPECT_EQ(snapshot_names().size(), snapshots_before + 1);
    EXPECT_EQ(download(snapshot_names().at(0)).status, 200);
    // The reset clears setup_complete and restores the 55 default accounts.
    EXPECT_FALSE(store::is_setup_complete());
    EXPECT_EQ(get("/api/accounts").json().size(), 55u);
}

TEST_F(Backups, VersionCheckWithoutAManifestAddress) {
    // With no update address set, the check answers without reporting an update.
    unsetenv("PELLIX_UPDATE_URL");
    EXPECT_EQ(get("/api/version-check").json(),
              (Record{{"ok", true}, {"current", "0.1.1"}, {"update_available", false}}));
}

}  // namespace
}  // namespace pellix::testing
