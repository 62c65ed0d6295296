// The effective group of a face for one user, written once: the statements that build each form of
// the TEMP table temp_face_group. Only the smart-album database includes this file.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace SmartDB {

// A user's effective group of a face: (1) his face_relocate row for it, whose group -1 takes the face
// out of every group; else (2) face.group_id, -1 while unclustered; then (3) the main of his
// group_merge row whose id is that group (the merge triggers keep every member pointing at its main,
// so one lookup is enough). Only faces of files the user may see take part.
struct Face_Group_Form {
    bool bIfNotExists = false;
    // Relocations to -1 stay in the table (the faces the user took out).
    bool bKeepRemoved = false;
    // A relocation counts only while its face row exists.
    bool bJoinFace = false;
    // Step 3 applied inside the table; otherwise group_id holds steps 1-2.
    bool bMerge = false;
    // Columns after group_id: an expression over the file (alias af) or the face (alias f, joined in
    // the relocation branch only with bJoinFace), and its column name.
    std::vector<std::pair<std::string, std::string>> vExtra;
    // Empty: the files are the rows of the view temp_user_source_files (af). Otherwise the LM_Media
    // row of each face (af), kept when this condition on af holds: visibility tested per face.
    std::string strVisible;
    // A further condition on each branch's face, "@" standing for the branch's alias (r or f).
    std::string strNarrow;
    // Common table expressions ("name AS (...)", comma-joined) that strNarrow reads.
    std::string strWith;
};

// "CREATE TEMP TABLE [IF NOT EXISTS] temp_face_group AS ..." of the form. Parameters: :user and
// :unrec (-1), with those of strVisible, strNarrow and strWith.
std::string Face_Group_Create_Sql(const Face_Group_Form& form);

// Steps 1-2 of the form as one UNION ALL select of storage, inode, face_id, group_id and the extra
// columns, for a narrowing's common table expression.
std::string Face_Group_Branches_Sql(const Face_Group_Form& form);

// The narrow forms, whose faces' files are tested row by row under strVisible (a visibility condition
// on alias af):
// a person album's: the faces whose effective group is :gid, with the file columns of the file-info
// view, merged; the faces of the groups a picture's faces show under (:storage, :inode), base form
// IF NOT EXISTS; or the picture's own faces with those taken out (bRemoved), removal form.
Face_Group_Form Face_Group_Album_Form(const std::string& strVisible);
Face_Group_Form Face_Group_Picture_Form(const std::string& strVisible, bool bRemoved);

}  // namespace SmartDB
