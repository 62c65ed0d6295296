// A JPEG of one colour that carries a capture time, made by one convert run: the EXIF block that
// "exiftool -DateTimeOriginal=" writes into convert's output (the same tags of IFD0 and the Exif
// IFD) is handed to convert as its APP1 profile, so no Perl start per photo is paid.
#pragma once

#include <string>

// The bytes of that APP1 profile ("Exif\0\0" and a little-endian TIFF block) for a capture time
// "YYYY:MM:DD hh:mm:ss".
std::string Exif_Capture_Profile(const std::string& captured);

// Makes real (a real path; its folder exists) as "convert -size SIZE xc:COLOUR" followed by the
// exiftool edit would, through the media cache. Fails the test when convert fails.
void Make_Dated_Photo(const std::string& real, const std::string& captured, const std::string& colour,
                      const std::string& size = "64x48");
