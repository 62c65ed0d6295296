// The information panel's media in a served root's "Photos" (a JPEG with EXIF, a PNG without, a HEIC and
// an MP4 with sound), and the readers of a panel answer, for the act and the HTTP tests.
#pragma once

#include "host/json_layer.h"
#include "tests/support/media_maker.h"
#include "tests/support/served_root.h"
#include "tests/support/side_by_side.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#define PANEL_FOLDER "/volume1/Photos/2024"

// Moves a file made by media_maker.h into the panel's folder under a name.
inline void Move_To_Panel_Folder(ServedRoot& served, const std::string& from, const std::string& name)
{
    std::string to = served.root.path(PANEL_FOLDER "/" + name);
    ASSERT_EQ(rename(served.root.path(from).c_str(), to.c_str()), 0) << to;
}

// camera.jpg (DateTimeOriginal 2024:03:05 10:00:00, Make "Fujitsu"), plain.png, phone.heic
// (DateTimeOriginal 2022:02:03 04:05:06, Make "Phonemaker") and sound.mp4 (h264 and aac), before Serve.
// The four are made side by side.
inline void Make_Panel_Media(ServedRoot& served)
{
    ASSERT_EQ(Make_Folders(served.root.path(PANEL_FOLDER)), 0);
    Side_By_Side(4, [&served](size_t i) {
        if (i == 0) {
            served.Photo(PANEL_FOLDER "/camera.jpg", "2024:03:05 10:00:00");
            Media_Tool({"/usr/bin/exiftool", "-q", "-overwrite_original", "-Make=Fujitsu",
                        served.root.path(PANEL_FOLDER "/camera.jpg")});
        } else if (i == 1) {
            Media_Tool({"/usr/bin/convert", "-size", "64x48", "xc:teal", served.root.path(PANEL_FOLDER "/plain.png")});
        } else if (i == 2) {
            Move_To_Panel_Folder(served,
                                 Make_Heic("phone.heic", {"-DateTimeOriginal=2022:02:03 04:05:06", "-Make=Phonemaker"}),
                                 "phone.heic");
        } else {
            Move_To_Panel_Folder(served, Make_Video_With_Sound("sound.mp4", "1"), "sound.mp4");
        }
        return std::string();
    });
}

// The text under key, in the dictionary under dict (null: the answer itself); "<absent>" when missing.
inline std::string Panel_Text(json_object* answer, const char* dict, const char* key)
{
    json_object* inner = answer;
    const char* value = nullptr;
    if ((dict && Json_Dict_Find_Obj(answer, dict, &inner) != 0) || Json_Dict_Find_Str(inner, key, &value) != 0)
        return "<absent>";
    return value;
}

// The compact JSON of the value under key; "<absent>" when missing.
inline std::string Panel_Plain(json_object* answer, const char* key)
{
    json_object* value = nullptr;
    return Json_Dict_Find_Obj(answer, key, &value) == 0 ? Json_To_Plain_String(value) : "<absent>";
}
