// What the daemons' work queues (geocode_queue.cpp, checksum_queue.cpp) share: the gate they wait
// behind, finding the next row, handing a medium out, and storing a daemon's result for one medium.
#pragma once

#include "host/host_util.h"

#include <sqlite3.h>

#include <functional>
#include <string>

// How long a handed-out item stays out of a queue before it is handed out again (seconds).
#define LM_QUEUE_RETRY_SECONDS 7200

// True once the upgrade gate is passed; until then every queue answers -11.
bool Queue_Gate_Passed();

// The first row (storage, inFile) of a query whose one parameter, when it has one, takes llBind.
// 1 and its key; 0 none; -37 busy; -161 failure.
int Find_Queue_Item(sqlite3* pSqlite, const char* pszSql, long long llBind, std::string& strStorage,
                    long long& llInode);

// The media ID of a queue's row, checked as an ID. 0, or -22 when it is not one.
int Queue_Media_ID(const std::string& strStorage, long long llInode, RAIIful_Char_Pointer& id);

// Copies a path and an ID into the caller's buffers (each when given). 1, or -75 when one does not
// fit (the path may be written already when only the ID does not).
int Hand_Out_Queue_Item(const char* pszPath, const char* pszMediaID, char* pszFileBuf, int cbBuf, char* pszID,
                        int cbIDbuf);

// A daemon's result for the medium of a media ID: work runs with the medium's key on one write
// transaction of the catalogue, committed when work answers 0 and rolled back otherwise.
// 0; the ID parser's code; the open's, work's or the commit's code.
int Store_Queue_Result(const char* pszID,
                       const std::function<int(sqlite3* pSqlite, const char* pszStorage, long long llInode)>& work);
