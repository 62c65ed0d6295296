// The embedded metadata of one media file as the information panel shows it, read with Exiv2 or
// MagickWand in the metadata readers' module. Only the metadata program calls it; lumaro runs that program
// instead.
#pragma once

#include <json-c/json.h>

// An entry of type undefined whose value has at least this many bytes is shown by this text only.
#define LM_METADATA_BINARY_BYTES 129
#define LM_METADATA_BINARY_TEXT "(Binary value suppressed)"

// Fills ptjoOut (a dictionary) from a file (logical path): with blHeic, "exif" from MagickWand (its
// exif:* properties, then the datums of its decoded "exif" profile) and an empty "xmp"; otherwise
// "mime_type", "exif" and "xmp" from Exiv2. Each entry with a value goes under its short key, in the
// metadata's order. 0; -162 when the file cannot be read (the ping finds no size, Exiv2 opens no
// image); -12 out of memory; -22 for a null argument.
int Dump_Media_Metadata(const char* pszFile, int blHeic, json_object* ptjoOut);
