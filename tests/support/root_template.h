// A prepared host tree (accounts, shares: no catalogue, no media) made once and copied into each test
// root afterwards. Kept under the build folder by a key of the built programs and the test program, so
// a rebuild makes it anew. Only a tree of folders, regular files and relative-or-program links is kept;
// nothing in it may name the root's own path or an inode.
#pragma once

#include <string>

// The folder the trees are kept in (test-cache/roots under the build folder).
std::string Root_Template_Dir();

// The key of a tree made by these steps (a name the caller gives them) with the programs as built now.
std::string Root_Template_Key(const std::string& steps);

// Copies the tree kept under key into root_dir (owners and modes as kept, times new); false when
// none is kept yet or it cannot be copied.
bool Root_Template_Restore(const std::string& key, const std::string& root_dir);

// Keeps root_dir's tree under key: copied beside and renamed into place, so a test process running
// beside never copies half a tree. Nothing is kept when the tree holds anything but folders, files
// and links.
void Root_Template_Keep(const std::string& key, const std::string& root_dir);
