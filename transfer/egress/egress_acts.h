// egress's acts and the steps they share: the answers, the file-access check and the sending of a
// file with its range. An act hands back an error reply, or an empty one when it wrote its answer.
#pragma once

#include "host/host_util.h"
#include "cgi/request_gate.h"
#include "cgi/request_params.h"

#include <string>

// egress's own readings of the codes it shares with the other programs.
#define EGRESS_STILL_MAKING 5008     // a thumbnail or transcode is being made
#define EGRESS_TRANSFER_FAILED 5011  // a name not encoded, the staging folder not entered, zip failed
#define EGRESS_NOT_SUPPORTED 5016    // the file's kind has no such thumbnail or transcode
#define EGRESS_NO_ROOM 5043          // no room for the transcode

// The error answer of an act: {"error_code": n}, with one more integer member when pszMember is
// given ("return", "transfile", "file_size").
Cgi_Reply Egress_Error(int nCode, const char* pszMember = nullptr, int nValue = 0);
// A parameter's refusal in egress's form: {"error_code": n}.
Cgi_Reply Egress_Refusal(int nCode);
// The error answer with a text member ("act": "load", "thumbnail" or "download").
Cgi_Reply Egress_Error_Act(int nCode, const char* pszAct);

// How the file-access check looks at the file besides the caller's rights.
enum Egress_Look {
    EGRESS_LOOK_EXISTING,  // the file must exist; the user needs the read bit
    EGRESS_LOOK_ANY,       // no existence step (a missing file is the act's own answer)
    EGRESS_LOOK_STAT,      // the file must exist; the user must not be refused a stat of it
};

// The file-access check of every act that names one media ("imageID", read once into media): the
// media's physical path (logical form) into pszPath, or the error answer.
Cgi_Reply Egress_Check_File_Access(const Lm_Caller& caller, Egress_Look eLook, Lm_Media_Param& media,
                                   RAIIful_Char_Pointer& pszPath);

// A visitor's right to one media (its session of the album revived by the gate): the media must
// lie in the album, shared by link. 0 allows; a catalogue error; -154 for a media outside the album.
int Check_Share_Permission(const char* pszImageID, const char* pszAlbumID);

// The percent-encoded last component of a path; false when it cannot be encoded.
bool Egress_Encoded_Base_Name(const std::string& strPath, std::string& strEncoded);
// Answers with the headers that hand the file (logical path) to the web server, honouring the
// request's Range; the encoded download name is given. Only when the size cannot be read does it
// answer with an error (5028, with the member when given).
Cgi_Reply Egress_Send_File(const std::string& strPath, const std::string& strName,
                           const char* pszSizeMember = nullptr);

// A name the zip may carry: 1 to 255 bytes, not "." or "..", no leading or trailing blank, none of
// < > : " / \ | ? * and no line feed, carriage return or tab.
bool Is_Valid_Filename(const char* pszName);


// egress as the request gate runs it: its act table and its gate's steps.
const Lm_Program& Egress_Program();

Cgi_Reply Download_Thumbnail_from_Inode(const Lm_Caller& caller);
Cgi_Reply Download_Video_Slide_from_Inode(const Lm_Caller& caller);
Cgi_Reply Download_Generate_Thumbnail_Immediately(const Lm_Caller& caller);
Cgi_Reply Download_File(const Lm_Caller& caller);
Cgi_Reply Download_Multiple_File(const Lm_Caller& caller);
Cgi_Reply Download_Music(const Lm_Caller& caller);
Cgi_Reply Get_Video_Transcode_Status(const Lm_Caller& caller);
Cgi_Reply Download_Video_Preview_File(const Lm_Caller& caller);
