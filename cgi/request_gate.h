// The request gate of the system's CGI programs: a program's act table, who is asking (a
// logged-in user, with the administrator flag, or a share-link visitor bound to one album), whether
// the catalogue may be used, and the one path from the act's row to its handler's answer.
#pragma once

#include "cgi/answers.h"
#include "cgi/cgi_table.h"

#include <string>

// Who is asking; decided once by the gate and handed to every handler.
struct Lm_Caller {
    std::string strUser;          // the logged-in user; empty for a visitor
    bool blAdmin = false;         // the logged-in user is an administrator
    bool blVisitor = false;       // a share-link visitor, bound to strShareAlbumID
    std::string strShareAlbumID;  // the album of the visitor's share-link session

    // The user name for library calls: null for a visitor, which the library reads as one.
    const char* User() const { return blVisitor ? nullptr : strUser.c_str(); }
};

// The caller an act admits.
enum Lm_Admits {
    LM_ADMITS_USER,     // a logged-in user
    LM_ADMITS_ADMIN,    // a logged-in administrator
    LM_ADMITS_VISITOR,  // a logged-in user, or a share-link visitor of its session's album
};

// A handler runs the steps of its act for the caller the gate admitted and hands back its one
// answer (never an empty reply).
typedef Cgi_Reply (*Lm_Act_Handler)(const Lm_Caller& caller);

// One row of a program's act table. A row without a handler is an act the gate knows (it admits
// its caller) but the program has not built: once admitted, it answers as an unknown act.
struct Lm_Act {
    const char* pszAct;
    Lm_Act_Handler pfnHandler;
    Lm_Admits eAdmits;
};

// A program's act table, in dispatch order.
typedef Cgi_Table<Lm_Act> Lm_Act_Table;

// The first row whose name equals pszAct (case-sensitive), or null.
const Lm_Act* Lm_Find_Act(const Lm_Act_Table& acts, const char* pszAct);
// The caller a row admits. An act no row names (null) admits a logged-in user, so that a stranger
// learns nothing about the program's acts before the session check.
Lm_Admits Lm_Act_Admits(const Lm_Act* ptAct);

// Answers one request of a program, once: no act 5301; the session (5000, or 5025 for an
// administrator act) or visitor step for the caller the act's row admits; the album a visitor names
// (5000); the upgrade gate (6013, 5023, 5035, 5052); the act read again (a malformed body leaves
// none: 5301); the media a visitor names; an act without a handler 5301; then the handler's
// reply. Every path prints exactly one answer. When the act is in the query string, the session
// step reads only the query string and the cookies ("sid", "shareAlbumId" and the session
// cookies); the body is read after it. An act sent in the body is read with the whole request.
void Lm_Serve_Request(const Lm_Act_Table& acts);

// The visitor step of every program: the "shareAlbumId" parameter and the album's cookie must name a
// live session of that very album, which is refreshed; then caller becomes its visitor. 0, or -1
// (caller unchanged) when there is no such session.
int Lm_Revive_Visitor(Lm_Caller& caller);

// The upgrade gate of every program: empty when the catalogue is ready; else 6013 or 5035 with
// "target_version (<target>)", 5023 while the upgrade's lock is held, 5052 for anything else.
Cgi_Reply Lm_Check_Upgrade_Gate();

// 1 when the CGI variable HTTPS is exactly "on", else 0.
int Is_Secured();

// For handlers: 1 when the caller may name this album (a user any, a visitor only its own), else 0.
int Lm_Caller_May_Name_Album(const Lm_Caller& caller, const char* pszAlbumID);
// For handlers: 1 when the caller may name this media as a visitor (a user always: the handler
// checks the user's own rights), 0 when not, negative catalogue errors.
int Lm_Caller_May_Name_Media(const Lm_Caller& caller, const char* pszMediaID);
