// The recognition engine's place and the files that pass between it and the library: requests and
// answers in the run folder, its progress file, its log and the clustering marker. Logical paths.
#pragma once

#include "base/root_path.h"

#define LM_AI_ENGINE_PATH LM_INSTALL_ROOT "/smart-album/bin/ai_engine_dir/ai_engine"
#define LM_AI_RUN_DIR LM_INSTALL_ROOT "/smart-album/run"
// Written by the engine while it works: {"CMD": the request's command, "img_list": "<done> / <all>"}.
// Missing while no request is worked on.
#define LM_AI_PROGRESS_FILE LM_INSTALL_ROOT "/smart-album/log/task-progress.json"
// The engine's standard output and error of its latest run.
#define LM_AI_ENGINE_LOG LM_INSTALL_ROOT "/etc/fr/fr.log"
// Empty file, made once the first clustering answer was stored; before it, clustering waits for
// more than LM_AI_FIRST_CLUSTER_FACES faces.
#define LM_AI_CLUSTER_MARKER LM_INSTALL_ROOT "/etc/fr/face_batch"
#define LM_AI_FIRST_CLUSTER_FACES 4
// The engine's TMPDIR.
#define LM_AI_ENGINE_TMPDIR "/volmain/.@tmp/"
// The removed-file list as the recognition daemon has taken it over (renamed under the list's lock).
#define LM_REMOVED_FILE_LIST_TEMP LM_INSTALL_ROOT "/etc/fr/removed_file_list_temp"

// Request and answer files of the run folder.
#define LM_AI_FACE_REQUEST "face.json"
#define LM_AI_FACE_ANSWER "face-Out.json"
#define LM_AI_SCENE_REQUEST "scene.json"
#define LM_AI_SCENE_ANSWER "scene-Out.json"
#define LM_AI_CLUSTER_REQUEST "face_clustering.json"
#define LM_AI_CLUSTER_ANSWER "face_clustering-Out.json"
#define LM_AI_SEARCH_REQUEST "nli_search.json"
#define LM_AI_SEARCH_ANSWER "nli_search-Out.json"
#define LM_AI_FACE_DELETE_REQUEST "face-delete.json"
#define LM_AI_SEARCH_DELETE_REQUEST "nli-delete.json"

// The requests' "CMD" values.
#define LM_AI_CMD_FACE "do_face_recognition"
#define LM_AI_CMD_SCENE "do_scene_recognition"
#define LM_AI_CMD_CLUSTER "do_face_clustering"
#define LM_AI_CMD_SEARCH "do_nli_searching"
#define LM_AI_CMD_FACE_DELETE "remove_face_data"
#define LM_AI_CMD_SEARCH_DELETE "remove_nli_data"

// Result codes of the recognition services beyond base/result_codes.h.
#define LM_E_RUN_CANCELLED (-304)  // the engine run was cancelled, or a signal ended the engine
#define LM_E_WITHDRAWN (-103)      // the permission to work was withdrawn while a batch was prepared
#define LM_E_LIST_LOCKED (-210)    // the removed-file list's lock was not obtained
#define LM_AI_NOTHING_TO_CLUSTER 11
