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

// The mark a catalogue carries in its header's user version once every row above was found in it
// or inserted: a hash of the rows, so a catalogue marked by a build with other rows is read whole
// again. Never 0 (a catalogue without the mark, as every older one is) nor 1 (the upgrade's working
// copy before the catalogue's pages arrive in it).
int Lm_Country_Rows_Mark();
