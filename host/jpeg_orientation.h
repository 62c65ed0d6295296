// A JPEG's EXIF orientation read and changed in-process, from the segments before its image data.
// Only plain cases are taken: where the orientation may stand anywhere a metadata tool would also
// read or write it (XMP, IFD1, a maker note, a tag of another type, a second Exif block), or the
// file is malformed, the answer is that a tool must do it.
#pragma once

#include <cstddef>
#include <string>

// Where a JPEG's orientation stands, as far as this module can change it.
enum Jpeg_Orientation_Form {
    JPEG_ORIENTATION_UNKNOWN,     // not read: no plain JPEG, or an orientation a tool reads may stand elsewhere
    JPEG_ORIENTATION_IN_IFD0,     // IFD0's SHORT tag holds it and nothing else names one: two bytes change
    JPEG_ORIENTATION_NO_EXIF,     // no Exif block and no orientation anywhere: a minimal Exif block goes in
    JPEG_ORIENTATION_TOOL_WRITE,  // read, but a change needs a metadata tool (Exif without the tag in IFD0,
                                  // or the tag in IFD1 as well)
};

struct Jpeg_Orientation {
    Jpeg_Orientation_Form eForm = JPEG_ORIENTATION_UNKNOWN;
    int nOrientation = 0;       // the value the readers report; 0 when the file names none
    size_t nAt = 0;             // IN_IFD0: the value's offset in the file; NO_EXIF: where the Exif block goes
    bool blBigEndian = false;   // IN_IFD0: the TIFF block's byte order
};

// Reads a JPEG's bytes (a whole file, or at least every segment before its image data).
Jpeg_Orientation Jpeg_Orientation_Read(const std::string& bytes);

// Sets the orientation in bytes as read (the same bytes Jpeg_Orientation_Read was given): IFD0's
// value changed in place, or, with no Exif block, a big-endian one whose IFD0 holds the orientation
// alone put after the SOI marker and the APP0 segments that follow it. Every other byte stays. False,
// and bytes untouched, for the other forms or a value outside 1..8.
bool Jpeg_Orientation_Write(std::string& bytes, const Jpeg_Orientation& found, int nOrientation);
