// Fixture maker for bench/share_link_bench.sh: link records, many live sessions in one write, a
// visitor's real session and the cost of one password check, all in the root LUMARO_ROOT names.
#include "catalogue/core/share_link_checks.h"
#include "catalogue/core/share_links.h"
#include "catalogue/core/share_sessions.h"
#include "host/conf_file.h"
#include "host/host_util.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

// Command-line fixture tool whose first argument picks one action on an album's share link: add a
// public or password link, fill the session file with COUNT made-up live sessions, create one real
// session and print its ID, print the link's token, or time a password check. main requires each
// command's exact argument count and otherwise prints the usage text and exits with 2. Negative
// results are reported on stderr and give exit 1. The token command needs a readable link record;
// the fill falls back to the album ID as its key when there is none.
static int usage()
{
    fprintf(stderr,
            "usage: share_link_setup link ALBUM OWNER [PASSWORD]   public link, or password link\n"
            "       share_link_setup fill ALBUM COUNT              COUNT live sessions, one write\n"
            "       share_link_setup session ALBUM                 one real session; prints its ID\n"
            "       share_link_setup token ALBUM                   prints the link's token\n"
            "       share_link_setup hash-ms ALBUM PASSWORD        ms of one password check (median)\n");
    return 2;
}

// The type string follows the password argument alone: any password, even an empty one, makes it a
// password link. Add_Share_To_Conf's result is returned unchanged.
static int add_link(const char* album, const char* owner, const char* password)
{
    LM_Share_Setting setting;
    setting.pszAlbumID = Clone_String(album);
    setting.pszUser = Clone_String(owner);
    setting.pszType = Clone_String(password ? "password" : "public");
    setting.pszPassword = password ? Clone_String(password) : nullptr;
    setting.nSharelinkType = 4;
    return Add_Share_To_Conf(setting);
}

// Stand-in sessions in the file's own format, stamped now: the load the file carries when that
// many visitors came, without paying for one rewrite per visitor.
static int fill_sessions(const char* album, long count)
{
    // Exactly 64 characters, so bytes[k] % 64 spreads the 256 byte values evenly, four to each
    // character; byte 200 gives 200 % 64 = 8, which is 'I'.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.";
    RAIIful_Sect_List sect;
    int rc = Get_Conf_File_Section(LM_SHARE_LOGIN_LOG_PATH, LM_SHARE_SESSION_SECTION, sect.Out());
    // A -74 from the read is taken as "no section yet" and an empty node is made in its place; a
    // failed creation turns into -12.
    if (rc == -74)
        rc = Create_Sect_Node(sect.Out(), LM_SHARE_SESSION_SECTION) ? 0 : -12;
    if (rc < 0)
        return rc;
    // Under the key the link's sessions go under now, so that they count as its live ones.
    Lm_Link_Record link;
    const std::string key = Read_Share_Link_Record(album, link) == 0 ? link.strSessionKey : std::string(album);
    char value[96];
    // Every filled session shares this one value: the tick as eight hex digits, a tab, then the
    // key, so all of them carry the same start time.
    snprintf(value, sizeof value, "%08X\t%s", Get_Rough_Tick(), key.c_str());
    for (long i = 0; i < count; ++i) {
        unsigned char bytes[LM_SHARE_SESSION_ID_LENGTH];
        // A short read returns -5 at once; the IDs set so far are lost, because the section is
        // written back only after the loop.
        if (getrandom(bytes, sizeof bytes, 0) != (ssize_t)sizeof bytes)
            return -5;
        char id[LM_SHARE_SESSION_ID_LENGTH + 1];
        for (size_t k = 0; k < sizeof bytes; ++k)
            id[k] = alphabet[bytes[k] % 64];
        id[LM_SHARE_SESSION_ID_LENGTH] = '\0';
        if ((rc = Set_Pair_String_Value(sect.Get(), id, value)) < 0)
            return rc;
    }
    return Set_Conf_File_Section(LM_SHARE_LOGIN_LOG_PATH, LM_SHARE_SESSION_SECTION, sect.Get(), LM_SHARE_FILE_MODE);
}

// Seven timed checks; after sorting, ms[3] is the median. Any nonzero result stops the timing and
// is returned with nothing printed on stdout.
static int hash_ms(const char* album, const char* password)
{
    std::vector<double> ms;
    for (int i = 0; i < 7; ++i) {
        auto start = std::chrono::steady_clock::now();
        int rc = Check_Share_Password(album, password);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (rc != 0) {
            fprintf(stderr, "share_link_setup: password check gave %d\n", rc);
            return rc;
        }
    }
    std::sort(ms.begin(), ms.end());
    printf("%.3f\n", ms[ms.size() / 2]);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string cmd = argv[1];
    int rc = 0;
    if (cmd == "link" && (argc == 4 || argc == 5)) {
        rc = add_link(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    } else if (cmd == "fill" && argc == 4) {
        rc = fill_sessions(argv[2], atol(argv[3]));
    } else if (cmd == "session" && argc == 3) {
        RAIIful_Char_Pointer id;
        rc = Create_Share_Link_Session(argv[2], id.Out());
        if (rc == 0)
            printf("%s\n", id.Get());
    } else if (cmd == "token" && argc == 3) {
        Lm_Link_Record link;
        rc = Read_Share_Link_Record(argv[2], link);
        if (rc == 0)
            printf("%s\n", link.strToken.c_str());
    } else if (cmd == "hash-ms" && argc == 4) {
        rc = hash_ms(argv[2], argv[3]);
    } else {
        return usage();
    }
    // Only a negative rc counts as failure; zero and positive results both exit 0.
    if (rc < 0)
        fprintf(stderr, "share_link_setup %s: %d\n", cmd.c_str(), rc);
    return rc < 0 ? 1 : 0;
}
