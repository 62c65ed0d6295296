// The statement holder on a real catalogue: binds by position and by name, runs again after a reset,
// and failures of the prepare or of a bind answered by the step.
#include "catalogue/core/sql_statement.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class Statement : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0); }

    TestRoot root;
    RAIIful_Sqlite db;
};

TEST_F(Statement, PreparedOnceRunsAgainAfterResetWithNamesTheTextLacksPassedOver)
{
    Lm_Statement insert(db, "INSERT INTO Database_Version VALUES (:name, ?2);");
    for (int version = 1; version <= 2; ++version) {
        insert.Reset();
        EXPECT_EQ(insert.Text(":name", "v" + std::to_string(version)).Int(2, version).Int(":absent", 7).Run(), 0);
    }
    Lm_Statement query(db, "SELECT group_concat(name || '=' || version, ' ') FROM Database_Version "
                           "WHERE name LIKE 'v%';");
    ASSERT_EQ(query.First(), 1);
    EXPECT_EQ(query.Col_Text(0), "v1=1 v2=2");
}

TEST_F(Statement, FailedPrepareOrBindFailsTheStepAndPrepareNamesItsCaller)
{
    Lm_Statement broken;
    EXPECT_EQ(broken.Prepare(db, "SELECT * FROM No_Such_Table;", "Probe_Caller"), -161);
    EXPECT_FALSE(broken.Prepared());
    EXPECT_EQ(broken.First(), -161);
    std::string log = Read_File(root.path(LM_RETRY_LOG_PATH));
    EXPECT_NE(log.find("\t\tProbe_Caller\t\tSql failed! [SELECT * FROM No_Such_Table;]. no such table"),
              std::string::npos);

    Lm_Statement query(db, "SELECT ?1;");
    EXPECT_EQ(query.Int(2, 1).First(), -161);
    query.Reset();
    ASSERT_EQ(query.Int(1, 5).First(), 1);
    EXPECT_EQ(query.Col_Int(0), 5);
}

TEST_F(Statement, FailedStepOfAStatementWithACallerIsNamedInTheRetryLog)
{
    Lm_Statement insert;
    ASSERT_EQ(insert.Prepare(db, "INSERT INTO Database_Version VALUES ('twice', 1);", "Twice_Caller"), 0);
    ASSERT_EQ(insert.Run(), 0);
    insert.Reset();
    EXPECT_EQ(insert.Run(), -161);  // the name is the key: the second insert breaks it
    std::string log = Read_File(root.path(LM_RETRY_LOG_PATH));
    EXPECT_NE(log.find("\t\tTwice_Caller\t\tSql failed! [INSERT INTO Database_Version VALUES ('twice', 1);]. "
                       "UNIQUE constraint failed"),
              std::string::npos)
        << log;
}

}  // namespace
