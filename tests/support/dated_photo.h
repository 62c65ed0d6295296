// A JPEG of one colour that carries a capture time, made by one convert run: the EXIF block that
// "exiftool -DateTimeOriginal=" writes into convert's output (the same tags, in the same order) is
// handed to convert as its APP1 profile, so the photo is byte for byte the tools' one without a Perl
// start per photo.
#pragma once

#include <string>

// The bytes of that APP1 profile ("Exif\0\0" and a big-endian TIFF block) for a capture time
// "YYYY:MM:DD hh:mm:ss".
std::string Exif_Capture_Profile(const std::string& captured);

// Makes real (a real path; its folder exists) as "convert -size SIZE xc:COLOUR" followed by the
// exiftool edit would, through the media cache; a time of another form goes through exiftool itself.
// Fails the test when a tool fails.
void Make_Dated_Photo(const std::string& real, const std::string& captured, const std::string& colour,
                      const std::string& size = "64x48");
