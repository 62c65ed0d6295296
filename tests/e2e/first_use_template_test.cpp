// A served root whose first use and upgrade gate were replayed from a record (first_use_template.h)
// stands as one whose steps ran: the same entries, modes, owners and contents, the same catalogue
// rows, and every folder row's time its folder's own.
#include "catalogue/core/dbcontrol.h"
#include "host/md5.h"
#include "host/processes.h"
#include "tests/support/catalogue_sql.h"
#include "tests/support/first_use_template.h"
#include "tests/support/served_root.h"
#include "tests/support/spawn_child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

struct Served_Entry {
    struct stat st;
    std::string path;
};

void list_entries(const std::string& root, const std::string& rel, std::map<std::string, Served_Entry>& entries)
{
    for (const std::string& name : Folder_Names(root + rel)) {
        Served_Entry entry;
        entry.path = rel + "/" + name;
        if (lstat((root + entry.path).c_str(), &entry.st) != 0)
            continue;
        entries[entry.path] = entry;
        if (S_ISDIR(entry.st.st_mode))
            list_entries(root, entry.path, entries);
    }
}

// The state of a served root with what differs from run to run named: an inode by its path, a time
// of this hour by "@time", or "@mtime" where it is the first time of a row (or line) and the
// modification time of the row's own entry (its first inode): a folder row's time, a file row's.
std::string Served_State(const std::string& root)
{
    std::map<std::string, Served_Entry> entries;
    list_entries(root, "", entries);
    std::map<long long, const Served_Entry*> by_inode;
    for (const auto& [path, entry] : entries)
        by_inode[(long long)entry.st.st_ino] = &entry;
    const long long now = time(nullptr);
    auto named = [&](const std::string& text, char separator) {
        std::string out;
        const Served_Entry* own = nullptr;
        bool timed = false;
        std::istringstream fields(text);
        for (std::string field; std::getline(fields, field, separator);) {
            bool digits = !field.empty() && field.size() < 20 &&
                          std::all_of(field.begin(), field.end(), [](char c) { return isdigit((unsigned char)c); });
            long long value = digits ? std::stoll(field) : -1;
            if (digits && by_inode.count(value)) {
                if (!own)
                    own = by_inode[value];
                field = "@" + by_inode[value]->path;
            } else if (digits && value > now - 3600 && value < now + 3600) {
                field = own && !timed && value == (long long)own->st.st_mtim.tv_sec ? "@mtime" : "@time";
                timed = true;
            }
            out += field + separator;
        }
        return out;
    };
    std::string state;
    for (const auto& [path, entry] : entries) {
        char head[64];
        snprintf(head, sizeof head, "%o %u %u ", (unsigned)entry.st.st_mode, (unsigned)entry.st.st_uid,
                 (unsigned)entry.st.st_gid);
        std::string content;
        if (S_ISREG(entry.st.st_mode) && path != LM_DATABASE_PATH) {
            std::string bytes = Read_File(root + path);
            if (path == HOST_ACTION_LOG) {
                for (const std::string& action : Host_Action_Log_Lines())
                    content += action + ";";
            } else if (bytes.size() <= 4096) {
                // Small files (settings, queue entries) may name inodes and times among their words.
                std::replace(bytes.begin(), bytes.end(), '\0', ' ');
                std::replace(bytes.begin(), bytes.end(), '\n', ' ');
                content = named(bytes, ' ');
            } else {
                Lm_Md5_Stream md5;
                md5.Update(bytes.data(), bytes.size());
                char sum[LM_MD5_TEXT_SIZE];
                md5.Text(sum);
                content = sum;
            }
        }
        state += head + named(path, '/') + " " + content + "\n";
    }
    std::string error;
    std::istringstream tables(Catalogue_Sql(root + LM_DATABASE_PATH,
                                            "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;", &error));
    EXPECT_EQ(error, "");
    for (std::string table; std::getline(tables, table);) {
        std::istringstream rows(Catalogue_Sql(root + LM_DATABASE_PATH, "SELECT * FROM \"" + table + "\";", &error));
        EXPECT_EQ(error, "") << table;
        std::vector<std::string> lines;
        for (std::string row; std::getline(rows, row);)
            lines.push_back(table + ": " + named(row, '|'));
        std::sort(lines.begin(), lines.end());
        for (const std::string& line : lines)
            state += line + "\n";
    }
    return state;
}

// The lines of one state missing from the other ("-" and "+"), "" when they agree.
std::string Differences(const std::string& expected, const std::string& actual)
{
    auto lines = [](const std::string& text) {
        std::multiset<std::string> set;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            set.insert(line);
        return set;
    };
    std::multiset<std::string> a = lines(expected), b = lines(actual);
    std::string out;
    for (const std::string& line : a)
        if (!b.count(line))
            out += "- " + line + "\n";
    for (const std::string& line : b)
        if (!a.count(line))
            out += "+ " + line + "\n";
    return out;
}

// The roots of the cases below, made alike: alice's home folder made by the test before her first
// use (as root), a photo there and one in "Photos".
void make(ServedRoot& world)
{
    world.Photo("/volume1/Photos/2019/christmas.jpg", "2019:12:25 10:00:00", "firebrick");
    world.Photo("/volume1/home/alice/ZeDuzov/garden.jpg", "2021:06:01 12:00:00", "olive");
    ASSERT_EQ(Open_To_All({world.root.path("/volume1/Photos")}), 0);
}

// The steps run, kept as a record, and replayed, each on its own root.
TEST(FirstUseTemplate, ReplayedStepsLeaveTheRootAsTheStepsDo)
{
    std::string ran, kept, replayed;
    {
        ServedRoot world;
        make(world);
        world.Serve(ServedRoot::Set_Up_By::Own_Programs);
        ran = Served_State(world.root.dir());
    }
    {
        // Kept here, or replayed from a record an earlier run kept.
        ServedRoot world;
        make(world);
        world.Serve();
        kept = Served_State(world.root.dir());
    }
    {
        ServedRoot world;
        make(world);
        First_Use_Template first_use(world.root.dir());
        // The folders ten minutes older than the record's: the replay gives them the record's times.
        std::map<std::string, Served_Entry> entries;
        list_entries(world.root.dir(), "", entries);
        for (const auto& [path, entry] : entries) {
            struct timespec when[2] = {{0, UTIME_OMIT}, {entry.st.st_mtim.tv_sec - 600, 0}};
            if (S_ISDIR(entry.st.st_mode)) {
                ASSERT_EQ(utimensat(AT_FDCWD, (world.root.dir() + path).c_str(), when, AT_SYMLINK_NOFOLLOW), 0);
            }
        }
        ASSERT_TRUE(first_use.Replay());
        // Before the synchronisation touches them, each folder row's time is 0 or its folder's.
        std::string error;
        std::istringstream rows(Catalogue_Sql(world.root.path(LM_DATABASE_PATH),
                                              "SELECT inFile, time FROM LM_Folder;", &error));
        entries.clear();
        list_entries(world.root.dir(), "", entries);
        std::map<long long, long long> mtime_of_inode;
        for (const auto& [path, entry] : entries)
            mtime_of_inode[(long long)entry.st.st_ino] = entry.st.st_mtim.tv_sec;
        for (std::string row; std::getline(rows, row);) {
            long long inode = std::stoll(row), time = std::stoll(row.substr(row.find('|') + 1));
            ASSERT_TRUE(mtime_of_inode.count(inode)) << row;
            EXPECT_TRUE(time == 0 || time == mtime_of_inode[inode]) << row;
        }
        world.Hostctl({"event", "34", "/"});
        replayed = Served_State(world.root.dir());
    }
    EXPECT_NE(ran.find("LM_Folder: volume1|@/volume1/home/bob/ZeDuzov|@/volume1/home/bob|0|ZeDuzov|@mtime|bob|"),
              std::string::npos)
        << ran;
    EXPECT_EQ(Differences(ran, kept), "");
    EXPECT_EQ(Differences(ran, replayed), "");
}

// The steps signal the root's running programs by name: while one runs under the root, the steps
// run rather than a replay, which could not signal it.
TEST(FirstUseTemplate, ARootWithAProgramOfItsOwnRunningIsNotReplayed)
{
    {
        ServedRoot world;
        make(world);
        world.Serve();  // the record of such a root kept, if no earlier run kept it
    }
    ServedRoot world;
    make(world);
    First_Use_Template first_use(world.root.dir());
    Spawn_Plan plan;
    plan.program = "/bin/sleep";
    pid_t daemon = Spawn_Child({"digester", "60"}, plan);
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(Wait_Until_Environment_Readable(daemon));
    EXPECT_FALSE(first_use.Replay());
    EXPECT_EQ(Read_File(world.root.path("/usr/local/Pkghub/lumaro/etc/setting.conf")), "");
    kill(daemon, SIGTERM);
    int status = 0;
    waitpid(daemon, &status, 0);
    EXPECT_TRUE(first_use.Replay());
    EXPECT_NE(Read_File(world.root.path("/usr/local/Pkghub/lumaro/etc/setting.conf")).find("[bob]"), std::string::npos);
}

}  // namespace
