// The act handlers of lumaro. Each reads its own parameters and hands back its one answer (the
// payload, or the answer its tables give a failure); the caller is the one the request gate revived.
#pragma once

#include "cgi/request_gate.h"

// cgi_version: the program's interface version.
Cgi_Reply Cgi_Version(const Lm_Caller& caller);

// Media information: the virtual path of a media file, and its information panel (a user, or a
// share-link visitor of an album holding it).
Cgi_Reply Cgi_Get_Path_From_ID(const Lm_Caller& caller);
Cgi_Reply Cgi_Media_Info(const Lm_Caller& caller);

// Timeline acts.
Cgi_Reply Cgi_Get_Timeline_Time_Span(const Lm_Caller& caller);
Cgi_Reply Cgi_Timeline_Showlist(const Lm_Caller& caller);
Cgi_Reply Cgi_Timeline_Overview(const Lm_Caller& caller);

// rotateMedia: still images turned by a multiple of 90 degrees.
Cgi_Reply Cgi_Rotate_Image(const Lm_Caller& caller);

// Folder acts.
Cgi_Reply Cgi_List_Source_Folder_Info(const Lm_Caller& caller);
Cgi_Reply Cgi_List_Folder_Tree(const Lm_Caller& caller);
Cgi_Reply Cgi_List_Folder_Item(const Lm_Caller& caller);
Cgi_Reply Cgi_List_Folder_Subfolders(const Lm_Caller& caller);
Cgi_Reply Cgi_List_Folder_Files(const Lm_Caller& caller);
Cgi_Reply Cgi_Get_Folder_Info_From_Name(const Lm_Caller& caller);

// Media edit acts.
Cgi_Reply Cgi_Media_Set_Description(const Lm_Caller& caller);
Cgi_Reply Cgi_Favorite_State(const Lm_Caller& caller);
Cgi_Reply Cgi_Set_Single_File_time(const Lm_Caller& caller);
Cgi_Reply Cgi_Set_Files_time(const Lm_Caller& caller);

// Tag acts.
Cgi_Reply Cgi_Media_List_Tag_Intersect_Union(const Lm_Caller& caller);
Cgi_Reply Cgi_Media_Add_General_Tag(const Lm_Caller& caller);
Cgi_Reply Cgi_Media_Delete_General_Tag(const Lm_Caller& caller);

// Album listing acts.
Cgi_Reply Cgi_Album_List(const Lm_Caller& caller);
Cgi_Reply Cgi_Subalbum_List(const Lm_Caller& caller);
Cgi_Reply Cgi_Get_Cover(const Lm_Caller& caller);

// Album media acts (a user, or a share-link visitor of its album).
Cgi_Reply Cgi_Album_Time_Span(const Lm_Caller& caller);
Cgi_Reply Cgi_Album_List_Medias(const Lm_Caller& caller);

// Duplicate acts: the copies of one duplicate group, and of several groups keyed by their IDs.
Cgi_Reply Cgi_List_Single_Duplicate_Files(const Lm_Caller& caller);
Cgi_Reply Cgi_List_Duplicate_Albums_File(const Lm_Caller& caller);

// Album edit acts.
Cgi_Reply Cgi_Album_Set_Cover(const Lm_Caller& caller);
Cgi_Reply Cgi_Album_Set_Name(const Lm_Caller& caller);
Cgi_Reply Cgi_Album_Set_Order(const Lm_Caller& caller);
Cgi_Reply Cgi_Check_Usable_Album_Name(const Lm_Caller& caller);
Cgi_Reply Cgi_Album_Create_General(const Lm_Caller& caller);
Cgi_Reply Cgi_Album_Invite_Medias(const Lm_Caller& caller);
Cgi_Reply Cgi_Album_Kick_Medias(const Lm_Caller& caller);
Cgi_Reply Cgi_Album_Remove(const Lm_Caller& caller);

// Search acts: a search of the caller's, its overview, span and pages, and its clearing.
Cgi_Reply Cgi_Search(const Lm_Caller& caller);
Cgi_Reply Cgi_Search_Result(const Lm_Caller& caller);
Cgi_Reply Cgi_Search_Timespan(const Lm_Caller& caller);
Cgi_Reply Cgi_List_Search_Media(const Lm_Caller& caller);
Cgi_Reply Cgi_Clear_Search_Result(const Lm_Caller& caller);

// Sharing acts: the owner's shares of general albums with users and by link, and the account names.
Cgi_Reply Cgi_Create_Share_Album(const Lm_Caller& caller);
Cgi_Reply Cgi_Share_General_Album(const Lm_Caller& caller);
Cgi_Reply Cgi_Get_Share_Album_List(const Lm_Caller& caller);
Cgi_Reply Cgi_Edit_Album_Share_Setting(const Lm_Caller& caller);
Cgi_Reply Cgi_Edit_Album_Share_Status(const Lm_Caller& caller);
Cgi_Reply Cgi_Edit_Sharelink_URL_Type(const Lm_Caller& caller);
Cgi_Reply Cgi_Get_Album_Share_Setting(const Lm_Caller& caller);
Cgi_Reply Cgi_Share_To_General_Album_Status(const Lm_Caller& caller);
Cgi_Reply Cgi_Remove_Album_Share_Setting(const Lm_Caller& caller);
Cgi_Reply Cgi_Get_User_List(const Lm_Caller& caller);

// Job acts: a thumbnail re-schedule and deletions through the recycle bin run in a child of the
// request, which publishes its progress; the progress acts read it by the child's process ID.
Cgi_Reply Cgi_Redo_Thumbnail(const Lm_Caller& caller);
Cgi_Reply Cgi_Get_Progress_of_Thumbnail(const Lm_Caller& caller);
Cgi_Reply Cgi_Delete_File(const Lm_Caller& caller);
Cgi_Reply Cgi_Get_Progress_of_Recycle(const Lm_Caller& caller);
Cgi_Reply Cgi_Remove_All_Duplicate_File(const Lm_Caller& caller);

// Settings, guide and view acts: the caller's own settings and first-use guide flags; the
// recognition switches (an administrator), which also start, reload or stop the recognition daemon.
Cgi_Reply Cgi_Get_Guide_Read_Flag(const Lm_Caller& caller);
Cgi_Reply Cgi_Set_Guide_Read_Flag(const Lm_Caller& caller);
Cgi_Reply Cgi_Get_User_Settings(const Lm_Caller& caller);
Cgi_Reply Cgi_Setting_Set_User_Setting(const Lm_Caller& caller);
Cgi_Reply Cgi_Viewer_Set_User_View_Mode(const Lm_Caller& caller);
Cgi_Reply Cgi_Setting_Set_AI_Album_Status(const Lm_Caller& caller, const char* pszKind);
Cgi_Reply Cgi_Set_Face_Album_Status(const Lm_Caller& caller);   // the kind "face"
Cgi_Reply Cgi_Set_Scene_Album_Status(const Lm_Caller& caller);  // the kind "scene"

// Media-source acts: the caller's sources and upload destination.
Cgi_Reply Cgi_Add_Media_Source(const Lm_Caller& caller);
Cgi_Reply Cgi_Delete_Media_Source(const Lm_Caller& caller);
Cgi_Reply Cgi_List_Media_Source(const Lm_Caller& caller);
Cgi_Reply Cgi_Set_Default_Upload_Source(const Lm_Caller& caller);

// Web-module resources, and the caller's background music.
Cgi_Reply Cgi_Resource_Provider(const Lm_Caller& caller);
Cgi_Reply Cgi_LM_BGM_List(const Lm_Caller& caller);
Cgi_Reply Cgi_Remove_BGM_File(const Lm_Caller& caller);
Cgi_Reply Cgi_Set_Default_BGM(const Lm_Caller& caller);
