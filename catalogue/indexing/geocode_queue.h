// The catalogue side of the geocoding daemon's queue: the next image without a place, storing a
// place into its location album "DE:location:<n>", place names per language, country names.
#pragma once

// Images in a row that may turn out missing on disk before the geocode query gives up.
#define LM_GEOCODE_MISSING_MAX 10
// Prefix of location album IDs; the place number follows.
#define LM_LOCATION_ALBUM_PREFIX "DE:location:"

// These are exported by libvisara with exactly these names and parameter types (C++ linkage):
// the daemons bind them by both.

// The next image to geocode: 1 with its real path in pszFileBuf and media ID in pszID (each only
// when the buffer is given); 0 none left (buffers untouched); -11 gate not passed; -75 a text does
// not fit (length plus NUL above the size); -22 a malformed ID; -161 ten images in a row missing on
// disk (each is stamped and comes back after LM_QUEUE_RETRY_SECONDS of work_queue.h); the open's
// or query's code.
int Get_File_Has_Not_Geocode(char* pszFileBuf, int cbBuf, char* pszID, int cbIDbuf);

// Stores one image's place and files it into the location album of (country code, state, city),
// made on first use with the next free place number. Without a country or a state the image gets
// its country and no album (*ppszAlbumIDbuf then receives null). blMultilangDone is 1 when the
// album already has names beyond its default row. On success *ppszAlbumIDbuf (when given) receives
// the album ID, malloc'd. 0; -22 null ID; the ID parser's code; -61 no such media row; the open's
// or a statement's code (nothing is changed then).
int Update_File_Geocode(const char* pszID, const char* pszCountryCode, const char* pszCountry, const char* pszState,
                        const char* pszCity, int& blMultilangDone, char** ppszAlbumIDbuf);

// Adds a location album's names in one display language (one of the 22 codes); an existing row of
// that language is kept. -22 a null argument (the city may be null) or an unknown language; 0 or
// the open's or statement's code.
int Update_Geocode_Muiltilanguage(const char* pszAlbumID, const char* pszLanguage, const char* pszCountryCode,
                                  const char* pszCountry, const char* pszState, const char* pszCity);

// The country's name: its own-language name for the language "local" (any case), else the English
// one; malloc'd. 0; -61 no such code; -22 a null argument; the open's or query's code.
int Get_Country_Name_From_Country_Code(const char* pszCountryCode, const char* pszLanguage, char*& pszCountryNameBuf);

// Images with no place yet and media with no checksum (both 0 first). 0; -11 gate not passed; the
// open's or query's code.
int Get_Number_Of_Files_Has_Not_Done_Smart(int& nGeocode, int& nMD5);
