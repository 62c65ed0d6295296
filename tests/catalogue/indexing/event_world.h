// Event records made for tests, the dispatcher called with them, and readers of what the removal
// side leaves behind (removed-file list, signals to the recognition program).
#pragma once

#include "tests/catalogue/indexing/catalogue_world.h"

#include "catalogue/core/kept_connection.h"
#include "catalogue/indexing/event_dispatcher.h"
#include "catalogue/indexing/file_event.h"
#include "catalogue/indexing/indexing.h"
#include "host/processes.h"
#include "catalogue/indexing/removed_list.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct Free_Event {
    void operator()(libcontent::_file_event_* p) const { libcontent::Release_Event(p); }
};
using Event_Ptr = std::unique_ptr<libcontent::_file_event_, Free_Event>;

class EventWorld : public CatalogueWorld {
protected:
    // The dispatcher keeps its catalogue connection for the rest of the process, as the event service
    // does; the case's root ends here, and with the connection kept the next case of this program
    // would borrow it, temporary tables and all.
    void TearDown() override { Lm_Drop_Kept_Connection(); }

    // A malloc'd record as the host service makes it; inode -1 takes the path's lstat inode.
    static Event_Ptr Event(unsigned int kind, const std::string& path, long long inode = -1)
    {
        Event_Ptr event(static_cast<libcontent::_file_event_*>(malloc(sizeof(libcontent::_file_event_))));
        libcontent::Initialize_Event(event.get());
        event->idEventType = kind;
        if (inode < 0) {
            struct stat st;
            inode = lstat(Lm_Path(path).c_str(), &st) == 0 ? (long long)st.st_ino : 0;
        }
        event->idInode = (uint64_t)inode;
        snprintf(event->szFilePath, sizeof event->szFilePath, "%s", path.c_str());
        return event;
    }

    static int Send(unsigned int kind, const std::string& path, long long inode = -1)
    {
        Event_Ptr event = Event(kind, path, inode);
        return Sync_LM_Database_Event(event.get(), nullptr);
    }

    // A move pair: the from half carries the inode the object had, the to half the target's.
    static int Send_Move(unsigned int kind, const std::string& from, long long fromInode, const std::string& to)
    {
        Event_Ptr fromEvent = Event(kind, from, fromInode);
        Event_Ptr toEvent = Event(kind == libcontent::idFolderMoveFrom ? libcontent::idFolderMoveTo
                                                                       : libcontent::idMoveTo,
                                  to);
        return Sync_LM_Database_Event(fromEvent.get(), toEvent.get());
    }

    // rename(2) inside the root.
    static void Move(const std::string& from, const std::string& to)
    {
        ASSERT_EQ(rename(Lm_Path(from).c_str(), Lm_Path(to).c_str()), 0) << from << " -> " << to;
    }

    static std::string Jpeg(const std::string& dest, const std::vector<std::string>& tags = {},
                            const std::string& size = "64x48")
    {
        return Place(Make_Image("made.jpg", tags, size), dest);
    }

    static void Index_Folder(const std::string& folder) { ASSERT_EQ(Batch_Folder(folder.c_str()), 0) << folder; }

    static std::string Removed_List()
    {
        std::string path = Lm_Path(LM_REMOVED_FILE_LIST);
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? Read_File(path) : "";
    }

    static size_t Count_Text(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
            ++n;
        return n;
    }

    // How often the recognition program was told of removals.
    static long Removal_Signals()
    {
        std::vector<std::string> lines = Host_Action_Log_Lines();
        std::string wanted = "signal " + std::to_string(SIGRTMIN) + " visagent";
        return (long)std::count(lines.begin(), lines.end(), wanted);
    }

    static std::string Media(const std::string& column, const std::string& where)
    {
        return Query("SELECT " + column + " FROM LM_Media WHERE " + where);
    }
};
