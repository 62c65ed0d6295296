// vistaweb: the CGI program of the smart albums and the natural-language search. Its act table
// (vistaweb_table.cpp), the handlers, and what the handlers of the image search share.
#pragma once

#include "cgi/request_gate.h"

#include <ctime>
#include <string>

// The program as the gate runs it.
const Lm_Program& Vistaweb_Program();

// Error codes of this program beyond the shared ones.
#define VW_CGI_NO_SEARCH_IMAGES 5005  // the engine knows no image to search
#define VW_CGI_NO_THUMBNAIL 5016      // no thumbnail can be made of the query image
#define VW_CGI_BAD_FORMAT 5041        // the query image is refused

// The answers every act words alike.
#define VW_MSG_BUSY "try again later."
#define VW_MSG_NO_ALBUM "no such album."
#define VW_MSG_NO_IMAGE_OR_ALBUM "no such image or album."
#define VW_MSG_BAD_MODE "get timeline show mode error."
#define VW_MSG_NO_SEARCH_FILE "File not found for search ID."
#define VW_MSG_BAD_FORMAT "unsupported file format."

// Smart albums and scene choices (vistaweb_albums.cpp).
Cgi_Reply Cgi_Version_Answer(const Lm_Caller& caller);
Cgi_Reply Cgi_Get_AI_Recognition_Status(const Lm_Caller& caller);
Cgi_Reply Cgi_Get_AI_Album_Cover(const Lm_Caller& caller);
Cgi_Reply Cgi_Get_AI_Album_Timespan(const Lm_Caller& caller);
Cgi_Reply Cgi_List_AI_Album(const Lm_Caller& caller);
Cgi_Reply Cgi_List_Sub_AI_Album(const Lm_Caller& caller);
Cgi_Reply Cgi_List_AI_Album_Media(const Lm_Caller& caller);
Cgi_Reply Cgi_Set_Scene_Album_Cover(const Lm_Caller& caller);
Cgi_Reply Cgi_Set_Scene_Album_State(const Lm_Caller& caller);
Cgi_Reply Cgi_Set_Media_Scene_State(const Lm_Caller& caller);
Cgi_Reply Cgi_Search_AI_Album(const Lm_Caller& caller);

// Natural-language search (vistaweb_search.cpp).
Cgi_Reply Cgi_NLI_Search_By_Text(const Lm_Caller& caller);
Cgi_Reply Cgi_NLI_Search_By_Image(const Lm_Caller& caller);
Cgi_Reply Cgi_NLI_Get_Search_Image(const Lm_Caller& caller);

// Query images (vistaweb_query_images.cpp). A query image lies in VW_QUERY_FOLDER named by its
// search ID, "nli-" + user + the decimal Unix time of the search, and an extension.
#define VW_QUERY_FOLDER "/volmain/.@tmp"
#define VW_QUERY_MAX_AGE 3600

// The search ID of a search the user starts at tNow.
std::string Vistaweb_Search_ID(const std::string& strUser, time_t tNow);
// Whether pszID is a search ID of this user (not a longer name that begins with his): "nli-", the
// user, then decimal digits without a leading zero naming a time not after tNow, which goes into
// *ptSearch when given.
bool Vistaweb_Is_Own_Search_ID(const std::string& strUser, const char* pszID, time_t tNow, time_t* ptSearch = nullptr);
// Whether the extension of an uploaded file's name (its last "." on) may name a query image: a "."
// then 1 to 10 ASCII letters or digits.
bool Vistaweb_Is_Query_Extension(const std::string& strExt);
// The logical path of the first regular file (lstat) of the query folder named ID + "." + an
// extension without a "."; "" when there is none.
std::string Vistaweb_Find_Query_Image(const std::string& strID);
// Removes the user's query images whose search began more than VW_QUERY_MAX_AGE seconds before
// tNow; others' images and other files stay.
void Vistaweb_Sweep_Old_Query_Images(const std::string& strUser, time_t tNow);
// Streams the current file part of the request into a new file at the logical path, mode 0600: an
// earlier regular file of that name is replaced, anything else there (a link) makes the open fail.
// The multipart reader's result: 0, or negative with *pnError set.
int Vistaweb_Receive_Query_Image(const std::string& strPath, int* pnError);
