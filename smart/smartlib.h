// Smart albums of libvisara: the root albums, a user's scene sub-albums, their covers, periods and
// pages, the user's scene choices, the scene album search and the read check that covers use.
#pragma once

// Read permission of one catalogued file for a user, as the covers and the people services need it:
// 0 when the user may read it; the path lookup's negative result (-22 malformed ID or a real path
// that no longer resolves, -61 not catalogued, -37, -161, the open's error); -61 when the file is
// gone after the lookup; -1 when the host refuses the user or gives no read bit. The catalogue
// lookup uses its own connection.
int Check_File_Read_Permission(const char* pszUser, const char* pszImgID);
