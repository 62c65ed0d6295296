// Display names of the scene labels: English label -> language code -> name (UTF-8, NFC), for the
// 36 labels the recognition engine gives and 22 language codes ("en" is the label itself).
// Built during the library's static initialisation and never changed, so readers need no lock.
#pragma once

#include <string>
#include <unordered_map>

// The codes are this table's own: "en" and "pl-PL", not the settings' "en-US" and "pl". "es" and
// "es-latino" name each label alike; within one language no two labels share a name.
extern const std::unordered_map<std::string, std::unordered_map<std::string, std::string>> umapSceneToTranslation;
