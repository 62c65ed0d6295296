// lumaro_setup: prepares a fresh root's catalogue for serving, as the install tool's "init" does:
// the catalogue tables at version 9, then each named user's ZeDuzov folder, rows and sources.
#include "catalogue/indexing/db_upgrade.h"
#include "catalogue/core/user_init.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: lumaro_setup USER...   (the root is the one LUMARO_ROOT names)\n");
        return 2;
    }
    int rc = Prepare_Lumaro_Tables();
    if (rc < 0) {
        fprintf(stderr, "lumaro_setup: catalogue tables: %d\n", rc);
        return 1;
    }
    // A fresh catalogue is created at the current schema; the upgrade gate opens only after the
    // maintenance event has found it so.
    rc = Update_Database_Version(LM_DATABASE_TYPE, LM_DATABASE_CURRENT_VERSION);
    if (rc < 0) {
        fprintf(stderr, "lumaro_setup: catalogue version: %d\n", rc);
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        rc = Initial_Create_User_LM_Folder_Database(argv[i]);
        if (rc < 0) {
            fprintf(stderr, "lumaro_setup: user %s: %d\n", argv[i], rc);
            return 1;
        }
    }
    return 0;
}
