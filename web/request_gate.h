// The request gate of lumaro: who is asking (a logged-in user, with the administrator flag, or a
// share-link visitor bound to one album), whether the catalogue may be used, and the caller record.
#pragma once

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

// Session classes of the acts.
enum Lm_Session_Class {
    LM_SESSION_USER,        // a logged-in user (also every unknown act)
    LM_SESSION_ADMIN,       // a logged-in administrator
    LM_SESSION_SHARE_LINK,  // a logged-in user or a share-link visitor of one album
};

// The class of an act, matched exactly (case-sensitive).
Lm_Session_Class Get_Act_Session_Class(const char* pszAct);

// 1 when the CGI variable HTTPS is exactly "on", else 0.
int Is_Secured();

// The session step: revives the caller of the act's class into caller. 0 go on; a negative result
// when the answer (5000 or 5025) has been printed. A visitor whose request names an album
// (`albumId`) other than the album of its session is refused with 5000.
int Lm_Revive_Caller(const char* pszAct, Lm_Caller& caller);

// The upgrade step: 0 go on; negative when the answer (6013, 5023, 5035 or 5052) has been printed.
int Lm_Check_Upgrade_Gate();

// The visitor's media step, after the upgrade gate: a media a visitor names (`mediaId`) must lie
// in the album of its session. 0 go on (always for a logged-in user); negative when answered.
int Lm_Check_Visitor_Media(const Lm_Caller& caller);

// For handlers: 1 when the caller may name this album (a user any, a visitor only its own), else 0.
int Lm_Caller_May_Name_Album(const Lm_Caller& caller, const char* pszAlbumID);
// For handlers: 1 when the caller may name this media as a visitor (a user always: the handler
// checks the user's own rights), 0 when not, negative catalogue errors.
int Lm_Caller_May_Name_Media(const Lm_Caller& caller, const char* pszMediaID);
