// The engine's answers stored as smart-album rows (faces, scene labels, clusters), and the requests
// that follow them: clustering of the faces no clustering placed, deletion of removed images.
// An answer value the readers need and do not find skips its entry or item: nothing is stored made up.
#include "smart/engine_files.h"
#include "smart/recognition.h"
#include "smart/smartdb.h"

#include "base/result_codes.h"
#include "catalogue/core/kept_connection.h"
#include "catalogue/indexing/removed_list.h"
#include "host/file_lock.h"
#include "host/host_util.h"
#include "host/json_layer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string run_file(const char* name)
{
    return std::string(LM_AI_RUN_DIR "/") + name;
}

// The answer's "img_list" (null when it has none) and whether the answer is a JSON object at all.
bool read_answer(const char* name, RAIIful_Json& answer, json_object*& list)
{
    answer = Json_From_File(run_file(name).c_str());
    list = nullptr;
    if (!Json_Is_Dict(answer))
        return false;
    if (Json_Dict_Find_Obj(answer, "img_list", &list) != 0 || !Json_Is_List(list))
        list = nullptr;
    return true;
}

// An entry the engine processed ("result" 0; absent counts as -1) with its storage and inode.
bool processed_entry(json_object* entry, std::string& storage, uint64_t& inode)
{
    int result = -1;
    Json_Dict_Find_Int(entry, "result", &result);
    const char* text = nullptr;
    int64_t number = 0;
    if (result != 0 || Json_Dict_Find_Str(entry, "storage", &text) != 0 ||
        Json_Dict_Find_Int64(entry, "inode", &number) != 0)
        return false;
    storage = text;
    inode = (uint64_t)number;
    return true;
}

// A link of the thumbnail folder whose target is the original's pixel count: above 0, or -1.
int size_link(const std::string& dir, const char* name)
{
    int value = 0;
    return Read_Soft_Link_Integer((dir + "/" + name).c_str(), &value) == 0 && value > 0 ? value : -1;
}

// Thumbnail pixels to the image's own: m / s with m the image's shorter side, when m is above 1079
// (a 1080 thumbnail is never enlarged, so a smaller image kept its size). An unreadable size: 1.0.
double box_ratio(const std::string& dir, int nShortSide)
{
    int width = size_link(dir, "width"), height = size_link(dir, "height");
    if (width < 0 || height < 0)
        return 1.0;
    int shorter = width < height ? width : height;
    return shorter > 1079 ? (double)shorter / nShortSide : 1.0;
}

// The face's box scaled, each value truncated toward zero; a value below 0 becomes 0. False when a
// value is missing or lands above 2^31 - 1, which the face table's signed columns cannot hold.
bool scaled_box(json_object* face, double ratio, SmartDB::BoundingBox& box)
{
    json_object* values = nullptr;
    if (Json_Dict_Find_Obj(face, "face_box", &values) != 0 || Json_List_Size(values) < 4)
        return false;
    uint32_t* fields[] = {&box.unRecx, &box.unRecy, &box.unWidth, &box.unHeight};
    for (int i = 0; i < 4; ++i) {
        json_object* value = Json_List_Child(values, i);
        if (!json_object_is_type(value, json_type_int))
            return false;
        int64_t raw = json_object_get_int64(value);
        if (raw < INT32_MIN || raw > INT32_MAX)
            return false;
        double scaled = (double)raw * ratio;
        if (scaled < 0)
            scaled = 0;
        if (scaled > (double)INT32_MAX)
            return false;
        *fields[i] = (uint32_t)scaled;
    }
    return true;
}

void store_faces(json_object* entry, const std::string& storage, uint64_t inode, double ratio)
{
    json_object* faces = nullptr;
    if (Json_Dict_Find_Obj(entry, "face_list", &faces) != 0 || !Json_Is_List(faces))
        return;
    for (int i = 0; i < Json_List_Size(faces); ++i) {
        json_object* item = Json_List_Child(faces, i);
        SmartDB::FaceInfo face;
        int64_t id = 0;
        double score = 0;
        if (Json_Dict_Find_Int64(item, "face_id", &id) != 0 || Json_Dict_Find_Double(item, "face_score", &score) != 0 ||
            !scaled_box(item, ratio, face.sBBox))
            continue;
        face.strStorage = storage;
        face.unInode = inode;
        face.unFid = (uint64_t)id;
        face.nGid = SmartDB::DBManager::DB_VALUE_FACE_UNRECOGNIZE;
        face.fQuality = score;
        SmartDB::DBManager manager;
        // Stored already, or the image left the catalogue: its later faces would fare the same.
        if (manager.Add_Face_Info(face) == -SQLITE_CONSTRAINT)
            return;
    }
}

}  // namespace

int Update_Face_Result()
{
    RAIIful_Json answer;
    json_object* list = nullptr;
    if (!read_answer(LM_AI_FACE_ANSWER, answer, list))
        return LM_E_FAILED;
    // A manager per face, each on the connection the process keeps meanwhile: the close of a last
    // connection after a write checkpoints the catalogue and syncs it, once per face otherwise.
    Lm_Kept_Connection_Scope keep;
    for (int i = 0; i < Json_List_Size(list); ++i) {
        json_object* entry = Json_List_Child(list, i);
        std::string storage;
        uint64_t inode = 0;
        const char* dir = nullptr;
        if (!processed_entry(entry, storage, inode) || Json_Dict_Find_Str(entry, "thumbnail_dir", &dir) != 0)
            continue;
        int shortSide = Get_1080_File_Short_Side(dir);
        if (shortSide <= 0)
            continue;
        store_faces(entry, storage, inode, box_ratio(dir, shortSide));
    }
    return 0;
}

int Update_Scene_Result()
{
    RAIIful_Json answer;
    json_object* list = nullptr;
    if (!read_answer(LM_AI_SCENE_ANSWER, answer, list))
        return LM_E_FAILED;
    SmartDB::DBManager manager;
    for (int i = 0; i < Json_List_Size(list); ++i) {
        json_object* entry = Json_List_Child(list, i);
        SmartDB::SceneInfo scene;
        if (!processed_entry(entry, scene.strStorage, scene.unInode))
            continue;
        json_object* labels = nullptr;
        Json_Dict_Find_Obj(entry, "scene_list", &labels);
        for (int k = 0; k < Json_List_Size(labels); ++k) {
            json_object* item = Json_List_Child(labels, k);
            const char* label = nullptr;
            double distance = 0;
            if (Json_Dict_Find_Str(item, "scene_label", &label) != 0 ||
                Json_Dict_Find_Double(item, "distance", &distance) != 0)
                continue;
            scene.vSceneLabel.push_back(label);
            scene.vDistance.push_back(distance);
        }
        manager.Add_Scene_Info(scene);
    }
    return 0;
}

int Write_Face_Clustering_Request_File()
{
    RAIIful_Json request(Json_Dict_Init());
    RAIIful_Json list(Json_List_Init());
    if (!request || !list)
        return LM_E_FAILED;
    bool marker = Check_File(LM_AI_CLUSTER_MARKER) == 1;

    std::vector<SmartDB::FaceInfo> waiting;
    int rc;
    {
        SmartDB::DBManager manager;
        rc = manager.Get_Unrecognaized_Face_List(waiting);
        manager.Close();
    }
    if (rc != 0 || waiting.empty() || (!marker && waiting.size() <= LM_AI_FIRST_CLUSTER_FACES))
        return LM_AI_NOTHING_TO_CLUSTER;

    // Per image, storages byte-wise then inodes ascending; faces in the order they were listed.
    std::map<std::pair<std::string, uint64_t>, std::vector<uint64_t>> images;
    for (const SmartDB::FaceInfo& face : waiting)
        images[{face.strStorage, face.unInode}].push_back(face.unFid);
    for (const auto& image : images) {
        RAIIful_Json item(Json_Dict_Init());
        RAIIful_Json ids(Json_List_Init());
        if (!item || !ids)
            return LM_E_FAILED;
        for (uint64_t id : image.second)
            Json_List_Add_Int64(ids, (int64_t)id);
        Json_Dict_Add_Str(item, "storage", image.first.first.c_str());
        Json_Dict_Add_Int64(item, "inode", (int64_t)image.first.second);
        Json_Dict_Add_List(item, "face_list", ids.Release());
        if (Json_List_Add_Dict(list, item.Release()) != 0)
            return LM_E_FAILED;
    }
    Json_Dict_Add_Str(request, "CMD", LM_AI_CMD_CLUSTER);
    if (Json_Dict_Add_List(request, "img_list", list.Release()) != 0)
        return LM_E_FAILED;
    Json_To_File(run_file(LM_AI_CLUSTER_REQUEST).c_str(), request);
    return 0;
}

int Update_Cluster_Result()
{
    RAIIful_Json answer;
    json_object* list = nullptr;
    if (!read_answer(LM_AI_CLUSTER_ANSWER, answer, list))
        return LM_E_FAILED;
    // One manager per face on the kept connection, as Update_Face_Result.
    Lm_Kept_Connection_Scope keep;
    for (int i = 0; i < Json_List_Size(list); ++i) {
        json_object* entry = Json_List_Child(list, i);
        std::string storage;
        uint64_t inode = 0;
        json_object* faces = nullptr;
        if (!processed_entry(entry, storage, inode) || Json_Dict_Find_Obj(entry, "face_list", &faces) != 0)
            continue;
        for (int k = 0; k < Json_List_Size(faces); ++k) {
            json_object* item = Json_List_Child(faces, k);
            int64_t id = 0, cluster = SmartDB::DBManager::DB_VALUE_FACE_UNRECOGNIZE;
            if (Json_Dict_Find_Int64(item, "face_id", &id) != 0)
                continue;
            Json_Dict_Find_Int64(item, "cluster_id", &cluster);
            SmartDB::FaceInfo face;
            face.strStorage = storage;
            face.unInode = inode;
            face.unFid = (uint64_t)id;
            face.nGid = cluster;
            SmartDB::DBManager manager;
            if (manager.Update_Face_Info(face) == -SQLITE_CONSTRAINT)
                break;
        }
    }
    // From the first stored clustering on, a single waiting face is worth a request.
    if (Check_File(LM_AI_CLUSTER_MARKER) != 1) {
        int fd = open(Lm_Path(LM_AI_CLUSTER_MARKER).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
    }
    return 0;
}

int Write_Delete_Request_File()
{
    RAIIful::Lock lock;
    if (lock.Get(LM_REMOVED_FILE_LIST) != 0)
        return LM_E_LIST_LOCKED;
    static const struct {
        const char* command;
        const char* request;
    } requests[] = {{LM_AI_CMD_FACE_DELETE, LM_AI_FACE_DELETE_REQUEST},
                    {LM_AI_CMD_SEARCH_DELETE, LM_AI_SEARCH_DELETE_REQUEST}};
    for (const auto& r : requests) {
        RAIIful_Json removed(Json_From_File(LM_REMOVED_FILE_LIST_TEMP));
        if (!Json_Is_List(removed))
            return LM_E_FAILED;
        RAIIful_Json request(Json_Dict_Init());
        if (!request)
            return LM_E_NO_MEMORY;
        Json_Dict_Add_Str(request, "CMD", r.command);
        Json_Dict_Add_List(request, "img_list", removed.Release());
        Json_To_File(run_file(r.request).c_str(), request);
    }
    return 0;
}
