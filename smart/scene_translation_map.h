// Display names of the scene labels: English label -> language code -> name (UTF-8, NFC), for the
// 36 labels the recognition engine gives and 22 language codes ("en" is the label itself).
// Built by the first call, not when the library is loaded (every host event loads it, and almost none
// reads a scene name); never changed afterwards, so readers need no lock.
#pragma once

#include <string>
#include <unordered_map>

// The codes are this table's own: "en" and "pl-PL", not the settings' "en-US" and "pl". "es" and
// "es-latino" name each label alike; within one language no two labels share a name.
using Scene_Translation_Table = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;
// The table, made on the first call from any thread; every call returns the same one.
const Scene_Translation_Table& Scene_Translation_Map();
