// caretaker: the install, upgrade and start tool, run with one argument ("init", "upgrade",
// "start_sync") after the catalogue's tables are made sure of. "init" may run again on a live
// installation: it adds what is missing and never resets what users or the upgrade chain wrote.
#include "base/result_codes.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/default_sources.h"
#include "catalogue/core/media_sources.h"
#include "catalogue/core/real_path.h"
#include "catalogue/core/settings.h"
#include "catalogue/core/user_init.h"
#include "catalogue/indexing/db_upgrade.h"
#include "catalogue/indexing/full_sync.h"
#include "host/accounts.h"
#include "host/host_util.h"
#include "host/user_switch.h"
#include "base/root_path.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#define CARETAKER_ADMIN "admin"
#define CARETAKER_RETRY_MSEC 100

// A failed step of "init" is told on standard error; the exit status stays 0 (the host's
// installer reads it and goes on).
static void report(const char* step, int rc)
{
    if (rc < 0)
        fprintf(stderr, "caretaker: init: %s: %d\n", step, rc);
}

// Runs a catalogue step once more after a pause when the catalogue stayed busy.
static int retry_busy(const std::function<int()>& step)
{
    int rc = step();
    if (rc == LM_E_RETRIES_OUT) {
        Sleep_MSec(CARETAKER_RETRY_MSEC);
        rc = step();
    }
    return rc;
}

// mkdir -p of the folder as the administrator, in a thread that holds the account's ids (nothing
// is made unless they took). 0, or the failure (-1 when a folder could not be made).
static int make_folder_as_admin(const char* path)
{
    int status = 0;
    int rc = Make_Folders_As_User(CARETAKER_ADMIN, Lm_Path(path), &status, true);
    if (rc < 0)
        return rc;
    return status == 0 ? 0 : -status;
}

// The administrator's ZeDuzov folder and its rows, when the administrator has a home.
static void init_home_folder()
{
    if (Hostapi_Is_Home_Share_Available_For_User(HOST_AUTH_LOCAL, -1, CARETAKER_ADMIN) != 0)
        return;
    RAIIful_Char_Pointer path;
    int rc = Get_User_Home_Default_LM_Path(CARETAKER_ADMIN, path.Out());
    if (rc != 0 || !path.Get()) {
        report("home folder path", rc < 0 ? rc : LM_E_FAILED);
        return;
    }
    if ((rc = make_folder_as_admin(path)) < 0) {
        report("home folder", rc);
        return;
    }
    report("home folder rows",
           retry_busy([&] { return Initialize_Database_User_Folder(CARETAKER_ADMIN, path); }));
}

// A missing settings file is written with every default; an existing one only gains the sections
// it lacks ("@General", a user with a home), so every user's settings and both recognition
// switches stay. One check and all changes under the file's lock.
static int settle_settings_file()
{
    RAIIful::Lock lock;
    if (lock.Get(LM_SETTING_CONF_PATH) != 0)
        return LM_E_RETRIES_OUT;
    if (Check_File(LM_SETTING_CONF_PATH) != 1) {
        int rc = Initialize_Configure();
        if (rc < 0) {
            Sleep_MSec(CARETAKER_RETRY_MSEC);
            rc = Initialize_Configure();
        }
        return rc;
    }
    std::vector<std::string> sections = {LM_SETTING_GENERAL};
    std::vector<std::string> accounts;
    Get_Host_User_Names(accounts);
    for (const std::string& name : accounts)
        if (Hostapi_Is_Home_Share_Available_For_User(HOST_AUTH_LOCAL, 0, name.c_str()) == 0)
            sections.push_back(name);
    int result = 0;
    for (const std::string& name : sections) {
        RAIIful_Sect_List section;
        int rc = Get_User_Section_Create_If_Not_Exists(name.c_str(), section.Out());
        if (rc < 0 && result == 0)
            result = rc;
    }
    return result;
}

// A default share as the administrator's source, when it exists and the administrator may use it.
static void init_default_source(const char* share, bool in_settings)
{
    std::string folder;
    if (!Is_Default_Source_Usable_By_User(CARETAKER_ADMIN, share, &folder))
        return;
    std::string step = std::string("source ") + share;
    report(step.c_str(),
           retry_busy([&] { return Add_Database_User_Media_Source(CARETAKER_ADMIN, share, folder.c_str()); }));
    if (in_settings)
        report((step + " in the settings").c_str(), Add_Media_Source_To_Conf(CARETAKER_ADMIN, share));
}

// The catalogue's recorded version; 0 when it records none. 0 or the open's or query's code.
static int catalogue_version(int& version)
{
    version = 0;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    return Read_Database_Version(db, version);
}

// Version and upgrade status are stamped only on a catalogue already at the current version: an
// older one must go through the upgrade chain (the maintenance event), whose steps a stamp
// would skip.
static void init_version()
{
    int version = 0;
    int rc = catalogue_version(version);
    if (rc < 0) {
        report("catalogue version", rc);
        return;
    }
    if (version != LM_DATABASE_CURRENT_VERSION) {
        fprintf(stderr, "caretaker: init: catalogue at version %d: version and upgrade status left to the upgrade "
                        "chain\n", version);
        return;
    }
    report("catalogue version", Update_Database_Version(LM_DATABASE_TYPE, LM_DATABASE_CURRENT_VERSION));
    report("upgrade status", Update_Database_Upgrade_Status(LM_UPGRADE_STATUS_COMPLETE, LM_DATABASE_CURRENT_VERSION));
}

static int Init_Lumaro3()
{
    init_home_folder();
    // Before the sources: Add_Media_Source_To_Conf writes into the file it finds.
    report("settings file", settle_settings_file());
    init_default_source("Photos", true);
    init_default_source("Lumaro", false);
    init_version();
    return 0;
}

// "Photos" in the administrator's settings list, unless the administrator may not use it; a
// missing share still answers as Add_Media_Source_To_Conf does.
static int Upgrade_Lumaro3()
{
    if (Is_Default_Source_Present("Photos") && !Is_Default_Source_Usable_By_User(CARETAKER_ADMIN, "Photos"))
        return 0;
    return Add_Media_Source_To_Conf(CARETAKER_ADMIN, "Photos");
}

static int Sync_Database_When_Start()
{
    return Clear_Database_Search_Sync_Data(1);
}

int main(int argc, char** argv)
{
    if (Prepare_Lumaro_Tables() < 0) {
        Sleep_MSec(CARETAKER_RETRY_MSEC);
        Prepare_Lumaro_Tables();
    }
    if (argc != 2)
        return 0;
    if (strcmp(argv[1], "init") == 0)
        return Init_Lumaro3();
    if (strcmp(argv[1], "upgrade") == 0)
        return Upgrade_Lumaro3() & 0xff;
    if (strcmp(argv[1], "start_sync") == 0)
        return Sync_Database_When_Start() & 0xff;
    return 0;
}
