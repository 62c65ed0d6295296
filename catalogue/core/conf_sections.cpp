// Conf-file sections changed under their file's lock, and the JSON name lists of conf values.
// Name-list membership is exact and case-sensitive; elements that are not strings never match.
#include "catalogue/core/conf_sections.h"

#include "host/file_lock.h"

#include <assert.h>
#include <string.h>

// The answer to a failed read: -2 / -74 is the missing file or section, anything else unreadable.
static int read_failure(const Conf_Change_Rules& rules, int rc, int missing)
{
    // Only a failed read comes here. The missing code (-2 for a file, -74 for a section) picks
    // nMissing and any other code picks nUnreadable. With a rule of 0, the read's own code goes
    // back, so -74 with nMissing 0 gives -74.
    assert(rc < 0);
    int answer = rc == missing ? rules.nMissing : rules.nUnreadable;
    return answer != 0 ? answer : rc;
}

// Ends a change: nothing written on change's failure or CONF_UNCHANGED; otherwise the write.
template <typename Write>
static int finish(const Conf_Change_Rules& rules, int changed, Write write)
{
    assert(changed <= 0 || changed == CONF_UNCHANGED);
    if (changed < 0)
        return changed;
    if (changed == CONF_UNCHANGED)
        return 0;
    // The write runs only after change gave 0, while the caller still holds the file's lock.
    int rc = write();
    if (rc >= 0)
        return 0;
    return rules.nWriteFailure != 0 ? rules.nWriteFailure : rc;
}

int Conf_Change_Section(const char* pszPath, const char* pszName, const Conf_Change_Rules& rules,
                        const std::function<int(T_STR_SECT_NODE* ptSection)>& change)
{
    // CONF_MISSING_IS_EMPTY is for whole files only; a missing section has no empty form to hand
    // to change.
    assert(rules.nMissing != CONF_MISSING_IS_EMPTY);
    RAIIful::Lock lock;
    // The lock lives until return, so the read, change and write form one cycle that no other
    // writer taking this lock can split.
    if (lock.Get(pszPath) != 0)
        return -37;
    RAIIful_Sect_List sect;
    // A reader in rules.read takes the place of Get_Conf_File_Section.
    int rc = rules.read ? rules.read(sect.Out()) : Get_Conf_File_Section(pszPath, pszName, sect.Out());
    if (rc < 0)
        return read_failure(rules, rc, -74);
    assert(sect);
    return finish(rules, change(sect),
                  [&] { return Update_Conf_File_Section(pszPath, pszName, sect, rules.mode); });
}

int Conf_Change_File(const char* pszPath, const Conf_Change_Rules& rules,
                     const std::function<int(T_STR_SECT_NODE** pptList)>& change)
{
    assert(!rules.read);
    RAIIful::Lock lock;
    if (lock.Get(pszPath) != 0)
        return -37;
    RAIIful_Sect_List all;
    int rc = Read_Conf_File(pszPath, all.Out());
    // A missing file (-2) under CONF_MISSING_IS_EMPTY carries on with an empty list, so change can
    // add the first section.
    if (rc < 0 && !(rc == -2 && rules.nMissing == CONF_MISSING_IS_EMPTY))
        return read_failure(rules, rc, -2);
    // change gets the list's slot, so it can replace the head, for example by adding to an empty
    // list.
    return finish(rules, change(all.Slot()), [&] { return Update_Conf_File(pszPath, all, rules.mode, rules.durability); });
}

T_STR_SECT_NODE* Conf_Unlink_Section(T_STR_SECT_NODE** pptList, const char* pszName)
{
    if (!pptList || !pszName)
        return nullptr;
    // link points at the pointer that holds each node, so unlinking the head or an inner node is
    // the same assignment.
    for (T_STR_SECT_NODE** link = pptList; *link; link = &(*link)->ptNext) {
        if (strcmp((*link)->szName, pszName) != 0)
            continue;
        T_STR_SECT_NODE* found = *link;
        *link = found->ptNext;
        // Cleared so that freeing the node frees it alone, not the sections after it.
        found->ptNext = nullptr;
        return found;
    }
    return nullptr;
}

json_object* Conf_Name_List_Parse(const char* pszText)
{
    json_object* list = Json_From_String(pszText);
    // Valid JSON that is not a list is freed and refused, the same as unparsable text.
    if (list && !Json_Is_List(list)) {
        Json_Free(list);
        return nullptr;
    }
    return list;
}

int Conf_Name_List_Find(json_object* pList, const char* pszName)
{
    if (!pszName)
        return -1;
    int count = Json_List_Size(pList);
    for (int i = 0; i < count; ++i) {
        const char* name = Json_Get_String(Json_List_Child(pList, i));
        if (name && strcmp(name, pszName) == 0)
            return i;
    }
    return -1;
}

int Conf_Name_List_Text(json_object* pList, std::string& strText)
{
    const char* text = Json_To_Plain_String(pList);
    if (!text)
        return -12;
    strText = text;
    return 0;
}
