// The layout of a HEIC file read from its boxes: the primary picture's size and its EXIF block, as the
// image tool's ping gives them, for the plain files whose reading there is no doubt about.
#pragma once

#include <cstddef>

// What a ping of a HEIC would give: the size and the "exif" profile (pExif, cbExif point into the
// bytes given; null when the file has none).
struct Heif_Layout {
    int nWidth = 0;
    int nHeight = 0;
    const unsigned char* pExif = nullptr;
    size_t cbExif = 0;
};

// Reads the whole file's bytes. 0 when the file is a plain HEIC: one top-level run of well-formed
// boxes, a picture handler, a primary item that is one HEVC picture or a grid of them with one size
// and no rotation, mirror or crop, only HEVC pictures, grids, EXIF and XMP items besides, and an
// EXIF block (when present) in heif-enc's form (a zero offset, then TIFF) with no "Exif\0\0" in it.
// -1 for any other file: its reading is left to the image tool.
int Heif_Read_Layout(const unsigned char* pData, size_t cbData, Heif_Layout& oLayout);
