// The people of peopleweb's tests, written into a served catalogue as the recognition results would
// leave them: six photos of "Photos" (made by the test) with two faces in each of groups 3, 4, 5, 6
// and 9 (a group of one face is never listed), alice's names for some, and a crowd of 1001 catalogue
// rows of 2018 whose faces make group 8.
#pragma once

#include <string>

// The photos the test makes in "/volume1/Photos/people/", with their capture times.
struct People_Photo {
    const char* name;
    const char* captured;
};
inline const People_Photo kPeoplePhotos[] = {
    {"anna1.jpg", "2019:06:01 12:00:00"}, {"anna2.jpg", "2020:06:01 12:00:00"}, {"ben.jpg", "2021:06:01 12:00:00"},
    {"cara.jpg", "2021:07:01 12:00:00"},  {"dan.jpg", "2021:08:01 12:00:00"},   {"eve.jpg", "2021:09:01 12:00:00"},
};

// The rows of the crowd: inodes from 900001, captured a minute apart from 2018-06-01 00:01 UTC.
#define PEOPLE_CROWD 1001
#define PEOPLE_CROWD_FIRST_INODE 900001
#define PEOPLE_CROWD_FIRST_TIME 1527811260

// One face row on the catalogued photo of that name: face fid of group gid, its box (10 * fid, 20)
// 30 x 40.
inline std::string People_Face_Sql(const std::string& photo, int fid, long long gid, double quality = 0.5)
{
    return "INSERT INTO face (storage, inode, face_id, group_id, quality, locx, locy, width, height) "
           "SELECT storage, inFile, " + std::to_string(fid) + ", " + std::to_string(gid) + ", " +
           std::to_string(quality) + ", " + std::to_string(10 * fid) + ", 20, 30, 40 FROM LM_Media WHERE name = '" +
           photo + "';";
}

// Every face, name and crowd row; run once the smart-album tables exist (a peopleweb request makes
// them) and the photos are catalogued.
inline std::string People_Sql()
{
    std::string sql = "BEGIN;";
    sql += People_Face_Sql("anna1.jpg", 1, 3, 0.9);
    sql += People_Face_Sql("anna2.jpg", 1, 3, 0.8);
    sql += People_Face_Sql("anna2.jpg", 2, 9);
    sql += People_Face_Sql("ben.jpg", 1, 9);
    sql += People_Face_Sql("ben.jpg", 2, 6);
    sql += People_Face_Sql("cara.jpg", 1, 4);
    sql += People_Face_Sql("dan.jpg", 1, 5);
    sql += People_Face_Sql("dan.jpg", 2, 4);
    sql += People_Face_Sql("eve.jpg", 1, 6);
    sql += People_Face_Sql("eve.jpg", 2, 5);
    sql += "INSERT INTO group_name (user, group_id, name) VALUES ('alice', 4, 'Anna Maria'), "
           "('alice', 5, 'Maria Anna'), ('alice', 6, 'Lena Anna Maria'), ('alice', 9, 'Ben');";
    sql += "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
           std::to_string(PEOPLE_CROWD) +
           ") INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, size, importTime, width, height, "
           "orientation, time, timeYear, timeYearMon, timeYearMonDate, share_folder, user, favorite) "
           "SELECT 'volume1', " + std::to_string(PEOPLE_CROWD_FIRST_INODE) +
           " + i, 1, 'crowd' || i || '.jpg', 'image', 1600000000, 10, '1700000000', 400, 300, 1, CAST(" +
           std::to_string(PEOPLE_CROWD_FIRST_TIME) +
           " + 60 * i AS TEXT), '2018', '2018:06', '2018:06:01', 'Photos', '', '[0]' FROM n;";
    sql += "INSERT INTO face (storage, inode, face_id, group_id, quality, locx, locy, width, height) "
           "SELECT storage, inFile, 1, 8, 0.5, 10, 20, 30, 40 FROM LM_Media WHERE name LIKE 'crowd%';";
    return sql + "COMMIT;";
}
