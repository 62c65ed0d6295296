// Effective face groups of one user: the rule's statements (every form of temp_face_group), a face's
// group, a picture's faces and the cover candidates of a group.
// The picture listings build their table from the picture's groups alone, each face's file tested as
// it is read, so their cost follows those groups' sizes and not the user's library.
#include "smart/face_groups.h"
#include "smart/smartdb.h"

#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/sql_fragments.h"

namespace SmartDB {

// Replaces every "@" in the condition with the branch alias, wherever it stands in the text. For
// example, "@.storage = :storage" with alias "r" becomes "r.storage = :storage".
static std::string narrowed(const std::string& strCondition, const char* pszAlias)
{
    std::string out;
    for (char c : strCondition) {
        if (c == '@')
            out += pszAlias;
        else
            out += c;
    }
    return out;
}

// Gives each branch its file rows under the alias af. The view is joined on its inode column,
// while LM_Media is matched on inFile. SQLite never reorders a CROSS JOIN, so the face table stays
// the outer loop and each face's file is tested once. The library's size therefore does not drive
// the cost.
static std::string files_of(const Face_Group_Form& form, const std::string& a)
{
    if (form.strVisible.empty())
        return " JOIN temp_user_source_files af ON " + a + ".storage = af.storage AND " + a + ".inode = af.inode";
    // The face drives the join: each face's one media row is looked up by its key and tested.
    return " CROSS JOIN LM_Media af ON af.storage = " + a + ".storage AND af.inFile = " + a + ".inode AND " +
           form.strVisible;
}

// With no alias, this emits the defining form ", expr AS name" used inside the branches. With an
// alias, it emits ", alias.name" to carry the same columns out of the common table expression. For
// example, {"af.time", "time"} gives ", af.time AS time" in a branch and ", fw.time" in the outer
// select.
static std::string extra_columns(const Face_Group_Form& form, const char* pszFrom)
{
    std::string out;
    for (const auto& column : form.vExtra)
        out += ", " + (pszFrom ? std::string(pszFrom) + "." + column.second : column.first + " AS " + column.second);
    return out;
}

// The two branches are disjoint. The second keeps only faces with no relocation row of the user,
// so UNION ALL yields each face at most once without a duplicate-removing pass. A relocation to -1
// also blocks the second branch, so a face taken out never falls back to face.group_id.
std::string Face_Group_Branches_Sql(const Face_Group_Form& form)
{
    std::string sql = "SELECT r.storage, r.inode, r.face_id, r.group_id" + extra_columns(form, nullptr) +
                      " FROM face_relocate r" + files_of(form, "r");
    // The face join comes after the file join, so alias f exists for the extra columns and drops
    // relocations whose face row is gone.
    if (form.bJoinFace)
        sql += " JOIN face f ON r.storage = f.storage AND r.inode = f.inode AND r.face_id = f.face_id";
    sql += " WHERE r.user = :user";
    if (!form.bKeepRemoved)
        sql += " AND r.group_id != :unrec";
    if (!form.strNarrow.empty())
        sql += " AND " + narrowed(form.strNarrow, "r");
    sql += " UNION ALL SELECT f.storage, f.inode, f.face_id, f.group_id" + extra_columns(form, nullptr) +
           " FROM face f" + files_of(form, "f") +
           " WHERE NOT EXISTS ( SELECT 1 FROM face_relocate r WHERE r.user = :user AND r.storage = f.storage AND "
           "r.inode = f.inode AND r.face_id = f.face_id ) AND f.group_id != :unrec";
    // The narrowing is repeated with the second branch's own alias, so both steps see the same
    // condition.
    if (!form.strNarrow.empty())
        sql += " AND " + narrowed(form.strNarrow, "f");
    return sql;
}

std::string Face_Group_Create_Sql(const Face_Group_Form& form)
{
    // The statement always opens with WITH because face_with_relocate is a common table
    // expression. Any strWith expressions come first, so the narrowing inside the branches can
    // name them.
    std::string sql = form.bIfNotExists ? "CREATE TEMP TABLE IF NOT EXISTS temp_face_group AS WITH "
                                        : "CREATE TEMP TABLE temp_face_group AS WITH ";
    if (!form.strWith.empty())
        sql += form.strWith + ", ";
    sql += "face_with_relocate AS (" + Face_Group_Branches_Sql(form) + ") SELECT fw.storage, fw.inode, fw.face_id, ";
    // The LEFT JOIN below leaves gm.main null for a group with no merge row. COALESCE then keeps
    // the group from steps 1-2.
    sql += form.bMerge ? "COALESCE(gm.main, fw.group_id)" : "fw.group_id";
    sql += " AS group_id" + extra_columns(form, "fw") + " FROM face_with_relocate fw";
    if (form.bMerge)
        sql += " LEFT JOIN group_merge gm ON gm.user = :user AND fw.group_id = gm.id";
    return sql + ";";
}

Face_Group_Form Face_Group_Picture_Form(const std::string& strVisible, bool bRemoved)
{
    // The table holds the faces whose group the listing can report: the picture's own (taken out), or
    // every visible face of the groups the picture's faces show under, so their counts are whole.
    Face_Group_Form form;
    form.strVisible = strVisible;
    const char* const kPicture = "@.storage = :storage AND @.inode = :inode";
    // The removal form keeps relocations to -1 and is limited to the picture's own faces, so the
    // table holds exactly what the removed listing reads.
    if (bRemoved) {
        form.bKeepRemoved = true;
        form.strNarrow = kPicture;
        return form;
    }
    form.bIfNotExists = true;
    // The copy is taken before strWith and strNarrow are set. Its branches therefore carry only
    // the picture condition, while still sharing strVisible and so the per-face visibility test.
    Face_Group_Form picture = form;
    picture.strNarrow = kPicture;
    // "shown" is each picture face's group after one merge lookup. "wanted" keeps a shown group
    // unless it has itself been merged away, and adds every group merged into a shown group. For
    // example, if the picture shows group 7 and groups 9 and 12 are merged into 7, wanted is {7,
    // 9, 12}.
    form.strWith = "picture AS (" + Face_Group_Branches_Sql(picture) +
                   "), shown AS (SELECT COALESCE(gm.main, p.group_id) AS g FROM picture p LEFT JOIN group_merge gm ON "
                   "gm.user = :user AND gm.id = p.group_id), wanted AS (SELECT g FROM shown WHERE NOT EXISTS (SELECT 1 "
                   "FROM group_merge m WHERE m.user = :user AND m.id = shown.g) UNION SELECT m.id FROM group_merge m "
                   "WHERE m.user = :user AND m.main IN (SELECT g FROM shown))";
    form.strNarrow = "@.group_id IN (SELECT g FROM wanted)";
    return form;
}

Face_Group_Form Face_Group_Album_Form(const std::string& strVisible)
{
    Face_Group_Form form;
    // With merging applied in the table, group_id already holds the group a face shows under, so
    // the album's rows need no further merge lookup.
    form.bMerge = true;
    form.strVisible = strVisible;
    // The file columns as the file-info view gives them.
    form.vExtra = {{"af.name", "name"},
                   {"af.type", "type"},
                   {"af.description", "description"},
                   {"af.size", "size"},
                   {"af.orientation", "orientation"},
                   {"af.width", "width"},
                   {"af.height", "height"},
                   {"af.mtime", "mtime"},
                   {"af.thumbnail", "thumbnail"},
                   {"af.time + 0", "timestamp"},
                   {Sql_Local_Time("af.time", "%Y:%m:%d:%H:%M:%S", "1970:01:01:00:00:00"), "time"},
                   {Lm_Sql_Favorite_Flag("af"), "favorite"}};
    // The groups whose faces show under :gid for the user: :gid unless he merged it away, and those
    // he merged into it.
    form.strNarrow = "@.group_id IN (SELECT :gid WHERE NOT EXISTS (SELECT 1 FROM group_merge m WHERE m.user = :user "
                     "AND m.id = :gid) UNION SELECT m.id FROM group_merge m WHERE m.user = :user AND m.main = :gid)";
    return form;
}

// Binds every named parameter a form can use (:user, :unrec, :storage, :inode, :gid) plus the
// view's own parameters when pView is given. A successful CREATE ... AS ends in SQLITE_DONE and is
// reported as 0. Any other step result is returned negated, or as -1 when the step itself fails.
int DBManager::create_face_group(const std::string& strSql, const std::string& strUser, const Lm_View_Sql* pView,
                                 const std::string& strStorage, long long nInode, long long nGid)
{
    Lm_Statement create(m_pDB, strSql);
    create.Text(":user", strUser)
        .Int(":unrec", DB_VALUE_FACE_UNRECOGNIZE)
        .Text(":storage", strStorage)
        .Int(":inode", nInode)
        .Int(":gid", nGid);
    if (pView)
        Lm_Bind_View(create, *pView, strUser.c_str());
    int rc = create.Step();
    if (rc < 0)
        return -1;
    return rc == SQLITE_DONE ? 0 : -rc;
}

int DBManager::Get_File_Face_Gid(std::string strUser, FaceInfo& face)
{
    // The form below has no strVisible and so joins temp_user_source_files. That view must exist
    // first, and both 0 and SQLITE_DONE mean it does.
    int rc = Create_User_Temp_Media_Table(strUser);
    if (rc != 0 && rc != SQLITE_DONE)
        return rc;
    Face_Group_Form form;
    form.bJoinFace = true;
    form.bMerge = true;
    rc = create_face_group(Face_Group_Create_Sql(form), strUser, nullptr);
    if (rc != 0)
        return rc;
    Lm_Statement query(m_pDB, "SELECT group_id FROM temp_face_group WHERE storage = ? AND inode = ? AND face_id = ?;");
    query.Text(1, face.strStorage).Int(2, (long long)face.unInode).Int(3, (long long)face.unFid);
    rc = query.Step();
    if (rc < 0)
        return -1;
    // No row means the face is not in the table: its file is not visible, it is unclustered, it
    // was taken out, or its face row is gone. The caller reads -16 for all of these.
    if (rc != SQLITE_ROW)
        return -16;
    // nGid is the merged group, because the form sets bMerge.
    face.nGid = query.Col_Int(0);
    return SQLITE_DONE;
}

// The listings of a picture's faces on temp_face_group (its groups after the user's merges; each
// group's face count over the whole table), shown groups of two or more faces, or the faces taken out.
static const char* const kPictureFaces =
    "WITH face_with_final_group AS ( SELECT fg.storage, fg.inode, fg.face_id, COALESCE(gm.main, fg.group_id) AS "
    "final_group_id FROM temp_face_group fg LEFT JOIN group_merge gm ON gm.user = ? AND gm.id = fg.group_id), "
    "group_photo_count AS ( SELECT final_group_id, COUNT(*) AS photo_count FROM face_with_final_group GROUP BY "
    "final_group_id ) SELECT f.face_id, f.final_group_id, ff.locx, ff.locy, ff.width, ff.height, "
    "COALESCE(gu.status, 'show') as status, gpc.photo_count FROM face_with_final_group f JOIN face ff ON ff.storage = "
    "f.storage AND ff.inode = f.inode AND ff.face_id = f.face_id LEFT JOIN group_name gn ON gn.user = ? AND "
    "gn.group_id = f.final_group_id LEFT JOIN group_ui gu ON gu.user = ? AND gu.group_id = f.final_group_id AND "
    "gu.status = ? LEFT JOIN group_photo_count gpc ON gpc.final_group_id = f.final_group_id WHERE f.storage = ? AND "
    "f.inode = ? AND gu.group_id IS NULL AND photo_count > 1 ORDER BY CASE WHEN gn.name IS NOT NULL THEN 0 ELSE 1 "
    "END, gn.name COLLATE NOCASE ASC, gpc.photo_count DESC, f.face_id ASC;";
// Unlike the shown listing, this one keeps only faces whose final group is -1 and has no
// photo-count or hidden-group filter. The CASE reports such a face under its face.group_id rather
// than -1.
static const char* const kRemovedFaces =
    "WITH face_with_final_group AS ( SELECT fg.storage, fg.inode, fg.face_id, COALESCE(gm.main, fg.group_id) AS "
    "final_group_id FROM temp_face_group fg LEFT JOIN group_merge gm ON gm.user = ? AND gm.id = fg.group_id), "
    "group_photo_count AS ( SELECT final_group_id, COUNT(*) AS photo_count FROM face_with_final_group GROUP BY "
    "final_group_id ) SELECT f.face_id, CASE WHEN f.final_group_id = ? THEN ff.group_id ELSE f.final_group_id END AS "
    "final_group_id, ff.locx, ff.locy, ff.width, ff.height, COALESCE(gu.status, 'show') as status, gpc.photo_count "
    "FROM face_with_final_group f JOIN face ff ON ff.storage = f.storage AND ff.inode = f.inode AND ff.face_id = "
    "f.face_id LEFT JOIN group_name gn ON gn.user = ? AND gn.group_id = f.final_group_id LEFT JOIN group_ui gu ON "
    "gu.user = ? AND gu.group_id = f.final_group_id AND gu.status = ? LEFT JOIN group_photo_count gpc ON "
    "gpc.final_group_id = f.final_group_id WHERE f.storage = ? AND f.inode = ? AND f.final_group_id = ? ORDER BY CASE "
    "WHEN gn.name IS NOT NULL THEN 0 ELSE 1 END, gn.name COLLATE NOCASE ASC, gpc.photo_count DESC, f.face_id ASC;";

// Drops temp_face_group when the listing ends, whichever way: the pair of picture listings runs on
// one manager.
class Face_Group_Dropper {
public:
    explicit Face_Group_Dropper(sqlite3* pDB) : m_pDB(pDB) {}
    // Errors are ignored on purpose. The removed listing creates the table without IF NOT EXISTS,
    // so the shown listing's table must be gone before the second call on the same manager.
    ~Face_Group_Dropper() { sqlite3_exec(m_pDB, "DROP TABLE IF EXISTS temp_face_group;", nullptr, nullptr, nullptr); }
    Face_Group_Dropper(const Face_Group_Dropper&) = delete;
    Face_Group_Dropper& operator=(const Face_Group_Dropper&) = delete;

private:
    sqlite3* m_pDB;
};

int DBManager::list_picture_faces(const std::string& strUser, const std::string& strStorage, uint64_t unInode,
                                  bool bRemoved, std::vector<FaceInfo>& out)
{
    // The dropper is built before the table exists, so every return path below drops whatever was
    // created.
    Face_Group_Dropper drop(m_pDB);
    Lm_View_Sql view;
    // The visibility condition is written for alias af, the name files_of gives the LM_Media row.
    if (Lm_Sql_Visible(m_pDB, strUser.c_str(), "af", view) != 0)
        return -1;
    Face_Group_Form form = Face_Group_Picture_Form(view.strCondition, bRemoved);
    int rc = create_face_group(Face_Group_Create_Sql(form), strUser, &view, strStorage, (long long)unInode);
    if (rc != 0)
        return rc;
    Lm_Statement list(m_pDB, bRemoved ? kRemovedFaces : kPictureFaces);
    // The positional bindings follow the "?" order in the chosen text. The removed text takes -1
    // twice, once for its CASE and once for its filter, giving eight parameters against six.
    if (bRemoved)
        list.Text(1, strUser)
            .Int(2, DB_VALUE_FACE_UNRECOGNIZE)
            .Text(3, strUser)
            .Text(4, strUser)
            .Text(5, DB_VALUE_GROUP_UI_HIDE)
            .Text(6, strStorage)
            .Int(7, (long long)unInode)
            .Int(8, DB_VALUE_FACE_UNRECOGNIZE);
    else
        list.Text(1, strUser)
            .Text(2, strUser)
            .Text(3, strUser)
            .Text(4, DB_VALUE_GROUP_UI_HIDE)
            .Text(5, strStorage)
            .Int(6, (long long)unInode);
    rc = list.Step();
    if (rc < 0)
        return -1;
    // Column 7, the photo count, is only used for ordering in SQL and is not copied. A picture
    // with no listed faces still returns SQLITE_DONE with out unchanged.
    for (; rc == SQLITE_ROW; rc = list.Step()) {
        FaceInfo face;
        face.strStorage = strStorage;
        face.unInode = unInode;
        face.unFid = (uint64_t)list.Col_Int(0);
        face.nGid = list.Col_Int(1);
        face.sBBox.unRecx = (uint32_t)list.Col_Int(2);
        face.sBBox.unRecy = (uint32_t)list.Col_Int(3);
        face.sBBox.unWidth = (uint32_t)list.Col_Int(4);
        face.sBBox.unHeight = (uint32_t)list.Col_Int(5);
        // The status column reads 'show' unless the group_ui row matched the hide value. In the
        // shown listing, hidden groups are already filtered out.
        face.bShow = list.Col_Text(6) == DB_VALUE_GROUP_UI_SHOW;
        out.push_back(face);
    }
    return SQLITE_DONE;
}

int DBManager::Get_Face_By_Picture(std::string strUser, std::string strStorage, uint64_t unInode,
                                   std::vector<FaceInfo>& out)
{
    return list_picture_faces(strUser, strStorage, unInode, false, out);
}

int DBManager::Get_Removed_Face_By_Picture(std::string strUser, std::string strStorage, uint64_t unInode,
                                           std::vector<FaceInfo>& out)
{
    return list_picture_faces(strUser, strStorage, unInode, true, out);
}

static void read_box(const Lm_Statement& row, int first, BoundingBox& box)
{
    box.unRecx = (uint32_t)row.Col_Int(first);
    box.unRecy = (uint32_t)row.Col_Int(first + 1);
    box.unWidth = (uint32_t)row.Col_Int(first + 2);
    box.unHeight = (uint32_t)row.Col_Int(first + 3);
}

static FaceInfo cover_record(const Lm_Statement& row, uint64_t unGid)
{
    FaceInfo face;
    face.strStorage = row.Col_Text(0);
    face.unInode = (uint64_t)row.Col_Int(1);
    face.unFid = (uint64_t)row.Col_Int(2);
    read_box(row, 3, face.sBBox);
    // Every candidate is reported under the requested group, and quality -1 marks it as having no
    // quality of its own.
    face.nGid = (int64_t)unGid;
    face.fQuality = -1.0;
    return face;
}

int DBManager::Get_Group_Cover_By_User(std::string strUser, uint64_t unGid, std::vector<FaceInfo>& coverlist)
{
    {
        // The chosen face stands whoever may see its file now and whichever group it shows under.
        Lm_Statement chosen(m_pDB, "SELECT c.storage, c.inode, c.face_id, f.locx, f.locy, f.width, f.height FROM "
                                   "group_cover c JOIN face f ON c.storage = f.storage AND c.inode = f.inode AND "
                                   "c.face_id = f.face_id WHERE c.user = ? AND c.group_id = ?;");
        chosen.Text(1, strUser).Int(2, (long long)unGid);
        int rc = chosen.Step();
        if (rc < 0)
            return -1;
        if (rc == SQLITE_ROW) {
            coverlist.push_back(cover_record(chosen, unGid));
            // A chosen cover returns 0 rather than SQLITE_DONE, and at most one candidate.
            return 0;
        }
    }
    int rc = Create_User_Temp_Media_Table(strUser);
    if (rc != 0 && rc != SQLITE_DONE)
        return rc;
    // Candidates carry the group of steps 1-2: a merged group offers only the faces of its own id.
    Face_Group_Form form;
    form.bJoinFace = true;
    // The form has no bMerge, so group_id holds steps 1-2 and the query below matches unGid
    // exactly. f.quality is available because bJoinFace joins face into the relocation branch.
    form.vExtra = {{"af.time", "time"}, {"f.quality", "quality"}};
    rc = create_face_group(Face_Group_Create_Sql(form), strUser, nullptr);
    if (rc != 0)
        return rc;
    Lm_Statement candidates(m_pDB, "SELECT fg.storage, fg.inode, fg.face_id, f.locx, f.locy, f.width, f.height FROM "
                                   "temp_face_group fg JOIN face f ON fg.storage = f.storage AND fg.inode = f.inode AND "
                                   "fg.face_id = f.face_id WHERE fg.group_id = ? ORDER BY fg.quality DESC;");
    candidates.Int(1, (long long)unGid);
    rc = candidates.Step();
    if (rc < 0)
        return -1;
    for (; rc == SQLITE_ROW; rc = candidates.Step())
        coverlist.push_back(cover_record(candidates, unGid));
    // The candidates come in descending quality. The caller tries them in this order until one
    // file is readable.
    return coverlist.empty() ? -16 : SQLITE_DONE;
}

}  // namespace SmartDB
