// The recognition status: the catalogue's done counts with the engine's progress through its batch.
#include "tests/smart/recognition_world.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Adds nothing to RecognitionWorld; it only names the status tests.
class RecognitionStatus : public RecognitionWorld {};

TEST_F(RecognitionStatus, TasksFollowTheSwitchesTheCountsAndTheEnginesBatch)
{
    images(1000);
    // Of 1000 images, 400 are marked done for faces and 100 for scenes; these are the completed
    // counts when the engine reports no batch.
    exec("UPDATE LM_Media SET image_recog = 1 WHERE inFile <= 400;");
    exec("UPDATE LM_Media SET theme = 1 WHERE inFile <= 100;");
    const std::string face400 = R"({"CMD":"do_face_recognition","status":"pending","total":1000,"completed":400})";
    const std::string scene100 = R"({"CMD":"do_scene_recognition","status":"pending","total":1000,"completed":100})";
    struct Case {
        bool face, scene;
        const char* progress;  // null: no progress file
        std::string tasks;
    } cases[] = {
        {true, false, R"({"CMD":"do_face_recognition","img_list":"120 / 300"})",
         R"([{"CMD":"do_face_recognition","status":"running","total":1000,"completed":520}])"},
        {true, true, R"({"CMD":"do_face_clustering","img_list":"3 / 3"})",
         "[" + face400 + R"(,{"CMD":"do_face_clustering","status":"finished","total":3,"completed":3},)" + scene100 +
             "]"},
        {true, false, R"({"CMD":"do_face_clustering","img_list":"1 / 3"})",
         "[" + face400 + R"(,{"CMD":"do_face_clustering","status":"running","total":3,"completed":1}])"},
        {false, true, R"({"CMD":"do_face_clustering","img_list":"3 / 3"})", "[" + scene100 + "]"},
        {true, true, R"({"CMD":"do_scene_recognition","img_list":"7 / 10"})",
         "[" + face400 + R"(,{"CMD":"do_scene_recognition","status":"running","total":1000,"completed":107}])"},
        {true, true, R"({"CMD":"do_face_recognition"})", "[" + face400 + "," + scene100 + "]"},
        {true, true, "not json", "[" + face400 + "," + scene100 + "]"},
        {true, false, nullptr, "[" + face400 + "]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress ? c.progress : "no progress file");
        switches(c.face, c.scene);
        // Each case removes the previous case's progress file, so the nullptr case really has
        // none.
        unlink(Lm_Path(LM_AI_PROGRESS_FILE).c_str());
        if (c.progress)
            Write_File(Lm_Path(LM_AI_PROGRESS_FILE), c.progress);
        RAIIful_Json tasks(Json_List_Init());
        EXPECT_EQ(Get_AI_Recognition_Status(tasks), 0);
        EXPECT_EQ(Json_To_Plain_String(tasks), c.tasks);
    }
}

TEST_F(RecognitionStatus, AllDoneIsFinishedAndBothOffAppendsNothing)
{
    images(100);
    exec("UPDATE LM_Media SET image_recog = 1;");
    // All 100 images are done, so completed equals total and the task is finished even though the
    // file names a batch at 0 / 5.
    Write_File(Lm_Path(LM_AI_PROGRESS_FILE), R"({"CMD":"do_face_recognition","img_list":"0 / 5"})");
    switches(true, false);
    RAIIful_Json tasks(Json_List_Init());
    EXPECT_EQ(Get_AI_Recognition_Status(tasks), 0);
    EXPECT_STREQ(Json_To_Plain_String(tasks),
                 R"([{"CMD":"do_face_recognition","status":"finished","total":100,"completed":100}])");

    // With both switches off the call appends nothing: the same list still holds the one task from
    // the call above.
    switches(false, false);
    EXPECT_EQ(Get_AI_Recognition_Status(tasks), 0);
    EXPECT_EQ(Json_List_Size(tasks), 1);
}

}  // namespace
