// Query plans of the narrow face tables: a person album's and a picture's faces are found through
// face(group_id) and the picture's key, each file looked up by its key; without the group index the
// face table is scanned.
#include "tests/smart/smart_world.h"

#include "catalogue/core/read_indexes.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/sql_fragments.h"
#include "smart/face_groups.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class FaceGroupPlan : public SmartWorld {
protected:
    // The plan's detail lines, joined by ";".
    static std::string plan(sqlite3* db, const std::string& sql)
    {
        Lm_Statement eqp(db, "EXPLAIN QUERY PLAN " + sql);
        std::string steps;
        EXPECT_EQ(0, eqp.Each_Row([&steps](const Lm_Statement& r) { steps += r.Col_Text(3) + ";"; })) << sql;
        return steps;
    }
};

TEST_F(FaceGroupPlan, NarrowFaceTablesSearchFacesByGroupOrPictureAndFilesByKey)
{
    alice_writes_bob_reads_photos();
    first_manager();
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1)
            exec("DROP INDEX " LM_INDEX_SMART_FACE_GROUP ";");
        RAIIful_Sqlite db;
        ASSERT_EQ(0, Sqlite_Open_Lumaro(db.Out()));
        // The manager's local-time function, for the plans only.
        ASSERT_EQ(SQLITE_OK, sqlite3_create_function(db, "smart_local_time", 2, SQLITE_UTF8, nullptr,
                                                     [](sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_null(ctx); },
                                                     nullptr, nullptr));
        Lm_View_Sql view;
        ASSERT_EQ(0, Lm_Sql_Visible(db, "alice", "af", view));
        for (const SmartDB::Face_Group_Form& form :
             {SmartDB::Face_Group_Album_Form(view.strCondition), SmartDB::Face_Group_Picture_Form(view.strCondition, false)}) {
            std::string steps = plan(db, SmartDB::Face_Group_Create_Sql(form));
            EXPECT_EQ(std::string::npos, steps.find("SCAN af")) << steps;
            if (pass == 0) {
                EXPECT_NE(std::string::npos, steps.find("SEARCH f USING INDEX " LM_INDEX_SMART_FACE_GROUP " (group_id=?)"))
                    << steps;
                EXPECT_EQ(std::string::npos, steps.find("SCAN f")) << steps;
            } else {
                EXPECT_NE(std::string::npos, steps.find("SCAN f")) << steps;
            }
        }
        std::string picture = plan(db, SmartDB::Face_Group_Create_Sql(SmartDB::Face_Group_Picture_Form(view.strCondition, true)));
        EXPECT_NE(std::string::npos, picture.find("SEARCH f USING INDEX sqlite_autoindex_face_1 (storage=? AND inode=?)"))
            << picture;
        EXPECT_EQ(std::string::npos, picture.find("SCAN f")) << picture;
    }
}

}  // namespace
