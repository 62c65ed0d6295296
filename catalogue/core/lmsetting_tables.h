// Accepted values of the settings: place-name language codes and the browser view's zoom steps.
// Internal linkage: every module that includes this header builds its own copy at start-up.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

// The languages of place names (LM_Location rows), compared exactly and case-sensitively.
static const std::vector<std::string> vstrLanguageCodes = {
    "en-US", "zh-TW", "zh-CN", "de-DE", "ja-JP", "it-IT", "fr-FR", "nl-NL",
    "ru-RU", "ko-KR", "pl",    "cs",    "sv",    "da",    "no",    "fi",
    "pt",    "es",    "hu",    "tr",    "es-latino", "th",
};

// The zoom steps of the view setting, 1 to 2 by 0.125, written without trailing zeros:
// "1.0" and "2.0" are not among them.
static const std::vector<std::string> vstrZoom = {
    "1", "1.125", "1.25", "1.375", "1.5", "1.625", "1.75", "1.875", "2",
};

// 1 when text is one of the language codes, 0 otherwise (null included).
static inline int Is_Language_Code_Valid(const char* text)
{
    return text && std::find(vstrLanguageCodes.begin(), vstrLanguageCodes.end(), text) !=
                       vstrLanguageCodes.end();
}

// 1 when text is one of the zoom steps, 0 otherwise (null included).
static inline int Is_Zoom_Valid(const char* text)
{
    return text && std::find(vstrZoom.begin(), vstrZoom.end(), text) != vstrZoom.end();
}
