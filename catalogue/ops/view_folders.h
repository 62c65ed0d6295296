// Membership of a folder in the folders of a user's media sources (timeline view 2), found by walking
// up the folder's parent chain to a source root, remembered for the statement.
#pragma once

#include "catalogue/core/read_indexes.h"

#include <sqlite3.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// Registers on a connection the SQL function lm_view2_member(storage, inPar, user): 1 when the folder
// (storage, inPar) is a source root of the user other than "Photos" or lies below one, else 0; a
// source the user cannot read now (Lm_User_Can_Read_Source) has no root.
// Source roots: for "Home" the level-0 row of the user, for a share the level-0 row named after it
// without a user. Answers are remembered per folder for the one statement (a bound user argument).
// 0 or -161.
int Lm_Register_View_Folder_Function(sqlite3* pSqlite);

// The same test for a caller that reads the rows itself (the span of view 2): the user's sources are
// read and asked about once, at Load, and every folder is walked once for the holder's life.
class Lm_View2_Folders {
public:
    Lm_View2_Folders();
    ~Lm_View2_Folders();
    Lm_View2_Folders(const Lm_View2_Folders&) = delete;
    Lm_View2_Folders& operator=(const Lm_View2_Folders&) = delete;

    // The user's readable sources and the folder lookup on the connection. 0, -22 for a null or
    // empty user, -161 when they cannot be read.
    int Load(sqlite3* pSqlite, const char* pszUser);
    // Reads every folder row at once, so that the walks step in memory: for a caller that will ask
    // about most folders (a span), not a page. After Load, on the same read transaction as the
    // rows asked about. 0 or -161.
    int Read_All_Folders(sqlite3* pSqlite);
    // 1 when the folder (storage, inPar) belongs to the view, 0 when not, -1 when the folders
    // cannot be read. After Load.
    int Of(const char* pszStorage, long long llInPar);
    // The folders read for which Of() answers 1, as (storage, inode) pairs, a storage's folders
    // together (the storage text is the holder's, valid for its life). After Read_All_Folders.
    // Their count, or -161.
    int Member_Folders(std::vector<std::pair<const std::string*, long long>>& members);
    // Where Member_Read found the last folder asked about: a caller that asks in key order keeps
    // one, so that each answer costs a short search from the last.
    struct Member_Cursor {
        bool known = false;
        int storage = -1;
        std::string text;
        size_t at = 0;
    };
    // 1 when the folder (storage text of nBytes, inode) was read and Member_Folders lists it, else
    // 0. After Read_All_Folders.
    int Member_Read(Member_Cursor& cursor, const char* pszStorage, size_t nBytes, long long llInode);

    struct state;  // the walk, shared with lm_view2_member

private:
    std::unique_ptr<state> m_state;
};

// One step of the walk: a folder's parent and what marks a source root, read from the index alone.
// The planner prefers the primary key for an equality on (storage, inFile), which then reads the
// table row as well, so the index is named. A catalogue without it (not yet upgraded) walks by the key.
#define LM_SQL_FOLDER_CHAIN_STEP_COLUMNS "SELECT inPar, level, name, user FROM LM_Folder "
#define LM_SQL_FOLDER_CHAIN_STEP_WHERE "WHERE storage = ? AND inFile = ?;"
#define LM_SQL_FOLDER_CHAIN_STEP \
    LM_SQL_FOLDER_CHAIN_STEP_COLUMNS "INDEXED BY " LM_INDEX_FOLDER_CHAIN " " LM_SQL_FOLDER_CHAIN_STEP_WHERE
