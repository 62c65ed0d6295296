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
    std::string strShareSession;  // that live session, revived by the gate: below the gate nothing
                                  // reads the cookies again

    // The user name for library calls: null for a visitor, which the library reads as one.
    const char* User() const { return blVisitor ? nullptr : strUser.c_str(); }
};

// The caller an act admits.
enum Lm_Admits {
    LM_ADMITS_USER,     // a logged-in user
    LM_ADMITS_ADMIN,    // a logged-in administrator
    LM_ADMITS_VISITOR,  // a logged-in user, or a share-link visitor of its session's album
    LM_ADMITS_ANYONE,   // anyone, without a session (the share-link entry)
};

// A handler runs the steps of its act for the caller the gate admitted and hands back its one
// answer. An empty reply: the handler wrote its answer itself (a file handed to the web server, a
// zip stream).
typedef Cgi_Reply (*Lm_Act_Handler)(const Lm_Caller& caller);

// Whether an act changes what it is asked about. A write act is refused (5025) to a request that a
// page of another origin sent: its Origin, or without one its Referer, must name the request's own
// origin (scheme, host and port); a request naming neither is judged by its session alone.
enum Lm_Effect {
    LM_READS,
    LM_WRITES,
};

// One row of a program's act table. A row without a handler is an act the gate knows (it admits
// its caller) but the program has not built: once admitted, it answers as an unknown act.
struct Lm_Act {
    const char* pszAct;
    Lm_Act_Handler pfnHandler;
    Lm_Admits eAdmits;
    Lm_Effect eEffect = LM_READS;
};

// A program's act table, in dispatch order.
typedef Cgi_Table<Lm_Act> Lm_Act_Table;

// How a program words the gate's own refusals (no session, no act, an unknown act). The upgrade
// gate answers in the error form in every program.
enum Lm_Answer_Form {
    LM_FORM_ERROR,  // the error answer: "{ \"success\": false, \"error_code\": N }\n"
    LM_FORM_BARE,   // "{\"error_code\":N}", no line feed (the download program)
};

// The gate's steps that differ between programs; the others (session, upgrade gate, dispatch)
// every program takes.
enum Lm_Gate_Step : unsigned {
    // The whole request (the form fields of a multipart body) is read before anything is judged;
    // otherwise an act in the query string is judged on the query and the cookies alone, so that a
    // caller without a session is answered before the process waits for a body it may never send.
    LM_GATE_BODY_FIRST = 1u << 0,
    // A user's session counts only when the request names it in "sid" as well.
    LM_GATE_SESSION_BY_SID = 1u << 1,
    // The album ("albumId") and the media ("mediaId") a visitor names must be of its album.
    LM_GATE_VISITOR_NAMES = 1u << 2,
    // The act is read again once the body is: a malformed body leaves none (an unknown act).
    LM_GATE_ACT_REREAD = 1u << 3,
    // The program hands files to the web server, so HEAD is answered as GET is; otherwise only GET
    // and POST are, and any other method gets 405.
    LM_GATE_SERVES_FILES = 1u << 4,
    // A body is read only for a caller the query and the cookies name: without an act in the
    // query, the session step for the caller an unknown act admits comes before the body.
    LM_GATE_SESSION_BEFORE_BODY = 1u << 5,
    // The acts take their parameters and nothing more: a body over LM_GATE_SMALL_BODY_BYTES is
    // not read (the request is bad).
    LM_GATE_SMALL_BODY = 1u << 6,
    // A request without "sid" is refused as one without an act (the act error 5301), before its
    // session is looked at.
    LM_GATE_SID_WITH_ACT = 1u << 7,
};

// The largest body of a program with LM_GATE_SMALL_BODY.
#define LM_GATE_SMALL_BODY_BYTES (64 * 1024)

// A CGI program as the gate runs it: its act table and how its gate is worded and ordered.
struct Lm_Program {
    Lm_Act_Table acts;
    Lm_Answer_Form eForm;
    unsigned uSteps;           // Lm_Gate_Step bits
    Lm_Admits eUnknownAdmits;  // the caller an act no row names admits, so that a stranger learns
                               // nothing of the program's acts before the session step
    const char* pszDefaultAct; // the act of a request without one; null: none
    int nNoActCode;            // the refusal of a request without an act, before the session step;
                               // 0: such a request is answered as an unknown act after the gate
    int nDisabledCode;         // the refusal of a session whose account is disabled
    void (*pfnPrepare)();      // before the process start (SQLite not yet configured), or null
    void (*pfnFinish)();       // after the answer is printed, or null
    // The program's own step once the upgrade gate has passed and before the act is judged (a
    // feature the administrator switched off refuses every act alike), or null.
    Cgi_Reply (*pfnAfterUpgrade)() = nullptr;
};

// The first row whose name equals pszAct (case-sensitive), or null.
const Lm_Act* Lm_Find_Act(const Lm_Act_Table& acts, const char* pszAct);
// The caller a row of the program admits (null: an act no row names).
Lm_Admits Lm_Act_Admits(const Lm_Program& program, const Lm_Act* ptAct);

// Answers one request of a program, once, in this order: the method (405 with "Allow" for one the
// program does not take); the act (the program's default when absent; without one, nNoActCode
// when set); with LM_GATE_SID_WITH_ACT, "sid" (5301); the session step for the caller the act's
// row admits (no session 5000, a disabled account nDisabledCode, a non-administrator for an administrator's
// act 5025); a write act sent from another origin's page 5025 (judged again should the act be
// read anew); with LM_GATE_VISITOR_NAMES, the album a visitor names (5000); the upgrade gate (6013,
// 5023, 5035, 5052); the program's pfnAfterUpgrade; with LM_GATE_ACT_REREAD, the act read again; with LM_GATE_VISITOR_NAMES, the
// media a visitor names; an unknown act or one without a handler 5301; then the handler's reply.
// Every path prints at most one answer (none only when the handler wrote its own).
void Lm_Serve_Request(const Lm_Program& program);

// The whole CGI process of a program: its preparation, the process start (cgi_process.h), one
// request, its finish. The exit status, 0 on every path.
int Lm_Cgi_Main(const Lm_Program& program);

// The parameter of a visitor's request that carries its link's token beside "shareAlbumId".
#define LM_VISITOR_TOKEN_PARAMETER "shareToken"

// The visitor step of every program: the "shareAlbumId" parameter names a link whose token
// "shareToken" gives, and the album's cookie (read by the host's cookie reader) names a live
// session of that very link, which is refreshed; then caller becomes its visitor, with the album
// and the session. 0, or -1 (caller unchanged) when there is no such session.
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
