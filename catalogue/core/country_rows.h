// The seed rows of LM_Country_Mapping: one per officially assigned ISO 3166-1 alpha-2 code.
// Codes are lower case and the table is sorted by code (the schema step searches it by code).
#pragma once

#include <cstddef>

struct Lm_Country_Row {
    const char* pszCode;
    const char* pszLocal;
    const char* pszEnglish;
};

// The rows in alphabetical order of the code; *pnCount gets their number (249).
const Lm_Country_Row* Lm_Country_Rows(size_t* pnCount);
