// The bucket lists of the folder comparison (see compare_lists.h).
// The file and folder lists work alike; List_Kind holds what they differ in.
#include "catalogue/indexing/compare_lists.h"

#include "base/result_codes.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace {

// A row of the sqlite3_exec form, read by column name.
struct Named_Row {
    int nColumns;
    char** ppszValues;
    char** ppszNames;

    // Scans the column names in order and returns the value of the first one equal to pszName. The
    // result is null when the names or values are missing, when no column has that name, or when
    // the column holds SQL NULL (sqlite3_exec passes NULL values as null pointers).
    const char* operator()(const char* pszName) const
    {
        for (int i = 0; i < nColumns; ++i)
            if (ppszNames && ppszNames[i] && strcmp(ppszNames[i], pszName) == 0)
                return ppszValues ? ppszValues[i] : nullptr;
        return nullptr;
    }
};

// Reads base-10 digits with strtoll and treats null as 0, so a missing column counts as 0, text
// without digits gives 0 and "12abc" gives 12.
long long number_of(const char* pszText)
{
    return pszText ? strtoll(pszText, nullptr, 10) : 0;
}

// Null and "" both become null, so a node never holds an empty type or mark. A null result is also
// what a failed strdup gives, so callers that must tell these apart check the input as well (see
// Add_Hash_File_Node).
char* copy_if_text(const char* pszText)
{
    return (pszText && *pszText) ? strdup(pszText) : nullptr;
}

// What the file and the folder list differ in: node, bucket count, fields, and the columns a node
// reads beyond inFile, inPar, name and preserved.
template <typename List>
struct List_Kind;

template <>
struct List_Kind<T_HASH_FILE_LIST> {
    typedef T_FILE_CHECK_INFO Node;
    static const int nBuckets = LM_HASH_FILE_BUCKETS;
    // Heads and Count return references so that init_list can assign the sentinel array and reset
    // the count through them.
    static Node*& Heads(PT_HASH_FILE_LIST ptList) { return ptList->ptFileCheck; }
    static int& Count(PT_HASH_FILE_LIST ptList) { return ptList->nFileNum; }
    static void Free_Texts(Node* ptNode)
    {
        free(ptNode->pszName);
        free(ptNode->pszType);
        free(ptNode->pszPreserved);
    }
    static void Read(Node* ptNode, const Named_Row& row)
    {
        ptNode->pszType = copy_if_text(row("type"));
        ptNode->isMtime = (long)number_of(row("mtime"));
        ptNode->cbSize = (long)number_of(row("size"));
    }
};

template <>
struct List_Kind<T_HASH_FOLDER_LIST> {
    typedef T_FOLDER_CHECK_INFO Node;
    static const int nBuckets = LM_HASH_FOLDER_BUCKETS;
    static Node*& Heads(PT_HASH_FOLDER_LIST ptList) { return ptList->ptFolderCheck; }
    static int& Count(PT_HASH_FOLDER_LIST ptList) { return ptList->nFolderNum; }
    static void Free_Texts(Node* ptNode)
    {
        free(ptNode->pszName);
        free(ptNode->pszPreserved);
    }
    // A folder keeps the catalogue's `time` column in isMtime, the field the file node uses for
    // mtime.
    static void Read(Node* ptNode, const Named_Row& row) { ptNode->isMtime = (long)number_of(row("time")); }
};

template <typename Node>
int init_node(Node* ptNode)
{
    if (!ptNode)
        return LM_E_INVALID;
    // Zeroes the node without freeing anything, so a node that already holds strings loses them.
    memset(ptNode, 0, sizeof *ptNode);
    return 0;
}

template <typename List>
int release_chain(typename List_Kind<List>::Node* ptNode)
{
    // Frees this node and every node after it through ptNext. delete_node first nulls the links,
    // so that one node is freed alone.
    while (ptNode) {
        auto* next = ptNode->ptNext;
        List_Kind<List>::Free_Texts(ptNode);
        free(ptNode);
        ptNode = next;
    }
    return 0;
}

template <typename List>
int init_list(List* ptList)
{
    typedef List_Kind<List> Kind;
    if (!ptList)
        return LM_E_INVALID;
    Kind::Count(ptList) = 0;
    // One zeroed block of sentinels, each with ptNext null (an empty bucket). Sentinels are never
    // filled, so their texts are never freed.
    Kind::Heads(ptList) = static_cast<typename Kind::Node*>(calloc(Kind::nBuckets, sizeof(typename Kind::Node)));
    return Kind::Heads(ptList) ? 0 : LM_E_NO_MEMORY;
}

template <typename List>
int release_list(List* ptList)
{
    typedef List_Kind<List> Kind;
    if (!ptList)
        return 0;
    if (Kind::Heads(ptList)) {
        // Only the chains after each sentinel are freed node by node. The sentinels are one block,
        // freed next, and then the list itself, which must come from malloc.
        for (int i = 0; i < Kind::nBuckets; ++i)
            release_chain<List>(Kind::Heads(ptList)[i].ptNext);
        free(Kind::Heads(ptList));
    }
    free(ptList);
    return 0;
}

int bucket_of(long long llInode, int nBuckets)
{
    // The unsigned cast keeps the bucket in range for any inode. For example, inode 1000 with 512
    // buckets gives 488, and -1 gives 511.
    return (int)((unsigned long long)llInode % (unsigned long long)nBuckets);
}

// Appends a node after the last node of its bucket's chain.
template <typename Node>
void append_node(Node* ptSentinel, Node* ptNode)
{
    // Walks to the end of the chain, so nodes stay in the order they were added and find_node
    // returns the earliest match.
    Node* last = ptSentinel;
    while (last->ptNext)
        last = last->ptNext;
    last->ptNext = ptNode;
    ptNode->ptPrev = last;
    ptNode->ptNext = nullptr;
}

template <typename List>
void delete_node(List* ptList, typename List_Kind<List>::Node* ptNode)
{
    // Every node hangs after a sentinel, so it always has a previous one.
    assert(ptNode->ptPrev);
    ptNode->ptPrev->ptNext = ptNode->ptNext;
    if (ptNode->ptNext)
        ptNode->ptNext->ptPrev = ptNode->ptPrev;
    // The links are cleared so that release_chain frees only this node, not the rest of the
    // bucket.
    ptNode->ptNext = ptNode->ptPrev = nullptr;
    release_chain<List>(ptNode);
    --List_Kind<List>::Count(ptList);
}

template <typename List>
int hash_row(void* pContext, int nColumns, char** ppszValues, char** ppszNames)
{
    typedef List_Kind<List> Kind;
    List* list = static_cast<List*>(pContext);
    // A nonzero return makes sqlite3_exec stop the query.
    if (!list || !Kind::Heads(list))
        return 1;
    auto* node = static_cast<typename Kind::Node*>(calloc(1, sizeof(typename Kind::Node)));
    if (!node)
        return 1;
    Named_Row row{nColumns, ppszValues, ppszNames};
    node->inFile = number_of(row("inFile"));
    node->inPar = number_of(row("inPar"));
    const char* name = row("name");
    // A null name is stored as "", so pszName is null only when strdup failed. That is checked
    // after Read, and release_chain then also frees the texts Read copied.
    node->pszName = strdup(name ? name : "");
    node->pszPreserved = copy_if_text(row("preserved"));
    Kind::Read(node, row);
    if (!node->pszName) {
        release_chain<List>(node);
        return 1;
    }
    // Filed by inFile, the key find_node later hashes.
    append_node(&Kind::Heads(list)[bucket_of(node->inFile, Kind::nBuckets)], node);
    ++Kind::Count(list);
    return 0;
}

// A node of the list from values read by column; fnFill sets the fields beyond the common ones.
// 0, -22, -12.
template <typename List, typename Fill>
int add_node(List* ptList, long long llInode, long long llParent, const char* pszName, Fill fnFill)
{
    typedef List_Kind<List> Kind;
    if (!ptList || !Kind::Heads(ptList))
        return LM_E_INVALID;
    auto* node = static_cast<typename Kind::Node*>(calloc(1, sizeof(typename Kind::Node)));
    if (!node)
        return LM_E_NO_MEMORY;
    node->inFile = llInode;
    node->inPar = llParent;
    node->pszName = strdup(pszName ? pszName : "");
    // fnFill returns false when its own copy failed. release_chain frees whatever it did copy.
    if (!node->pszName || !fnFill(node)) {
        release_chain<List>(node);
        return LM_E_NO_MEMORY;
    }
    append_node(&Kind::Heads(ptList)[bucket_of(llInode, Kind::nBuckets)], node);
    ++Kind::Count(ptList);
    return 0;
}

// The first node of an inode that match accepts, or null.
template <typename List, typename Match>
typename List_Kind<List>::Node* find_node(List* ptList, long long llInode, Match match)
{
    typedef List_Kind<List> Kind;
    // Expects an initialised list with sentinels. The inode is compared again because many inodes
    // share a bucket.
    for (auto* node = Kind::Heads(ptList)[bucket_of(llInode, Kind::nBuckets)].ptNext; node; node = node->ptNext)
        if (node->inFile == llInode && match(node))
            return node;
    return nullptr;
}

}  // namespace

int Init_File_Check_Info(PT_FILE_CHECK_INFO ptNode)
{
    return init_node(ptNode);
}

int Init_Folder_Check_Info(PT_FOLDER_CHECK_INFO ptNode)
{
    return init_node(ptNode);
}

int Release_File_Check_Info(PT_FILE_CHECK_INFO ptNode)
{
    return release_chain<T_HASH_FILE_LIST>(ptNode);
}

int Release_Folder_Check_Info(PT_FOLDER_CHECK_INFO ptNode)
{
    return release_chain<T_HASH_FOLDER_LIST>(ptNode);
}

int Init_Hash_File_List(PT_HASH_FILE_LIST ptList)
{
    return init_list(ptList);
}

int Init_Hash_Folder_List(PT_HASH_FOLDER_LIST ptList)
{
    return init_list(ptList);
}

int Release_Hash_File_List(PT_HASH_FILE_LIST ptList)
{
    return release_list(ptList);
}

int Release_Hash_Folder_List(PT_HASH_FOLDER_LIST ptList)
{
    return release_list(ptList);
}

int Callback_Hash_Files(void* pContext, int nColumns, char** ppszValues, char** ppszNames)
{
    return hash_row<T_HASH_FILE_LIST>(pContext, nColumns, ppszValues, ppszNames);
}

int Callback_Hash_Folders(void* pContext, int nColumns, char** ppszValues, char** ppszNames)
{
    return hash_row<T_HASH_FOLDER_LIST>(pContext, nColumns, ppszValues, ppszNames);
}

int Add_Hash_File_Node(PT_HASH_FILE_LIST ptList, long long llInode, long long llParent, const char* pszName,
                       const char* pszType, long isMtime, long cbSize)
{
    return add_node(ptList, llInode, llParent, pszName, [&](PT_FILE_CHECK_INFO node) {
        node->pszType = copy_if_text(pszType);
        node->isMtime = isMtime;
        node->cbSize = cbSize;
        // True when no type was given (null or "", so nothing was copied) or when its copy
        // succeeded. False only when a non-empty type failed to copy.
        return !(pszType && *pszType) || node->pszType;
    });
}

int Add_Hash_Folder_Node(PT_HASH_FOLDER_LIST ptList, long long llInode, long long llParent, const char* pszName,
                         long isTime)
{
    return add_node(ptList, llInode, llParent, pszName, [&](PT_FOLDER_CHECK_INFO node) {
        node->isMtime = isTime;
        return true;
    });
}

int Delete_or_Update_Hash_File_Node(PT_HASH_FILE_LIST ptList, PT_FILE_CHECK_INFO ptDisk)
{
    if (!ptList || !ptList->ptFileCheck || !ptDisk || !ptDisk->pszName)
        return LM_E_INVALID;
    // Matches on both inode and name, since several names can share one inode.
    PT_FILE_CHECK_INFO node = find_node(ptList, ptDisk->inFile, [ptDisk](PT_FILE_CHECK_INFO candidate) {
        return candidate->pszName && strcmp(candidate->pszName, ptDisk->pszName) == 0;
    });
    if (!node)
        return LM_E_NO_HASH_NODE;
    // Size counts as well as mtime: a rewrite within the same second changes only the size.
    if (node->isMtime == ptDisk->isMtime && node->cbSize == ptDisk->cbSize) {
        // An unchanged file leaves the list, so after every disk file has been checked, the nodes
        // left over are the catalogued files not found unchanged.
        delete_node(ptList, node);
        return 0;
    }
    node->isMtime = ptDisk->isMtime;
    node->cbSize = ptDisk->cbSize;
    // The new mark is allocated before the old one is freed, so on -12 the old mark stays,
    // although mtime and size were already replaced.
    char* mark = strdup("M");
    if (!mark)
        return LM_E_NO_MEMORY;
    free(node->pszPreserved);
    node->pszPreserved = mark;
    return 0;
}

PT_FOLDER_CHECK_INFO Find_Hash_Folder_Node(PT_HASH_FOLDER_LIST ptList, long long llInode)
{
    // Accepts any name: the first node added for that inode.
    return find_node(ptList, llInode, [](PT_FOLDER_CHECK_INFO) { return true; });
}

void Delete_Hash_Folder_Node(PT_HASH_FOLDER_LIST ptList, PT_FOLDER_CHECK_INFO ptNode)
{
    // The node must hang in this list, since its previous link is followed and the list's count
    // goes down by one.
    delete_node(ptList, ptNode);
}
