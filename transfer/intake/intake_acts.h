// The acts of the upload program intake: each reads its request, picks the destination, hands the
// file to the upload core (or the folder and pool rules) and gives back its one answer.
#pragma once

#include "cgi/request_gate.h"

// intake as the request gate runs it: its act table and its gate's steps.
const Lm_Program& Intake_Program();

// Folders for uploads.
Cgi_Reply Cgi_Create_Dir(const Lm_Caller& caller);
// One file into a chosen folder; from a device into its date folder.
Cgi_Reply Cgi_Uploading(const Lm_Caller& caller);
Cgi_Reply Cgi_Auto_Upload(const Lm_Caller& caller);
// The same with the client's thumbnails.
Cgi_Reply Cgi_Upload_Files_Thumbnail(const Lm_Caller& caller);
Cgi_Reply Cgi_Auto_Upload_Files_Thumbnail(const Lm_Caller& caller);
// A background-music file into the user's music folder.
Cgi_Reply Cgi_Upload_Music(const Lm_Caller& caller);
// The state of the user's thumbnail work; the files waiting for checksum and place name.
Cgi_Reply Cgi_Thumbnail_Event_Number_Progress(const Lm_Caller& caller);
Cgi_Reply Cgi_Metadata_Task_Progress(const Lm_Caller& caller);
// A device's record of stored files: forgotten whole, or for listed files.
Cgi_Reply Cgi_Clear_Upload_Pool(const Lm_Caller& caller);
Cgi_Reply Cgi_Remove_File_From_Upload_Pool(const Lm_Caller& caller);

// The answer of an upload core result (its absolute value decides); blThumbnail for the acts of
// the thumbnail uploads.
Cgi_Reply Upload_Result_Reply(int nResult, bool blThumbnail);
