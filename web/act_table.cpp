// The one act table of lumaro, in the dispatch order of the web API; the numbers are the positions
// of the full table.
#include "web/act_table.h"

#include "web/lm_acts.h"

// Each row gives the act name the request carries, its handler, the caller it admits and, for acts
// that change state, LM_WRITES; rows without a fourth value leave that field at the struct's
// default. Only getMediaInfo, albumTimespan and listAlbumMedia admit visitors, and only
// setFRstatus and setSRstatus are restricted to admins. The search act is flagged as a write, as
// searchClear is. The trailing numbers follow row order, so inserting or moving a row means
// renumbering the rows after it.
static const Lm_Act kActs[] = {
    {"cgi_version", Cgi_Version, LM_ADMITS_USER},                                    // 1
    {"pathFromID", Cgi_Get_Path_From_ID, LM_ADMITS_USER},                            // 2
    {"resourceProvider", Cgi_Resource_Provider, LM_ADMITS_USER},                     // 3
    {"getGuideStatus", Cgi_Get_Guide_Read_Flag, LM_ADMITS_USER},                     // 4
    {"setGuideStatus", Cgi_Set_Guide_Read_Flag, LM_ADMITS_USER, LM_WRITES},          // 5
    {"getSetting", Cgi_Get_User_Settings, LM_ADMITS_USER},                           // 6
    {"setSetting", Cgi_Setting_Set_User_Setting, LM_ADMITS_USER, LM_WRITES},         // 7
    {"setFRstatus", Cgi_Set_Face_Album_Status, LM_ADMITS_ADMIN, LM_WRITES},          // 8
    {"setSRstatus", Cgi_Set_Scene_Album_Status, LM_ADMITS_ADMIN, LM_WRITES},         // 9
    {"setViewMode", Cgi_Viewer_Set_User_View_Mode, LM_ADMITS_USER, LM_WRITES},       // 10
    {"thumbnailSchedule", Cgi_Redo_Thumbnail, LM_ADMITS_USER, LM_WRITES},            // 11
    {"thumbnailProgress", Cgi_Get_Progress_of_Thumbnail, LM_ADMITS_USER},            // 12
    {"addMediaSource", Cgi_Add_Media_Source, LM_ADMITS_USER, LM_WRITES},             // 13
    {"delMediaSource", Cgi_Delete_Media_Source, LM_ADMITS_USER, LM_WRITES},          // 14
    {"listMediaSource", Cgi_List_Media_Source, LM_ADMITS_USER},                      // 15
    {"setUploadSource", Cgi_Set_Default_Upload_Source, LM_ADMITS_USER, LM_WRITES},   // 16
    {"timelineSpan", Cgi_Get_Timeline_Time_Span, LM_ADMITS_USER},                    // 17
    {"timelineShowlist", Cgi_Timeline_Showlist, LM_ADMITS_USER},                     // 18
    {"timelineOverview", Cgi_Timeline_Overview, LM_ADMITS_USER},                     // 19
    {"getMediaInfo", Cgi_Media_Info, LM_ADMITS_VISITOR},                             // 20
    {"setMediaDesc", Cgi_Media_Set_Description, LM_ADMITS_USER, LM_WRITES},          // 21
    {"getTaglist", Cgi_Media_List_Tag_Intersect_Union, LM_ADMITS_USER},              // 22
    {"addMediaGeneralTag", Cgi_Media_Add_General_Tag, LM_ADMITS_USER, LM_WRITES},    // 23
    {"delMediaGeneralTag", Cgi_Media_Delete_General_Tag, LM_ADMITS_USER, LM_WRITES}, // 24
    {"setFavorite", Cgi_Favorite_State, LM_ADMITS_USER, LM_WRITES},                  // 25
    {"rotateMedia", Cgi_Rotate_Image, LM_ADMITS_USER, LM_WRITES},                    // 26
    {"delMedia", Cgi_Delete_File, LM_ADMITS_USER, LM_WRITES},                        // 27
    {"delProgress", Cgi_Get_Progress_of_Recycle, LM_ADMITS_USER},                    // 28
    {"setFileTime", Cgi_Set_Single_File_time, LM_ADMITS_USER, LM_WRITES},            // 29
    {"setMultiFileTime", Cgi_Set_Files_time, LM_ADMITS_USER, LM_WRITES},             // 30
    {"listSourceFolder", Cgi_List_Source_Folder_Info, LM_ADMITS_USER},               // 31
    {"listFolderTreePanel", Cgi_List_Folder_Tree, LM_ADMITS_USER},                   // 32
    {"listFolderItem", Cgi_List_Folder_Item, LM_ADMITS_USER},                        // 33
    {"listSubfolders", Cgi_List_Folder_Subfolders, LM_ADMITS_USER},                  // 34
    {"listFolderFiles", Cgi_List_Folder_Files, LM_ADMITS_USER},                      // 35
    {"folderInfoFromName", Cgi_Get_Folder_Info_From_Name, LM_ADMITS_USER},           // 36
    {"listAlbum", Cgi_Album_List, LM_ADMITS_USER},                                   // 37
    {"listSubalbum", Cgi_Subalbum_List, LM_ADMITS_USER},                             // 38
    {"albumTimespan", Cgi_Album_Time_Span, LM_ADMITS_VISITOR},                       // 39
    {"listAlbumMedia", Cgi_Album_List_Medias, LM_ADMITS_VISITOR},                    // 40
    {"listDuplicate", Cgi_List_Single_Duplicate_Files, LM_ADMITS_USER},              // 41
    {"listMultiDuplicate", Cgi_List_Duplicate_Albums_File, LM_ADMITS_USER},          // 42
    {"removeDuplicate", Cgi_Remove_All_Duplicate_File, LM_ADMITS_USER, LM_WRITES},   // 43
    {"getCover", Cgi_Get_Cover, LM_ADMITS_USER},                                     // 44
    {"setCover", Cgi_Album_Set_Cover, LM_ADMITS_USER, LM_WRITES},                    // 45
    {"albumSetName", Cgi_Album_Set_Name, LM_ADMITS_USER, LM_WRITES},                 // 46
    {"albumSetMediaOrder", Cgi_Album_Set_Order, LM_ADMITS_USER, LM_WRITES},          // 47
    {"checkName", Cgi_Check_Usable_Album_Name, LM_ADMITS_USER},                      // 48
    {"addGeneral", Cgi_Album_Create_General, LM_ADMITS_USER, LM_WRITES},             // 49
    {"inviteMedia", Cgi_Album_Invite_Medias, LM_ADMITS_USER, LM_WRITES},             // 50
    {"kickMedia", Cgi_Album_Kick_Medias, LM_ADMITS_USER, LM_WRITES},                 // 51
    {"delAlbum", Cgi_Album_Remove, LM_ADMITS_USER, LM_WRITES},                       // 52
    {"search", Cgi_Search, LM_ADMITS_USER, LM_WRITES},                               // 53
    {"searchResult", Cgi_Search_Result, LM_ADMITS_USER},                             // 54
    {"searchSpan", Cgi_Search_Timespan, LM_ADMITS_USER},                             // 55
    {"searchShowlist", Cgi_List_Search_Media, LM_ADMITS_USER},                       // 56
    {"searchClear", Cgi_Clear_Search_Result, LM_ADMITS_USER, LM_WRITES},             // 57
    {"createShare", Cgi_Create_Share_Album, LM_ADMITS_USER, LM_WRITES},              // 58
    {"shareAlbum", Cgi_Share_General_Album, LM_ADMITS_USER, LM_WRITES},              // 59
    {"listShare", Cgi_Get_Share_Album_List, LM_ADMITS_USER},                         // 60
    {"editShareSetting", Cgi_Edit_Album_Share_Setting, LM_ADMITS_USER, LM_WRITES},   // 61
    {"editShareStatus", Cgi_Edit_Album_Share_Status, LM_ADMITS_USER, LM_WRITES},     // 62
    {"editSharelink", Cgi_Edit_Sharelink_URL_Type, LM_ADMITS_USER, LM_WRITES},       // 63
    {"getShareSetting", Cgi_Get_Album_Share_Setting, LM_ADMITS_USER},                // 64
    {"showInAlbum", Cgi_Share_To_General_Album_Status, LM_ADMITS_USER, LM_WRITES},   // 65
    {"removeShare", Cgi_Remove_Album_Share_Setting, LM_ADMITS_USER, LM_WRITES},      // 66
    {"getUsers", Cgi_Get_User_List, LM_ADMITS_USER},                                 // 67
    {"listBGM", Cgi_LM_BGM_List, LM_ADMITS_USER},                                    // 68
    {"deleteBGM", Cgi_Remove_BGM_File, LM_ADMITS_USER, LM_WRITES},                   // 69
    {"setBGM", Cgi_Set_Default_BGM, LM_ADMITS_USER, LM_WRITES},                      // 70
};

// An act in the query string is judged before the body is read; a visitor's album and media are
// checked at the gate; refusals in the error form.
static const Lm_Program kLumaro = {
    kActs,
    LM_FORM_ERROR,
    LM_GATE_VISITOR_NAMES | LM_GATE_ACT_REREAD,
    LM_ADMITS_USER,    // an unknown act
    nullptr,           // no default act
    LM_CGI_BAD_ACT,    // a request without an act, before any session check
    LM_CGI_NO_SESSION, // a disabled account's session
    nullptr,
    nullptr,
};

// Gives the gate the whole program: the act table above, the error form, the gate steps and the
// answers for an unknown act, a missing act and a disabled account's session. The object is a
// static constant, so the reference stays valid for the life of the process and every caller
// shares the one instance.
const Lm_Program& Lumaro_Program()
{
    // A reference and not a copy, so callers see exactly the table and settings the gate
    // dispatches with.
    return kLumaro;
}

// Reads the acts through the same program object rather than from kActs directly, so that this
// list and the gate's dispatch can never disagree.
const Lm_Act_Table& Lumaro_Acts()
{
    // A reference into the static kLumaro; it never dangles and needs no freeing.
    return kLumaro.acts;
}
