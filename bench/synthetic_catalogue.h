// The synthetic catalogue of the benchmarks: a million media over ~50,000 folders written straight
// with SQL, the host's users and shares behind them, and real files for the media a bench tests.
#pragma once

#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/sql_statement.h"
#include "host/fixture/fixture.h"
#include "host/fixture/root_tree.h"
#include "host/host_util.h"
#include "host/shares.h"
#include "tests/support/test_root.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

struct gen_folder {
    std::string storage;
    long long inode;
    int depth;       // below the source root
    std::string share;
    std::string user;
};

struct generated {
    std::string big_folders_id;  // 500 subfolders
    std::string big_files_id;    // 5,000 media
    std::vector<std::string> big_files_media;  // its media, in "Photos"
    std::vector<std::string> sample_ids;  // media of the sampled day in "Photos"
};

inline long long next_inode[3] = {0, 1000, 1000};  // per storage; both storages start alike, so inodes collide

inline long long take_inode(const std::string& storage)
{
    return next_inode[storage == "volume1" ? 1 : 2]++;
}

inline std::string media_id(const std::string& storage, long long inode)
{
    return std::string(storage == "volume1" ? "v1:" : "v2:") + std::to_string(inode);
}

inline std::string bench_root;  // removed on every way out

inline void must(int rc, const char* what)
{
    if (rc != 0) {
        fprintf(stderr, "%s failed: %d\n", what, rc);
        if (!bench_root.empty())
            Remove_Tree(bench_root);
        exit(1);
    }
}

// Writes 1,000,000 media over ~50,000 folders up to 8 deep, in one transaction.
inline generated generate(sqlite3* db, int total_media)
{
    std::mt19937_64 rng(20261212);
    generated out;
    must(Sqlite_Exec_Statement(db, "BEGIN;"), "begin");
    Lm_Statement folder_stmt, media_stmt;
    must(folder_stmt.Prepare(db, "INSERT INTO LM_Folder (storage, inFile, inPar, level, name, time, user) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?);"), "prepare folder");
    must(media_stmt.Prepare(db, "INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, size, importTime, "
                                "width, height, time, timeYear, timeYearMon, timeYearMonDate, share_folder, user) "
                                "VALUES (?, ?, ?, ?, ?, ?, 1000, ?, 4000, 3000, ?, '', '', '', ?, ?);"),
         "prepare media");
    auto folder_row = [&](const std::string& storage, long long inode, long long parent, int level,
                          const std::string& name, const std::string& user) {
        folder_stmt.Text(1, storage).Int(2, inode).Int(3, parent).Int(4, level).Text(5, name).Int(6, 1600000000);
        if (user.empty() && level == 0)
            folder_stmt.Null(7);
        else
            folder_stmt.Text(7, user);
        must(folder_stmt.Run(), "folder insert");
        folder_stmt.Reset();
    };
    const long long t_lo = 1104537600, t_hi = 1767225599;  // 2005-01-01 .. 2025-12-31
    long long media_count = 0;
    auto media_row = [&](const gen_folder& f, long long t_fixed = -1) {
        long long inode = take_inode(f.storage);
        std::string name = "IMG_" + std::to_string(media_count) + ".jpg";
        bool video = rng() % 100 < 5, undated = rng() % 100 < 1;
        long long t = t_fixed >= 0 ? t_fixed : t_lo + (long long)(rng() % (unsigned long long)(t_hi - t_lo));
        std::string time = undated && t_fixed < 0 ? std::string("") : std::to_string(t);
        long long mtime = t_lo + (long long)(rng() % 100000000);
        media_stmt.Text(1, f.storage).Int(2, inode).Int(3, f.inode).Text(4, name).Text(5, video ? "video" : "image");
        media_stmt.Int(6, mtime).Text(7, "1765000000").Text(8, time).Text(9, f.share).Text(10, f.user);
        must(media_stmt.Run(), "media insert");
        media_stmt.Reset();
        ++media_count;
        return media_id(f.storage, inode);
    };

    // Roots: three shares and three homes on volume1, two shares on volume2.
    std::vector<gen_folder> folders;
    long long home_root = take_inode("volume1");
    folder_row("volume1", home_root, 2, -2, "home", "");
    for (const char* share : {"Photos", "Family", "Work"}) {
        gen_folder f{"volume1", take_inode("volume1"), 0, share, ""};
        folder_row(f.storage, f.inode, 2, 0, share, "");
        folders.push_back(f);
    }
    for (const char* user : {"alice", "bob", "carol"}) {
        long long home = take_inode("volume1");
        folder_row("volume1", home, home_root, -1, user, user);
        gen_folder f{"volume1", take_inode("volume1"), 0, "Home", user};
        folder_row(f.storage, f.inode, home, 0, "ZeDuzov", user);
        folders.push_back(f);
    }
    for (const char* share : {"Archive", "Media2"}) {
        gen_folder f{"volume2", take_inode("volume2"), 0, share, ""};
        folder_row(f.storage, f.inode, 2, 0, share, "");
        folders.push_back(f);
    }
    // The two measured folders, under "Photos".
    gen_folder big500{"volume1", take_inode("volume1"), 1, "Photos", ""};
    folder_row(big500.storage, big500.inode, folders[0].inode, 1, "big500", "");
    gen_folder big5000{"volume1", take_inode("volume1"), 1, "Photos", ""};
    folder_row(big5000.storage, big5000.inode, folders[0].inode, 1, "big5000", "");
    out.big_folders_id = media_id("volume1", big500.inode);
    out.big_files_id = media_id("volume1", big5000.inode);
    gen_folder day{"volume1", take_inode("volume1"), 1, "Photos", ""};
    folder_row(day.storage, day.inode, folders[0].inode, 1, "day", "");
    std::vector<gen_folder> subs;
    for (int i = 1; i <= 500; ++i) {
        gen_folder s{"volume1", take_inode("volume1"), 2, "Photos", ""};
        folder_row(s.storage, s.inode, big500.inode, 2, "sub" + std::to_string(i), "");
        subs.push_back(s);
    }
    // The rest of ~50,000 folders: each under a random folder less than 8 deep.
    while (folders.size() + subs.size() + 3 < 50000) {
        const gen_folder& parent = folders[rng() % folders.size()];
        if (parent.depth >= 8)
            continue;
        gen_folder f{parent.storage, take_inode(parent.storage), parent.depth + 1, parent.share, parent.user};
        folder_row(f.storage, f.inode, parent.inode, f.depth, "d" + std::to_string(f.inode), f.user);
        folders.push_back(f);
    }
    for (auto& s : subs)
        for (int k = 0; k < 2; ++k)
            media_row(s);
    for (int i = 0; i < 5000; ++i)
        out.big_files_media.push_back(media_row(big5000));
    // The sampled day (2015-06-15 UTC) gets 200 media in "Photos".
    for (int i = 0; i < 200; ++i)
        out.sample_ids.push_back(media_row(day, 1434326400 + (long long)(rng() % 86400)));
    while (media_count < total_media)
        media_row(folders[rng() % folders.size()]);

    const char* sources =
        "INSERT INTO LM_Media_Source VALUES ('alice','Home'),('alice','Photos'),('alice','Family'),"
        "('alice','Archive'),('bob','Home'),('bob','Photos'),('bob','Work'),('carol','Home'),('carol','Media2');";
    must(Sqlite_Exec_Statement(db, sources), "sources");
    must(Sqlite_Exec_Statement(db, "COMMIT;"), "commit");
    return out;
}

inline void host_fixture()
{
    must(Host_Prepare(Program_Dir()), "host");
    uid_t uid = 3001;
    for (const char* name : {"alice", "bob", "carol"}) {
        HostUser u;
        u.strName = name;
        u.uid = u.gid = uid++;
        must(Host_Add_User(u), "user");
    }
    struct { const char* name; int volume; std::map<std::string, int> privileges; } shares[] = {
        {"Photos", 1, {{"alice", 2}, {"bob", 1}, {"carol", 3}}},
        {"Family", 1, {{"alice", 2}}},
        {"Work", 1, {{"bob", 2}}},
        {"Archive", 2, {{"alice", 2}}},
        {"Media2", 2, {{"carol", 2}}},
    };
    for (auto& s : shares) {
        HostShare share;
        share.strName = s.name;
        share.nVolume = s.volume;
        share.mapPrivilege = s.privileges;
        must(Host_Add_Share(share), "share");
    }
}

// A real file behind a catalogued media, so that permission tests find it; mode 0666 lets every
// account write it (the share's privilege still decides).
inline void make_file(const std::string& id, mode_t mode = 0644)
{
    char* path = nullptr;
    if (Get_File_Path_From_Id(id.c_str(), path, 0) != 0)
        return;
    RAIIful_Char_Pointer held(path);
    char absolute[4096];
    if (Hostapi_Virtual_Path_To_Absolute_Path(0, path, sizeof(absolute), absolute) != 0)
        return;
    std::string a(absolute);
    Host_Make_Folders(a.substr(0, a.rfind('/')), 0755);
    FILE* f = fopen(Lm_Path(a).c_str(), "w");
    if (f)
        fclose(f);
    chmod(Lm_Path(a).c_str(), mode);
}

// The bench's own root beside the build (not a shared temporary folder), LUMARO_ROOT set to it and
// the host prepared with the users and shares of the synthetic catalogue. Remove it with
// Bench_Remove_Root on every way out (must() does).
inline void Bench_Make_Root()
{
    std::string root_template = std::string(LUMARO_BUILD_DIR) + "/bench-root-XXXXXX";
    std::vector<char> root_name(root_template.begin(), root_template.end());
    root_name.push_back('\0');
    if (!mkdtemp(root_name.data()))
        must(-errno, "bench root");
    bench_root = root_name.data();
    chmod(bench_root.c_str(), 0755);
    setenv("LUMARO_ROOT", bench_root.c_str(), 1);
    must(Lm_Prepare_Root(Program_Dir()), "prepare root");
    host_fixture();
}

// The folder of a catalogue kept between runs (LUMARO_BENCH_CATALOGUE, LUMARO_ROOT set to it), not
// there yet, made the bench's root as Bench_Make_Root makes its own.
inline void Bench_Make_Kept_Root(const char* kept)
{
    if (mkdir(kept, 0755) != 0)
        must(-errno, "LUMARO_BENCH_CATALOGUE must name a folder not yet there, or one this bench made");
    bench_root = kept;
    must(Lm_Prepare_Root(Program_Dir()), "prepare root");
    host_fixture();
}

// Removes the bench root unless LUMARO_KEEP_BENCH_ROOT is set.
inline void Bench_Remove_Root()
{
    if (getenv("LUMARO_KEEP_BENCH_ROOT"))
        printf("root kept: %s\n", bench_root.c_str());
    else
        Remove_Tree(bench_root);
}


// nPerMedia distinct tags on every media, drawn from nTexts texts ("tag1" ...), in one transaction.
inline void add_tags(sqlite3* db, int nTexts, int nPerMedia)
{
    must(Sqlite_Exec_Statement(db, "BEGIN;"), "begin");
    Lm_Statement texts, links;
    must(texts.Prepare(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                           "INSERT INTO LM_Tag_List (id, tag) SELECT i, 'tag' || i FROM n;"),
         "prepare texts");
    must(texts.Int(1, nTexts).Run(), "texts");
    // Steps of 6007 give one media distinct texts (for three tags over 20,000 texts).
    must(links.Prepare(db, "WITH RECURSIVE k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j + 1 < ?2) "
                           "INSERT INTO LM_Tag (storage, inode, tag, user) SELECT m.storage, m.inFile, "
                           "(m.inFile * 7919 + k.j * 6007) % ?1 + 1, 'exif' FROM LM_Media AS m, k;"),
         "prepare links");
    must(links.Int(1, nTexts).Int(2, nPerMedia).Run(), "links");
    must(Sqlite_Exec_Statement(db, "COMMIT;"), "commit");
}

// What add_albums made: the measured albums and groups.
struct generated_albums {
    std::vector<std::string> own_albums;       // alice's 10 general albums, the first of 10,000 members
    std::vector<std::string> received_albums;  // the 200 albums of 20 other users, all shared with alice
    std::string place;                         // "DE:location:<n>" of a place alice has media in
    std::string group;                         // "DE:duplicate:<md5>:<size>" of a group alice sees, files made
};

// Albums, places, checksums and favourites over the media of generate(): 20 users (user01 ..
// user20, readers of "Photos") with 10 general albums each and alice with 10 of her own, each of
// 1,000 to 10,000 members of "Photos" (alice's first exactly 10,000); every other user's album
// shared with alice; 1,000 places named in "default" and "en-US" for 60% of the media; a
// checksum on every media, with 10% of them in groups of 2 to 4 equal copies; 5% imported in the
// last 30 days; alice's favourite mark on 5%. Host accounts and media sources of the 20 users are
// added. One transaction.
inline generated_albums add_albums(sqlite3* db)
{
    std::mt19937_64 rng(20261213);
    generated_albums out;
    for (int u = 1; u <= 20; ++u) {
        char name[16];
        snprintf(name, sizeof name, "user%02d", u);
        HostUser user;
        user.strName = name;
        user.uid = user.gid = 3100 + u;
        user.blHome = false;
        must(Host_Add_User(user), "album user");
        must(Host_Set_Privilege("Photos", name, 1), "album user privilege");
    }
    must(Sqlite_Exec_Statement(db, "BEGIN;"), "begin");
    for (int u = 1; u <= 20; ++u) {
        std::string name = (u < 10 ? "user0" : "user") + std::to_string(u);
        must(Sqlite_Exec_Statement(db, ("INSERT INTO LM_Media_Source VALUES ('" + name + "', 'Home'), ('" + name +
                                        "', 'Photos');").c_str()),
             "album user sources");
    }

    // General albums over the media of "Photos" (volume1), members drawn without repeats.
    std::vector<long long> photos;
    {
        Lm_Statement stmt(db, "SELECT inFile FROM LM_Media WHERE share_folder = 'Photos' AND storage = 'volume1';");
        must(stmt.Each_Row([&](const Lm_Statement& row) { photos.push_back(row.Col_Int(0)); }), "photos");
    }
    std::map<long long, std::string> lists;  // inode -> its album numbers after the dummy
    Lm_Statement album_stmt, share_stmt;
    must(album_stmt.Prepare(db, "INSERT INTO LM_Album (albumID, flag, type, name, create_time, mtime, user, "
                                "is_general_album, share) VALUES (?1, 4, 'general', ?2, ?3, ?4, ?5, 1, ?6);"),
         "prepare album");
    must(share_stmt.Prepare(db, "INSERT INTO LM_Share (albumID, user, share_to, \"all\") VALUES (?1, ?2, "
                                "'[0,\"alice\"]', 0);"),
         "prepare share");
    for (int a = 0; a < 210; ++a) {
        long long number = 1700000000 + a;
        std::string id = "GE:" + std::to_string(number);
        std::string owner = a < 10 ? std::string("alice")
                                   : ((a - 10) / 10 + 1 < 10 ? "user0" : "user") + std::to_string((a - 10) / 10 + 1);
        size_t members = a == 0 ? 10000 : 1000 + (size_t)(rng() % 9001);
        members = std::min(members, photos.size());
        for (size_t i = 0; i < members; ++i) {
            std::swap(photos[i], photos[i + (size_t)(rng() % (photos.size() - i))]);
            lists[photos[i]] += "," + std::to_string(number);
        }
        album_stmt.Reset();
        album_stmt.Text(1, id).Text(2, "Album " + std::to_string(a)).Int(3, number).Int(4, number + (long long)(rng() % 100000));
        album_stmt.Text(5, owner).Int(6, a < 10 ? 0 : 1);
        must(album_stmt.Run(), "album");
        if (a >= 10) {
            share_stmt.Reset();
            must(share_stmt.Text(1, id).Text(2, owner).Run(), "share row");
            out.received_albums.push_back(id);
        } else {
            out.own_albums.push_back(id);
        }
    }
    Lm_Statement member_stmt;
    must(member_stmt.Prepare(db, "UPDATE LM_Media SET general_album = ?1 WHERE storage = 'volume1' AND inFile = ?2;"),
         "prepare members");
    for (const auto& m : lists) {
        member_stmt.Reset();
        must(member_stmt.Text(1, "[0" + m.second + "]").Int(2, m.first).Run(), "members");
    }

    // 1,000 places over 50 countries, each named in two languages; 60% of the media have one.
    must(Sqlite_Exec_Statement(db,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "INSERT INTO LM_Album (albumID, flag, type, create_time, mtime) SELECT 'DE:location:' || i, 2, 'location', i, i "
        "FROM n;"
        "INSERT INTO LM_Location (albumID, language, country_code, country, state, city) SELECT albumID, 'default', "
        "'C' || (create_time % 50), 'Land ' || (create_time % 50), 'Staat ' || (create_time % 200), 'Stadt ' || "
        "create_time FROM LM_Album WHERE flag = 2;"
        "INSERT INTO LM_Location (albumID, language, country_code, country, state, city) SELECT albumID, 'en-US', "
        "'C' || (create_time % 50), 'Country ' || (create_time % 50), 'State ' || (create_time % 200), 'City ' || "
        "create_time FROM LM_Album WHERE flag = 2;"
        "UPDATE LM_Media SET city = CAST((inFile * 7919) % 1000 + 1 AS TEXT) WHERE (inFile * 13) % 10 < 6;"
        "UPDATE LM_Media SET favorite = '[0,\"alice\"]' WHERE (inFile * 31) % 100 < 5;"
        // 5% imported within the last 30 days, so that the recent album has members.
        "UPDATE LM_Media SET importTime = CAST(strftime('%s', 'now') - (inFile * 17) % 2500000 AS TEXT) "
        "WHERE (inFile * 37) % 100 < 5;"
        "UPDATE LM_Media SET md5sum = printf('%016x%016x', rowid * 2654435761, rowid), size = 100000 + rowid * 37;"),
        "places and checksums");

    // 10% of the media in groups of 2 to 4 copies of one content.
    std::vector<long long> rowids;
    {
        Lm_Statement stmt(db, "SELECT rowid FROM LM_Media;");
        must(stmt.Each_Row([&](const Lm_Statement& row) { rowids.push_back(row.Col_Int(0)); }), "rowids");
    }
    std::shuffle(rowids.begin(), rowids.end(), rng);
    Lm_Statement dup_stmt;
    must(dup_stmt.Prepare(db, "UPDATE LM_Media SET md5sum = ?1, size = ?2 WHERE rowid = ?3;"), "prepare groups");
    size_t chosen = rowids.size() / 10, next = 0;
    for (long long g = 0; next < chosen; ++g) {
        size_t copies = 2 + (size_t)(rng() % 3);
        char sum[40];
        snprintf(sum, sizeof sum, "d%031llx", g);
        for (size_t k = 0; k < copies && next < chosen; ++k) {
            dup_stmt.Reset();
            must(dup_stmt.Text(1, sum).Int(2, 5000000 + g).Int(3, rowids[next++]).Run(), "groups");
        }
    }
    must(Sqlite_Exec_Statement(db, "COMMIT;"), "commit");

    // A place and a group alice sees (her "Photos" media), with files behind the group's copies.
    Lm_Statement place(db, "SELECT city FROM LM_Media WHERE share_folder = 'Photos' AND city IS NOT NULL LIMIT 1;");
    if (place.First() == 1)
        out.place = "DE:location:" + place.Col_Text(0);
    Lm_Statement group(db, "SELECT md5sum, size FROM LM_Media WHERE share_folder = 'Photos' AND md5sum LIKE 'd%' "
                           "GROUP BY md5sum, size HAVING count(*) >= 3 LIMIT 1;");
    if (group.First() == 1) {
        out.group = "DE:duplicate:" + group.Col_Text(0) + ":" + group.Col_Text(1);
        Lm_Statement copies(db, "SELECT storage, inFile FROM LM_Media WHERE md5sum = ?1;");
        std::vector<std::string> ids;
        must(copies.Text(1, group.Col_Text(0)).Each_Row([&](const Lm_Statement& row) {
            ids.push_back(media_id(row.Col_Text(0), row.Col_Int(1)));
        }), "group copies");
        for (const std::string& id : ids)
            make_file(id);
    }
    return out;
}
