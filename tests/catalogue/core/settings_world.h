// A host with accounts and shares under a temporary root, and readers of the state files, for
// the tests of settings, share links, sessions and user initialisation.
#pragma once

#include "host/conf_file.h"
#include "host/fixture/fixture.h"
#include "base/root_path.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

class Settings_World : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Host_Prepare(Program_Dir()), 0); }

    void Add_User(const char* name, unsigned id, bool home = true)
    {
        HostUser user;
        user.strName = name;
        user.uid = user.gid = id;
        user.blHome = home;
        ASSERT_EQ(Host_Add_User(user), 0);
    }

    void Add_Share(const char* name, const std::vector<std::pair<std::string, int>>& privileges = {})
    {
        HostShare share;
        share.strName = name;
        for (const auto& p : privileges)
            share.mapPrivilege[p.first] = p.second;
        ASSERT_EQ(Host_Add_Share(share), 0);
    }

    // Names of the sections of a conf file, in file order.
    static std::vector<std::string> Section_Names(const char* logical)
    {
        std::vector<std::string> names;
        T_STR_SECT_NODE* list = nullptr;
        if (Read_Conf_File(logical, &list) >= 0)
            for (T_STR_SECT_NODE* s = list; s; s = s->ptNext)
                names.push_back(s->szName);
        Release_Sect_List(list);
        return names;
    }

    // Keys of one section, in file order.
    static std::vector<std::string> Section_Keys(const char* logical, const char* section)
    {
        std::vector<std::string> keys;
        T_STR_SECT_NODE* sect = nullptr;
        if (Get_Conf_File_Section(logical, section, &sect) == 0)
            for (T_STR_PAIR_NODE* p = sect->ptspNode; p; p = p->ptNext)
                keys.push_back(p->szKey);
        Release_Sect_List(sect);
        return keys;
    }

    // One value of a conf file, or "<absent>".
    static std::string Value(const char* logical, const char* section, const char* key)
    {
        char* value = nullptr;
        if (Get_Conf_File_String_Value(logical, section, key, &value) != 0)
            return "<absent>";
        std::string text(value);
        free(value);
        return text;
    }

    static std::string Content(const char* logical) { return Read_File(Lm_Path(logical)); }

    static bool Exists(const char* logical)
    {
        struct stat st;
        return stat(Lm_Path(logical).c_str(), &st) == 0;
    }

    static unsigned Mode(const char* logical)
    {
        struct stat st;
        if (stat(Lm_Path(logical).c_str(), &st) != 0)
            return 0;
        return st.st_mode & 07777;
    }

    // Runs fn(i) for i in 0..count-1, each in its own child process, all at once; true when
    // every child answered 0.
    static bool Run_In_Children(int count, const std::function<int(int)>& fn)
    {
        std::vector<pid_t> children;
        for (int i = 0; i < count; ++i) {
            pid_t pid = fork();
            if (pid < 0)
                return false;
            if (pid == 0)
                _exit(fn(i) == 0 ? 0 : 1);
            children.push_back(pid);
        }
        bool ok = true;
        for (pid_t pid : children) {
            int status = -1;
            ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
        }
        return ok;
    }

    TestRoot root_;
};
