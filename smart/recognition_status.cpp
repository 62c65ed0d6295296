// How far recognition has come: the catalogue's counts of done images with the engine's progress
// through the batch it works on. The progress file comes and goes at any time; it is read once.
#include "smart/engine_files.h"
#include "smart/recognition.h"
#include "smart/smartdb.h"

#include "base/result_codes.h"
#include "catalogue/core/settings.h"
#include "host/json_layer.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace {

// The engine's current command and its counts; "" and 0 / 0 when no batch is worked on.
struct Engine_Progress {
    std::string command;
    int done = 0;
    int total = 0;
};

Engine_Progress read_progress()
{
    Engine_Progress progress;
    RAIIful_Json file(Json_From_File(LM_AI_PROGRESS_FILE));
    const char* command = nullptr;
    const char* counts = nullptr;
    if (Json_Dict_Find_Str(file, "CMD", &command) != 0 || Json_Dict_Find_Str(file, "img_list", &counts) != 0)
        return progress;
    progress.command = command;
    if (sscanf(counts, "%d / %d", &progress.done, &progress.total) != 2)
        progress.done = progress.total = 0;
    return progress;
}

int append_task(json_object* ptjTaskList, const char* command, const char* status, int total, int completed)
{
    RAIIful_Json task(Json_Dict_Init());
    if (!task)
        return LM_E_NO_MEMORY;
    if (Json_Dict_Add_Str(task, "CMD", command) != 0 || Json_Dict_Add_Str(task, "status", status) != 0 ||
        Json_Dict_Add_Int(task, "total", total) != 0 || Json_Dict_Add_Int(task, "completed", completed) != 0)
        return LM_E_NO_MEMORY;
    return Json_List_Add_Dict(ptjTaskList, task.Release()) == 0 ? 0 : LM_E_NO_MEMORY;
}

// A recognition kind's task: finished when every image is done, running while the engine works on
// its command, pending otherwise; the batch's done images count as completed.
int append_kind_task(json_object* ptjTaskList, const char* command, int total, int done,
                     const Engine_Progress& progress)
{
    bool current = progress.command == command;
    const char* status = done == total ? "finished" : current ? "running" : "pending";
    return append_task(ptjTaskList, command, status, total, done + (current ? progress.done : 0));
}

}  // namespace

int Get_AI_Recognition_Status(json_object* ptjTaskList)
{
    SmartDB::DBManager manager;
    int face = 0, scene = 0;
    Get_AI_Album_Enabled("face", face);
    Get_AI_Album_Enabled("scene", scene);
    if (!face && !scene)
        return 0;
    Engine_Progress progress = read_progress();

    SmartDB::AIRecognitionProgress counts;
    int rc = abs(manager.Get_All_AI_Progress(counts));
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        return LM_E_RETRIES_OUT;
    if (rc != 0 && rc != SQLITE_DONE)
        return LM_E_FAILED;

    if (face) {
        rc = append_kind_task(ptjTaskList, LM_AI_CMD_FACE, counts.nTotalFiles, counts.nProcessedFR, progress);
        if (rc == 0 && progress.command == LM_AI_CMD_CLUSTER)
            rc = append_task(ptjTaskList, LM_AI_CMD_CLUSTER, progress.done == progress.total ? "finished" : "running",
                             progress.total, progress.done);
        if (rc < 0)
            return rc;
    }
    if (scene)
        return append_kind_task(ptjTaskList, LM_AI_CMD_SCENE, counts.nTotalFiles, counts.nProcessedSR, progress);
    return 0;
}
