// The smart-album tables whose rows cascade from LM_Media, named once for the schema and event tests.
#pragma once

inline const char* const kSmartCascadingTables[] = {"face",  "group_cover",    "face_relocate",
                                                     "scene", "scene_image_ui", "scene_cover_ui"};
