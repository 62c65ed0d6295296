// The span counts against the rows they count: random catalogues and edits, every user, view, mode
// and zone (half-hour zones among them), the answers of the counts, of the rows (no counts) and of
// counts given to the catalogue later are the same text. The writes go through the triggers (any
// client) and through the synchronisation's batches, which count their own new rows; both commit
// and roll back.
#include "catalogue/core/kept_connection.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/indexing/db_upgrade.h"
#include "catalogue/indexing/sync_batch.h"
#include "catalogue/ops/timeline.h"
#include "tests/support/read_model_fixture.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

class TimelineCounts : public ReadModelFixture {
protected:
    void SetUp() override
    {
        // Thousands of spans each free their large blocks at the top of the heap: trimmed back at
        // every free, the heap is given back (a flush of every core's TLB) and faulted in again page
        // by page at the next span, half of the case's processor time. (AddressSanitizer's allocator
        // ignores the setting.)
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        ReadModelFixture::SetUp();
        three_users_photos_and_family();
        ASSERT_GE(Add_Database_User_Media_Source("alice", "Family", "/volume1/Family"), 0);
        // An idle reader for the whole test, so that no other connection's close is the last one:
        // each last close checkpoints and syncs the catalogue, and the next open syncs the folder,
        // hundreds of syncs that a loaded disk takes a minute over.
        ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(Lm_Path(LM_DATABASE_PATH).c_str(), held_.Out(), SQLITE_OPEN_READWRITE,
                                             nullptr));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(held_, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr));
    }

    RAIIful_Sqlite held_;

    bool counted() { return one("SELECT count(*) FROM sqlite_master WHERE name = '" LM_TABLE_SPAN_DAY "';") == "1"; }

    // Every span's answer by zone, user, view and mode.
    std::map<std::string, std::string> answers()
    {
        std::map<std::string, std::string> out;
        // One connection for the 144 spans: each of its own would be the last close, a checkpoint
        // and its syncs.
        Lm_Kept_Connection_Scope one_connection;
        for (const char* zone_name : {"UTC", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"}) {
            ScopedZone zone(zone_name);
            for (const char* user : {"alice", "bob", "carol"})
                for (int view = 1; view <= 3; ++view)
                    for (int mode = 1; mode <= 4; ++mode) {
                        RAIIful_Json span(Json_Dict_Init());
                        std::string at = std::string(zone_name) + " " + user + " view " + std::to_string(view) +
                                         " mode " + std::to_string(mode);
                        EXPECT_EQ(0, Timeline_Span(user, mode, view, span)) << at;
                        out[at] = Json_To_String(span);
                    }
        }
        return out;
    }

    // The counts themselves, every row of their tables.
    std::string kept_counts()
    {
        return one("SELECT group_concat(r, ' ') FROM (SELECT quote(share_folder) || quote(user) || day || ':' || n || "
                   "':' || c1 || ',' || c12 || ',' || c23 AS r FROM " LM_TABLE_SPAN_DAY " UNION ALL SELECT "
                   "quote(share_folder) || quote(user) || quote(storage) || quote(inPar) || ':' || n FROM "
                   LM_TABLE_SPAN_FOLDER " ORDER BY 1);");
    }

    // The answers of the counts equal those of the rows, and counts given to the catalogue later
    // (by the maintenance event, or straight) answer alike and are the same counts.
    void expect_counts_match_rows(const std::string& step, bool by_event)
    {
        ASSERT_TRUE(counted()) << step;
        std::string kept = kept_counts();
        std::map<std::string, std::string> from_counts = answers();
        exec(LM_SQL_DROP_SPAN_COUNTS);
        std::map<std::string, std::string> from_rows = answers();
        for (const auto& a : from_rows)
            EXPECT_EQ(a.second, from_counts[a.first]) << step << ": " << a.first;
        if (by_event) {
            ASSERT_EQ(0, Database_Version_Maintenance());
        } else {
            RAIIful_Sqlite db;
            ASSERT_EQ(0, Sqlite_Open_Lumaro(db.Out()));
            ASSERT_EQ(0, Create_Span_Counts(db));
        }
        ASSERT_TRUE(counted()) << step;
        EXPECT_TRUE(from_rows == answers()) << step << ": counts made later";
        EXPECT_EQ(kept, kept_counts()) << step;
    }

    // Runs the statements in one transaction: a plain one (the triggers count every row), or a
    // synchronisation batch on a writer's connection of its own (committed by Finish, or
    // abandoned as a killed run's is rolled back), marked as one that adds media (it counts its
    // own new rows), or not (batch_unmarked: as the batches that move and remove rows, whose
    // writes the triggers count).
    // The synchronisation's additions insert in batches with the connection's triggers off
    // (batch_inserts: the statements must insert only).
    enum Writer { plain, batch, batch_abandoned, batch_inserts, batch_unmarked };
    void write(Writer writer, const std::string& sql)
    {
        if (writer == plain) {
            exec("BEGIN;" + sql + "COMMIT;");
            return;
        }
        RAIIful_Sqlite db;
        ASSERT_EQ(0, Sqlite_Open_Lumaro(db.Out()));
        std::unique_ptr<Lm_Span_Triggers_Off> off;
        if (writer == batch_inserts)
            off.reset(new Lm_Span_Triggers_Off(db));
        Sync_Batch run(db, "TimelineCounts");
        ASSERT_EQ(0, run.Begin());
        if (writer != batch_unmarked) {
            ASSERT_EQ(0, run.Adds_Media());
        }
        ASSERT_EQ(0, Sqlite_Exec_Statement(db, sql.c_str())) << sql;
        if (writer != batch_abandoned)
            ASSERT_EQ(0, run.Finish());
        else
            run.Abandon();
    }
};

// Capture times near the edges that matter: UTC days and hours, local midnights of whole- and
// half-hour zones, daylight-saving changes (New York, Lord Howe's half hour), 1970 and undated text.
std::string random_time(std::mt19937& rng)
{
    static const char* const raw[] = {"", "0", "not a time", "1700000000.5", "-0.5", "-86400.25", "1e999", "-1e999",
                                      "86399.9", "1"};
    static const long long edges[] = {
        0,          1,          -1,         86399,      86400,      -86400,     18000,      1604203199, 1604203200,
        1604210399, 1604210400, 1615705199, 1615705200, 1615708800, 1617464999, 1617465000, 1633186799, 1633186800,
        1699986600, 1699986599, 1700000000, 1704067199, 1704067200, 1709231400, 1709231399, -5364619200, 10413835200};
    switch (rng() % 4) {
    case 0:
        return raw[rng() % (sizeof(raw) / sizeof(raw[0]))];
    case 1:
        return std::to_string(edges[rng() % (sizeof(edges) / sizeof(edges[0]))]);
    default: {
        // A random day of 2019-2021, at a random quarter hour, give or take a second.
        long long day = 17897 + (long long)(rng() % 1096);
        return std::to_string(day * 86400 + (long long)(rng() % 96) * 900 + (long long)(rng() % 3) - 1);
    }
    }
}

TEST_F(TimelineCounts, RandomRowsAndEditsCountAsTheRowsInEveryViewAndZone)
{
    ASSERT_TRUE(counted());  // a catalogue is born with them
    Fx_Folder photos = share_root("Photos"), family = share_root("Family");
    std::vector<Fx_Folder> folders = {photos,
                                      add_folder(photos, "a", false),
                                      family,
                                      add_folder(family, "f", false),
                                      home_root("alice"),
                                      add_folder(home_root("alice"), "x", false),
                                      home_root("bob")};
    folders.push_back(add_folder(folders[3], "g", false));
    std::mt19937 rng(4811);
    std::vector<long long> inodes;
    const char* const shares[] = {"Photos", "Family", "Home", "Work"};
    const char* const users[] = {"NULL", "''", "'alice'", "'bob'"};
    auto pick_row = [&] { return std::to_string(inodes[rng() % inodes.size()]); };

    // First a few rows where local midnights of half-hour zones cut the UTC hour (Kolkata 18:30 UTC,
    // Lord Howe's standard time 13:30 UTC): few enough that the counts read those hours row by row.
    {
        std::string sql = "BEGIN;";
        for (long long t : {1593610199LL, 1593610200LL, 1593608400LL, 1593628199LL, 1593628200LL, 1593629999LL,
                            1593626400LL}) {
            Fx_Media m;
            m.file = false;
            std::string time = std::to_string(t), id;
            m.rawTime = time.c_str();
            sql += media_row(folders[rng() % folders.size()], "e" + std::to_string(next_inode_) + ".jpg", m, &id);
            inodes.push_back(next_inode_ - 1);
        }
        exec(sql + "COMMIT;");
        expect_counts_match_rows("edges", false);
    }
    long long moved_down = 0;  // rowids given below every other
    for (int round = 0; round < 6; ++round) {
        // Rounds 0 and 3 write plainly, the others through batches, round 2 mixed with plain ones,
        // round 5 through a batch that is not marked.
        Writer writer = round % 3 == 0 ? plain : round == 5 ? batch_unmarked : batch;
        std::string sql;
        for (int i = 0; i < 60; ++i) {
            const Fx_Folder& folder = folders[rng() % folders.size()];
            Fx_Media m;
            m.file = false;
            std::string time = random_time(rng);
            m.rawTime = time.c_str();
            if (rng() % 10 == 0)
                (rng() % 2 ? m.width : m.height) = 0;
            if (rng() % 8 == 0)
                m.shareFolder = shares[rng() % 4];
            std::string id;
            sql += media_row(folder, "r" + std::to_string(next_inode_) + ".jpg", m, &id);
            inodes.push_back(next_inode_ - 1);
        }
        // A batch's new rows are edited and deleted in it too; an older row given a rowid past every
        // other one lands among the batch's rows, one of the batch's below every other one.
        if (writer == batch && round % 2 == 0) {
            write(batch_inserts, sql);
            sql.clear();
        }
        // Edits of every column the counts read; later rounds also move rows between sources.
        for (int i = 0; i < 40; ++i) {
            std::string where = " WHERE inFile = " + pick_row() + ";";
            if (i % 13 == 12) {
                sql += "UPDATE LM_Media SET rowid = (SELECT max(rowid) + 1 FROM LM_Media)" + where;
                sql += "UPDATE LM_Media SET rowid = " + std::to_string(--moved_down) + " WHERE inFile = " +
                       std::to_string(inodes.back()) + " AND rowid > 0;";
                continue;
            }
            switch (rng() % (round < 3 ? 5 : 7)) {
            case 0:
                sql += "UPDATE LM_Media SET time = " + quote(random_time(rng)) + where;
                break;
            case 1:
                sql += std::string("UPDATE LM_Media SET width = ") + (rng() % 2 ? "0" : "100") + where;
                break;
            case 2:
                sql += "DELETE FROM LM_Media" + where;
                break;
            case 3: {
                // Within the folders of its share, as a move in the file system.
                const Fx_Folder& to = folders[rng() % folders.size()];
                sql += "UPDATE LM_Media SET inPar = " + std::to_string(to.inode) + where;
                break;
            }
            case 4:
                sql += "UPDATE LM_Media SET time = time, width = width, name = 'same' || name" + where;
                break;
            case 5:
                sql += std::string("UPDATE LM_Media SET share_folder = '") + shares[rng() % 4] + "'" + where;
                break;
            default:
                sql += std::string("UPDATE LM_Media SET user = ") + users[rng() % 4] + where;
                break;
            }
        }
        if (round == 2) {
            // Plain writes between batches.
            write(plain, "UPDATE LM_Media SET time = time + 5400 WHERE inFile % 5 = 0;");
        }
        write(writer, sql);
        expect_counts_match_rows("round " + std::to_string(round), round % 2 == 1);
        // Writes rolled back leave the counts as the rows.
        std::string undone = "DELETE FROM LM_Media WHERE inFile % 3 = 0; UPDATE LM_Media SET time = time + 3600;";
        if (writer == plain) {
            exec("BEGIN;" + undone + "ROLLBACK;");
        } else {
            Fx_Media m;
            m.file = false;
            std::string id;
            write(batch_abandoned, media_row(folders[0], "undone" + std::to_string(round) + ".jpg", m, &id) + undone);
        }
        expect_counts_match_rows("rolled back, round " + std::to_string(round), false);
    }
    // The writer's conflict policy (OR IGNORE) reaches the counts' own statements: a row inserted
    // again is ignored and counted once, a new one counted. A statement that aborts part-way takes
    // back what it had counted for the rows it changed before.
    std::string again = pick_row();
    exec("BEGIN; INSERT OR IGNORE INTO LM_Media SELECT * FROM LM_Media WHERE inFile = " + again +
         "; CREATE TEMP TABLE lm_copy AS SELECT * FROM LM_Media WHERE inFile = " + again +
         "; UPDATE lm_copy SET inFile = inFile + 1000000, width = 100, height = 100; INSERT OR IGNORE INTO LM_Media "
         "SELECT * FROM lm_copy; COMMIT;");
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(0, Sqlite_Open_Lumaro(db.Out()));
        ASSERT_EQ(0, Sqlite_Exec_Statement(db, "BEGIN; UPDATE LM_Media SET time = time + 7200;"));
        // Rows are visited in insertion order: the copy, the last, fails after every other moved.
        EXPECT_NE(0, Sqlite_Exec_Statement(db, "UPDATE LM_Media SET time = time + 3600, name = CASE WHEN inFile > "
                                               "1000000 THEN NULL ELSE name END;"));
        ASSERT_EQ(0, Sqlite_Exec_Statement(db, "COMMIT;"));
    }
    expect_counts_match_rows("inserted again, aborted part-way", false);
}

} // namespace

// A catalogue of an earlier build counts through a view for each step (LM_Span_In, LM_Span_Out): the
// maintenance event takes them away and makes the counts again from the rows, which its writers'
// triggers then keep.
TEST_F(TimelineCounts, AnEarlierBuildsViewsGiveWayToCountsMadeAgain)
{
    Fx_Folder photos = share_root("Photos");
    std::string sql = "BEGIN;";
    for (long long t : {1593610199LL, 1593610200LL, 0LL}) {
        Fx_Media m;
        m.file = false;
        std::string time = std::to_string(t), id;
        m.rawTime = time.c_str();
        sql += media_row(photos, "v" + std::to_string(next_inode_) + ".jpg", m, &id);
    }
    exec(sql + "COMMIT;");
    std::string kept = kept_counts();
    // The earlier layout, its counts off by what it missed.
    exec("DROP VIEW " LM_VIEW_SPAN_PASS "; CREATE VIEW LM_Span_In AS SELECT 1 AS n; CREATE VIEW LM_Span_Out AS "
         "SELECT 1 AS n; CREATE TRIGGER LM_Span_Tally_In INSTEAD OF INSERT ON LM_Span_In BEGIN SELECT 1; END; "
         "UPDATE " LM_TABLE_SPAN_DAY " SET n = n + 7;");
    ASSERT_EQ(0, Database_Version_Maintenance());
    EXPECT_EQ("LM_Span_Pass LM_Span_Tally_Pass",
              one("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE name LIKE 'LM_Span_%' "
                  "AND type IN ('view', 'trigger') AND name NOT IN ('" LM_TRIGGER_SPAN_INSERT "', '" LM_TRIGGER_SPAN_DELETE
                  "', '" LM_TRIGGER_SPAN_UPDATE "') ORDER BY name);"));
    EXPECT_EQ(kept, kept_counts());
    exec("UPDATE LM_Media SET time = '1593629999' WHERE time = '0';");
    expect_counts_match_rows("written after the maintenance event", false);
}
