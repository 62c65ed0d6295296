// The smart-album schema and the manager's life: what the first manager makes, what later ones leave
// alone, concurrent first managers, a held write lock, kept connections, triggers and cascades.
#include "tests/smart/smart_world.h"

#include "catalogue/core/kept_connection.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/indexing/event_dispatcher.h"
#include "catalogue/indexing/file_event.h"
#include "catalogue/indexing/removal.h"
#include "tests/smart/smart_tables.h"
#include "host/content_event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Tests the smart-album schema that SmartDB::DBManager sets up in a real catalogue. The first
// manager should create eleven tables, seven indexes, three triggers and a version row, and later
// managers should leave that schema alone. The SmartSchema fixture counts schema objects in
// sqlite_master against fixed name lists. It can drop the indexes to get tables made without them,
// and it can seed one row per cascading table for a media key. Tests drive managers, the
// maintenance event, file removal and raw SQL, then check counts, group_concat strings and EXPLAIN
// QUERY PLAN text; concurrency is tested with forked processes that a pipe releases together.
const char kSmartTables[] = "('smart_version', 'face', 'group_name', 'group_merge', 'group_ui', 'group_cover', "
                            "'face_relocate', 'scene', 'scene_ui', 'scene_image_ui', 'scene_cover_ui')";
// Built by concatenating string literals around the index-name macros into one quoted IN list of
// seven names, so indexes() reaching 7 means every smart index is present.
const char kSmartIndexes[] = "('" LM_INDEX_SMART_FACE_GROUP "', '" LM_INDEX_SMART_SCENE_MEDIA
                             "', '" LM_INDEX_SMART_SCENE_IMAGE_MEDIA "', '" LM_INDEX_SMART_SCENE_COVER_MEDIA
                             "', '" LM_INDEX_SMART_GROUP_COVER_MEDIA "', '" LM_INDEX_SMART_FACE_RELOCATE_MEDIA
                             "', '" LM_INDEX_SMART_SCENE_LABEL "')";


class SmartSchema : public SmartWorld {
protected:
    // Counting only the listed names keeps the catalogue's own tables out of the figure; the list
    // has eleven names, which is what a complete schema gives.
    long long tables() { return count(std::string("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ") + kSmartTables); }
    long long indexes() { return count(std::string("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN ") + kSmartIndexes); }
    // The smart tables' triggers: the catalogue's own (the timeline's counts on LM_Media and their
    // views) are not theirs.
    long long triggers() { return count("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name NOT IN "
                                        "('LM_Media', '" LM_VIEW_SPAN_PASS "')"); }
    // Ordering before group_concat makes multi-row results deterministic: rows 1 and 0 read as
    // "0,1".
    std::string versions() { return one("SELECT group_concat(ver, ',') FROM (SELECT ver FROM smart_version ORDER BY ver)"); }

    // The smart tables as a manager without indexes left them: made by the schema texts alone.
    void tables_without_indexes()
    {
        // The full schema is made first, so only the indexes are missing afterwards while the
        // tables and triggers stay.
        first_manager();
        for (const char* index : {LM_INDEX_SMART_FACE_GROUP, LM_INDEX_SMART_SCENE_MEDIA, LM_INDEX_SMART_SCENE_IMAGE_MEDIA,
                                  LM_INDEX_SMART_SCENE_COVER_MEDIA, LM_INDEX_SMART_GROUP_COVER_MEDIA,
                                  LM_INDEX_SMART_FACE_RELOCATE_MEDIA, LM_INDEX_SMART_SCENE_LABEL})
            exec(std::string("DROP INDEX ") + index + ";");
        ASSERT_EQ(0, indexes());
    }

    // One row in each cascading table for the media (storage, inode), for a user of its own.
    void smart_rows(const std::string& storage, long long inode)
    {
        // Values are inserted positionally, so each INSERT below relies on storage and inode
        // taking the columns right after any leading user column; for ("volume1", 11) the key text
        // is 'volume1', 11.
        std::string key = quote(storage) + ", " + std::to_string(inode);
        // A separate user per inode, e.g. 'u11', so the rows seeded for two media never share a
        // user.
        std::string user = quote("u" + std::to_string(inode));
        exec("INSERT INTO face VALUES (" + key + ", 1, 3, 0.9, 1, 2, 3, 4);");
        exec("INSERT INTO group_cover VALUES (" + user + ", 3, " + key + ", 1);");
        exec("INSERT INTO face_relocate VALUES (" + user + ", " + key + ", 1, 5);");
        exec("INSERT INTO scene VALUES (" + key + ", 'beach', 0.5);");
        exec("INSERT INTO scene_image_ui VALUES (" + user + ", " + key + ", 'beach', 0);");
        exec("INSERT INTO scene_cover_ui VALUES (" + user + ", " + key + ", 'beach');");
    }

    // Sums matches across kSmartCascadingTables; after smart_rows for one key the expected total
    // is 6, one per seeded table.
    long long rows_of(const std::string& storage, long long inode)
    {
        long long n = 0;
        for (const char* table : kSmartCascadingTables)
            n += count(std::string("SELECT count(*) FROM ") + table + " WHERE storage = " + quote(storage) +
                       " AND inode = " + std::to_string(inode));
        return n;
    }
};

TEST_F(SmartSchema, FirstManagerMakesTablesTriggersIndexesAndVersionOne)
{
    first_manager();
    EXPECT_EQ(11, tables());
    EXPECT_EQ(7, indexes());
    EXPECT_EQ("1", versions());
    // Stored catalogues keep the triggers under these names and texts.
    EXPECT_EQ("CREATE TRIGGER update_group_merge_main_after_insert AFTER INSERT ON group_merge FOR EACH ROW BEGIN "
              "UPDATE group_merge SET main = NEW.main WHERE user = NEW.user AND main = NEW.id;  END",
              one("SELECT sql FROM sqlite_master WHERE name = 'update_group_merge_main_after_insert'"));
    EXPECT_EQ("CREATE TRIGGER update_group_merge_main_before_delete BEFORE DELETE ON group_merge FOR EACH ROW BEGIN "
              "UPDATE group_merge SET main = OLD.id WHERE user = OLD.user AND main = OLD.main AND id != OLD.id AND "
              "(SELECT COUNT(*) FROM group_merge WHERE user = OLD.user AND main = OLD.main) > 1; END",
              one("SELECT sql FROM sqlite_master WHERE name = 'update_group_merge_main_before_delete'"));
    EXPECT_EQ("CREATE TRIGGER cleanup_group_when_face_deleted AFTER DELETE ON face FOR EACH ROW WHEN NOT EXISTS "
              "(SELECT 1 FROM face WHERE group_id = OLD.group_id) BEGIN  DELETE FROM group_merge WHERE id = "
              "OLD.group_id; DELETE FROM group_merge WHERE (user, id) IN (  SELECT user, MIN(id) FROM group_merge "
              "WHERE main = OLD.group_id GROUP BY user); DELETE FROM group_cover WHERE group_id = OLD.group_id; "
              "DELETE FROM group_name WHERE group_id = OLD.group_id; DELETE FROM group_ui WHERE group_id = "
              "OLD.group_id AND status = 'hide'; END",
              one("SELECT sql FROM sqlite_master WHERE name = 'cleanup_group_when_face_deleted'"));
    // Exactly three smart triggers: the three whose texts are checked above.
    EXPECT_EQ(3, triggers());

    // A second manager on the initialised catalogue changes nothing.
    std::string schema = one("SELECT group_concat(name, ',') FROM sqlite_master");
    // Runs a second manager over the now-initialised catalogue; the comma list of every schema
    // name must come out identical.
    first_manager();
    EXPECT_EQ(schema, one("SELECT group_concat(name, ',') FROM sqlite_master"));
    EXPECT_EQ("1", versions());
}

TEST_F(SmartSchema, VersionRowEndsAtOne)
{
    // Traced from the cases: no row gives "1"; row 0 stays and 1 is added, giving "0,1"; row 2 is
    // replaced by 1; row 1 is left as it is.
    struct Case {
        const char* rows;  // the smart_version rows before the manager
        const char* after;
    } cases[] = {{"", "1"}, {"(0)", "0,1"}, {"(2)", "1"}, {"(1)", "1"}};
    for (const Case& c : cases) {
        // Made before each case so smart_version exists to be emptied and refilled.
        first_manager();
        exec("DELETE FROM smart_version;");
        if (*c.rows)
            exec(std::string("INSERT INTO smart_version VALUES ") + c.rows + ";");
        SmartDB::DBManager manager;
        // Streaming c.rows labels a failure with the case that caused it.
        EXPECT_TRUE(manager.Initialised()) << c.rows;
        manager.Close();
        EXPECT_EQ(c.after, versions()) << c.rows;
    }
}

TEST_F(SmartSchema, ATriggerPresentUnderItsNameKeepsItsText)
{
    // The table and a trigger with a different body exist before any manager runs, so the manager
    // meets a name that is already taken.
    exec("CREATE TABLE group_merge (user TEXT NOT NULL,main INTEGER NOT NULL,id INTEGER NOT NULL,PRIMARY KEY (user,id));");
    exec("CREATE TRIGGER update_group_merge_main_after_insert AFTER INSERT ON group_merge BEGIN SELECT 1; END;");
    first_manager();
    EXPECT_EQ("CREATE TRIGGER update_group_merge_main_after_insert AFTER INSERT ON group_merge BEGIN SELECT 1; END",
              one("SELECT sql FROM sqlite_master WHERE name = 'update_group_merge_main_after_insert'"));
    // Still three, so the two triggers that were absent were added even though this one was left
    // as found.
    EXPECT_EQ(3, triggers());
}

TEST_F(SmartSchema, IndexesComeFromTheMaintenanceEventNeverFromAManagerOnExistingTables)
{
    // The catalogue now has the smart tables but no smart indexes, and a manager opened on it must
    // not add them.
    tables_without_indexes();
    first_manager();
    EXPECT_EQ(0, indexes());

    libcontent::_file_event_ event;
    libcontent::Initialize_Event(&event);
    // A maintenance event is the path that adds the seven indexes; the second dispatch must leave
    // the name list unchanged.
    event.idEventType = libcontent::idDBMaintenance;
    ASSERT_EQ(0, Sync_LM_Database_Event(&event, nullptr));
    EXPECT_EQ(7, indexes());
    std::string schema = one("SELECT group_concat(name, ',') FROM sqlite_master");
    ASSERT_EQ(0, Sync_LM_Database_Event(&event, nullptr));
    EXPECT_EQ(schema, one("SELECT group_concat(name, ',') FROM sqlite_master"));
}

TEST_F(SmartSchema, AHeldWriteLockDoesNotHoldUpAManagerOnAnInitialisedCatalogue)
{
    first_manager();
    // A media row for the key, so the face added later refers to media the catalogue has.
    row("volume1", 7);
    Lock_Holder holder;
    // The write lock is held while the manager initialises, so initialising on a ready catalogue
    // must not wait for it.
    ASSERT_TRUE(holder.Held());
    SmartDB::DBManager manager;
    EXPECT_TRUE(manager.Initialised());
    // Committed before Add_Face_Info, so the manager's own write is not blocked by the holder.
    ASSERT_TRUE(holder.Commit());
    SmartDB::FaceInfo f = face("volume1", 7, 1);
    // A positive result means the face row was written, which the count after Close confirms.
    EXPECT_GT(manager.Add_Face_Info(f), 0);
    manager.Close();
    EXPECT_EQ(1, count("SELECT count(*) FROM face"));
}

TEST_F(SmartSchema, TwentyFirstManagersOnAFreshCatalogueAllComplete)
{
    // The pipe is a start gate: each child blocks in read until every write end is closed, and
    // then read returns 0.
    int go[2];
    ASSERT_EQ(0, pipe(go));
    std::vector<pid_t> children;
    for (int i = 0; i < 20; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            // Each child closes its inherited write end; if any copy stayed open, read would never
            // see end of file.
            close(go[1]);
            char byte;
            // All start together, once the parent closes the pipe.
            while (read(go[0], &byte, 1) > 0) {
            }
            SmartDB::DBManager manager;
            // _exit leaves the child without running the test framework's exit handlers; the exit
            // code reports whether the manager initialised.
            _exit(manager.Initialised() ? 0 : 1);
        }
        // fork returns -1 on failure, which this assertion catches.
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    close(go[0]);
    // Closing the parent's write end, after all twenty forks, releases every child at once.
    close(go[1]);
    int completed = 0;
    for (pid_t pid : children) {
        int status = 0;
        // Only children that exited normally with status 0 count as completed.
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            ++completed;
    }
    EXPECT_EQ(20, completed);
    // Despite the race, there is a single version row, three triggers and eleven tables.
    EXPECT_EQ("1", versions());
    EXPECT_EQ(3, triggers());
    EXPECT_EQ(11, tables());
}

TEST_F(SmartSchema, ManagersOnAKeptConnectionEachStartWithoutTempTables)
{
    alice_writes_bob_reads_photos();
    first_manager();
    // The scope keeps one catalogue connection open, so each manager below reuses it rather than
    // opening its own.
    Lm_Kept_Connection_Scope keep;
    for (int i = 0; i < 2; ++i) {
        SmartDB::DBManager manager;
        EXPECT_TRUE(manager.Initialised());
        // Both passes give the same 101, so creating the temp table on the reused connection
        // behaves the same the second time.
        EXPECT_EQ(101, manager.Create_User_Temp_Media_Table_With_File_Info("alice")) << i;
        manager.Close();
        // The next open borrows the same kept connection.
        ASSERT_EQ(1, Lm_Keeps_Catalogue_Connection());
        // No temp objects remain on the kept connection after Close, so none carry over to the
        // next manager.
        EXPECT_EQ(0, count("SELECT count(*) FROM sqlite_temp_master")) << i;
    }
}

TEST_F(SmartSchema, MergeTriggersRepointAUsersMergesOnInsertAndDelete)
{
    first_manager();
    // Trace: inserting (u,3,5) fires the after-insert trigger, which sets main to 3 on u's rows
    // whose main is the new id 5, so (u,5,7) becomes (u,3,7); v's row has another user and stays.
    exec("INSERT INTO group_merge VALUES ('u', 5, 7), ('v', 5, 7);");
    exec("INSERT INTO group_merge VALUES ('u', 3, 5);");
    auto merges = [this](const char* user) {
        return one(std::string("SELECT group_concat(main || '>' || id, ' ') FROM (SELECT main, id FROM group_merge "
                               "WHERE user = '") + user + "' ORDER BY id)");
    };
    EXPECT_EQ("3>5 3>7", merges("u"));
    EXPECT_EQ("5>7", merges("v"));
    // The before-delete trigger repoints u's other rows under main 3 to the deleted id 5, because
    // u has two rows under main 3 (more than one), so (u,3,7) becomes (u,5,7).
    exec("DELETE FROM group_merge WHERE user = 'u' AND id = 5;");
    EXPECT_EQ("5>7", merges("u"));
    // A user's only row under a main goes alone.
    exec("DELETE FROM group_merge WHERE user = 'v' AND id = 7;");
    // v has one row under main 5, so the count guard is not over 1 and nothing is repointed.
    EXPECT_EQ(0, count("SELECT count(*) FROM group_merge WHERE user = 'v'"));
    EXPECT_EQ("5>7", merges("u"));
}

TEST_F(SmartSchema, LastFaceOfAGroupTakesItsMergesNamesCoversAndHidingWithIt)
{
    first_manager();
    row("volume1", 1);
    row("volume1", 2);
    // Both faces have group_id 3, so deleting the first leaves a face of the group and the cleanup
    // trigger's WHEN clause is false.
    exec("INSERT INTO face VALUES ('volume1', 1, 1, 3, 0.9, 1, 2, 3, 4), ('volume1', 2, 1, 3, 0.9, 1, 2, 3, 4);");
    exec("INSERT INTO group_merge VALUES ('u', 3, 5), ('u', 3, 7);");
    exec("INSERT INTO group_name VALUES ('u', 3, 'Ann'), ('w', 3, 'Anna');");
    exec("INSERT INTO group_cover VALUES ('u', 3, 'volume1', 2, 1), ('w', 3, 'volume1', 2, 1);");
    exec("INSERT INTO group_ui VALUES ('u', 3, 'hide'), ('w', 3, 'show');");
    std::string state = "SELECT (SELECT group_concat(main || '>' || id, ' ') FROM (SELECT * FROM group_merge ORDER BY id)) "
                        "|| '|' || (SELECT count(*) FROM group_name) || (SELECT count(*) FROM group_cover) || "
                        "(SELECT count(*) FROM group_ui)";
    // Another face of group 3 remains: nothing happens.
    exec("DELETE FROM face WHERE inode = 1;");
    // The counts are concatenated digits: 2 names, 2 covers and 2 ui rows give "222".
    EXPECT_EQ("3>5 3>7|222", one(state));
    exec("DELETE FROM face WHERE inode = 2;");
    // Trace: removing the last face of group 3 deletes u's lowest id under main 3, (u,3,5); the
    // merge trigger first repoints (u,3,7) to main 5, giving "5>7". Names and covers for group 3
    // go for every user, and only the 'hide' ui row goes, leaving 0, 0 and 1.
    EXPECT_EQ("5>7|001", one(state));
    EXPECT_EQ("show", one("SELECT status FROM group_ui"));
}

TEST_F(SmartSchema, DeletedMediaTakeTheirSmartRowsWithoutScanningTheSmartTables)
{
    first_manager();
    row("volume1", 11);
    row("volume1", 12);
    smart_rows("volume1", 11);
    smart_rows("volume1", 12);
    EXPECT_EQ(6, rows_of("volume1", 11));
    // Removing media 11 must clear its six smart rows and leave media 12's untouched.
    ASSERT_EQ(0, Remove_File_Inner("volume1", 11, false));
    EXPECT_EQ(0, rows_of("volume1", 11));
    EXPECT_EQ(6, rows_of("volume1", 12));

    RAIIful_Sqlite db;
    ASSERT_EQ(0, Sqlite_Open_Lumaro(db.Out()));
    Lm_Statement plan(db, "EXPLAIN QUERY PLAN DELETE FROM LM_Media WHERE storage='volume1' AND inFile=1");
    std::string steps;
    // Column 3 of an EXPLAIN QUERY PLAN row is the detail text, e.g. "SCAN face".
    ASSERT_EQ(0, plan.Each_Row([&steps](const Lm_Statement& r) { steps += r.Col_Text(3) + "\n"; }));
    // Each step ends with a newline, so "SCAN face\n" cannot match a scan of face_relocate.
    for (const char* table : {"face", "group_cover", "face_relocate", "scene", "scene_image_ui", "scene_cover_ui"})
        EXPECT_EQ(std::string::npos, steps.find(std::string("SCAN ") + table + "\n")) << steps;
}

// Each index is there for a statement that scans its table without it.
TEST_F(SmartSchema, EachSmartIndexServesTheStatementItIsFor)
{
    struct Case {
        const char* sql;
        const char* table;
        const char* index;
    } cases[] = {
        {"SELECT 1 FROM face WHERE group_id = 3", "face", LM_INDEX_SMART_FACE_GROUP},
        {"DELETE FROM scene WHERE storage = 'volume1' AND inode = 1", "scene", LM_INDEX_SMART_SCENE_MEDIA},
        {"DELETE FROM scene_image_ui WHERE storage = 'volume1' AND inode = 1", "scene_image_ui",
         LM_INDEX_SMART_SCENE_IMAGE_MEDIA},
        {"DELETE FROM scene_cover_ui WHERE storage = 'volume1' AND inode = 1", "scene_cover_ui",
         LM_INDEX_SMART_SCENE_COVER_MEDIA},
        {"DELETE FROM group_cover WHERE storage = 'volume1' AND inode = 1", "group_cover",
         LM_INDEX_SMART_GROUP_COVER_MEDIA},
        {"UPDATE face_relocate SET storage = 'volume2', inode = 2 WHERE storage = 'volume1' AND inode = 1",
         "face_relocate", LM_INDEX_SMART_FACE_RELOCATE_MEDIA},
    };
    first_manager();
    // Pass 0 checks that each statement uses its index; pass 1 drops the indexes and checks that
    // the same statement then scans the table, showing the index is what avoids the scan.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1)
            tables_without_indexes();
        // Opened after any drop in this pass, so the plans are prepared against the current
        // schema.
        RAIIful_Sqlite db;
        ASSERT_EQ(0, Sqlite_Open_Lumaro(db.Out()));
        for (const Case& c : cases) {
            Lm_Statement eqp(db, std::string("EXPLAIN QUERY PLAN ") + c.sql);
            std::string steps;
            ASSERT_EQ(0, eqp.Each_Row([&steps](const Lm_Statement& r) { steps += r.Col_Text(3) + ";"; }));
            if (pass == 0)
                EXPECT_NE(std::string::npos, steps.find(std::string("INDEX ") + c.index + " (")) << steps;
            else
                EXPECT_NE(std::string::npos, steps.find(std::string("SCAN ") + c.table)) << steps;
        }
    }
}

TEST_F(SmartSchema, AFaceOfAKeyTheCatalogueLacksIsRefused)
{
    first_manager();
    SmartDB::DBManager manager;
    // No media row exists for ("volume1", 404), so the face refers to a key the catalogue lacks.
    SmartDB::FaceInfo f = face("volume1", 404, 1);
    // Refusal shows as the negative result -19 rather than a positive id.
    EXPECT_EQ(-19, manager.Add_Face_Info(f));
}

}  // namespace
