// Faces, people-group edits and scene rows for the smart-album query tests, written straight into
// the catalogue on top of SmartWorld's media rows (all in "Photos", which alice and bob read).
#pragma once

#include "tests/smart/smart_world.h"

#include <string>
#include <vector>

class FaceWorld : public SmartWorld {
protected:
    void SetUp() override
    {
        SmartWorld::SetUp();
        alice_bob_and_carol();
        first_manager();
    }

    // A media row of "Photos" (or another share, which no user has as a source).
    void file(long long inode, const std::string& time = "1700000000", const std::string& share = "Photos")
    {
        Smart_Row r;
        r.inode = inode;
        r.time = time;
        r.share = share;
        r.name = "f" + std::to_string(inode) + ".jpg";
        row(r);
    }

    void face_row(long long inode, long long fid, long long gid, double quality = 0.5)
    {
        exec("INSERT INTO face VALUES ('volume1', " + std::to_string(inode) + ", " + std::to_string(fid) + ", " +
             std::to_string(gid) + ", " + std::to_string(quality) + ", " + std::to_string(10 * fid) +
             ", 20, 30, 40);");
    }

    // A group of n faces, one on each of n new files from inode `first`; its name for the user when given.
    void group(long long gid, int n, long long first, const std::string& user = "", const std::string& name = "")
    {
        for (int i = 0; i < n; ++i) {
            file(first + i);
            face_row(first + i, 1, gid);
        }
        if (!name.empty())
            exec("INSERT INTO group_name VALUES (" + quote(user) + ", " + std::to_string(gid) + ", " + quote(name) + ");");
    }

    void relocate(const std::string& user, long long inode, long long fid, long long gid)
    {
        exec("INSERT INTO face_relocate VALUES (" + quote(user) + ", 'volume1', " + std::to_string(inode) + ", " +
             std::to_string(fid) + ", " + std::to_string(gid) + ");");
    }

    static void merge(const std::string& user, long long a, long long b)
    {
        SmartDB::DBManager manager;
        ASSERT_EQ((int)std::min(a, b), manager.Group_Two_People(user, (uint64_t)a, (uint64_t)b));
    }

    static void hide(const std::string& user, long long gid)
    {
        SmartDB::DBManager manager;
        ASSERT_EQ(0, manager.Set_Hide_Group_Status(user, (uint64_t)gid, true));
    }

    // "fid:gid" of each record, in order.
    static std::vector<std::string> faces_of(const std::vector<SmartDB::FaceInfo>& faces)
    {
        std::vector<std::string> out;
        for (const auto& f : faces)
            out.push_back(std::to_string(f.unFid) + ":" + std::to_string(f.nGid));
        return out;
    }
};
