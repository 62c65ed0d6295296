// The file a catalogue row names, as it stands on disk: what every program that hands a catalogued
// file on (to the web server, a zip, the thumbnail maker) checks first, so that a link put where a
// media file was never reaches another file.
#pragma once

// 0 when the path (logical) names a regular file, the path's last step being no symbolic link, and
// the file's inode is llInode, the row's (a link in a folder of the path leads to another inode).
// -61 (the file is missing, as far as the row goes) when not; -errno when it cannot be looked at.
int Lm_Check_Catalogued_File(const char* pszPath, long long llInode);
