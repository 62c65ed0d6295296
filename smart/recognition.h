// Recognition services: running the outside engine on a request, choosing and writing the batches,
// storing its answers (faces, scene labels, clusters), the deletion requests and the status report.
// The engine's files and their places are in smart/engine_files.h. Every result the smart-album
// database gives is judged by its absolute value: 0 and 101 success, 5 and 6 busy, others failure.
#pragma once

#include <json-c/json.h>

#include <string>
#include <vector>

// Runs the engine once on the request file of pszType ("face", "scene", "clustering", "nli_search",
// "delete_face", "delete_nli"), which the caller wrote, and waits for it, looking every 100 ms.
// The type's answer file is deleted before the engine starts, so an answer read afterwards is this
// run's. Clearing bKeepGoing (from a signal handler, say), or switching off the smart-album kind
// the type belongs to, cancels the run: the engine gets SIGTERM and the progress file is deleted at
// every look until it ends. 0 the engine exited 0; -N it exited N; -304 cancelled, or ended by a
// signal; -161 the child could no longer be waited for; -22 no such type (nothing started);
// -errno when no child could be made.
int Execute_Recognition_Command(const char* pszType, int& bKeepGoing);

// Whether images wait for the kind ("face" or "scene"): its switch on and a pending image in the
// catalogue (an image, no GIF, its marker not 1). *pnFiles (when given) gets their number, else 0.
bool Get_Number_Of_Files_Not_Recognition_Exists(const char* pszAlbumType, int* pnFiles);

// The next batch of at most 300 pending images whose thumbnails are ready: their media IDs and
// thumbnail folders, in catalogue order. Images set aside are read again from later rows until a
// read sets none aside; those the thumbnail service can never convert are marked done, those whose
// thumbnails are missing are queued for them. The kind switched off: 0, lists untouched.
// 0; -61 no image in the batch; -37 the catalogue lock not obtained; -161.
int Get_Files_Not_Detect(const char* pszAlbumType, std::vector<std::string>& vstrID,
                         std::vector<std::string>& vstrThumbnailPath);

// Chooses a batch (Get_Files_Not_Detect), appends its storages and inodes, and writes the kind's
// request into the run folder (an empty "img_list" when the kind is off). bKeepGoing is looked at
// before each image and once after: 0 then gives -103 and nothing is written.
// 0; -61 no image in the batch; -103; -161.
int Write_Recognition_Files(const char* pszAlbumType, std::vector<std::string>& vstrStorage,
                            std::vector<long>& vstrInode, std::vector<std::string>& vstrThumbnailPath,
                            int& bKeepGoing);

// Marks the images done for the kind, in one write transaction under the catalogue lock. The last
// update's SQLite code (101 done), or the open's result for another kind or no images; -161 lists
// of unequal length (nothing changed); -37 lock not obtained; the open's negative code.
int Update_Detect_Done(const char* pszAlbumType, const std::vector<std::string>& vstrStorage,
                       const std::vector<long>& vstrInode);

// The shorter pixel side of the folder's 1080 thumbnail (the first entry named "1080.<letters or
// digits>", any case). -161 when there is none or it cannot be read. The one user of Exiv2 in the
// smart-album services (smart/thumbnail_short_side.cpp), through the metadata readers' module.
int Get_1080_File_Short_Side(const char* pszThumbnailDir);

// Storing the engine's answers. Each reads its answer file from the run folder: -161 when it is no
// JSON object (also when missing), else 0. An entry whose "result" is not 0, or that lacks a value
// read, is skipped; nothing is stored made up.
// Faces, with boxes scaled from the 1080 thumbnail to the image's own size; one catalogue
// connection per face; a face already stored (-19) ends its image.
int Update_Face_Result();
// Scene labels, one connection for the whole answer.
int Update_Scene_Result();
// Writes the clustering request of the faces no clustering placed, grouped per image in (storage,
// inode) order. 0 written; 11 nothing to cluster (no face, a failed read, or before the first
// clustering at most 4 faces); -161.
int Write_Face_Clustering_Request_File();
// The engine's clusters as the faces' groups (a face without "cluster_id" back to -1); makes the
// clustering marker once.
int Update_Cluster_Result();
// Writes both deletion requests from the removed-file list the daemon took over, under the list's
// lock. 0; -210 lock not obtained; -161 the list missing or no JSON list; -12.
int Write_Delete_Request_File();

// Appends to ptjTaskList one task {"CMD", "status", "total", "completed"} per kind switched on, and
// a clustering task while the engine clusters. 0 (nothing appended when both kinds are off); -37
// the counts busy; -161; -12.
int Get_AI_Recognition_Status(json_object* ptjTaskList);
