// The host's media classification: the kind and format of a file, decided by its name's extension.
// The file need not exist (uploads and folder comparisons pass bare names).
#pragma once

// Media kinds of TN_File_Format_Type.
#define TN_KIND_NONE (-1)  // no media
#define TN_KIND_IMAGE 0    // an ordinary image
#define TN_KIND_RAW 1      // raw-class image: camera raw formats, HEIC and HEIF
#define TN_KIND_VIDEO 2    // every video

// Size of a format buffer that holds any format text of TN_File_Format_Type with its NUL.
#define TN_FORMAT_SIZE 16

// Classifies a path or bare file name by the text after its last "." (case ignored): 0 and the
// kind in *pnType; the format goes into pszFormat when given (TN_FORMAT_SIZE bytes): the extension
// in upper case, with one name for a format's several extensions ("JPEG" for .jpg, .jpeg and .jpe,
// "TIFF", "HEIF" for .hif, "MPEG"), "" for no media. A name without a known media extension is kind -1 with 0.
// -22 for a null name or kind pointer. pReserved is not looked at.
int TN_File_Format_Type(const char* pszPath, void* pReserved, int* pnType, char* pszFormat);
int TN_File_Format_Type(const char* pszPath, void* pReserved, int& nType, char* pszFormat);
