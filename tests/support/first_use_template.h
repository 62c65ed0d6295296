// The first-use steps of a served root (lumaro_setup of the accounts, then the maintenance event that
// opens the upgrade gate) recorded once and replayed on a later root that stands exactly as the
// recorded one stood before them. Neither step reads a media file, but the catalogue's folder rows
// carry inodes and modification times of the homes and shares, which a copy cannot keep: the replay
// writes the recorded files, then gives each row the inode of the same path in the new root, and each
// folder whose time a row holds that recorded time, so rows and folders agree as after the steps.
//
// The key is every entry of the root before the steps (path, type, mode, owner, and each file's bytes;
// the host's action log by its actions, without times and process numbers), the user, umask and
// environment the steps would inherit, and the programs as built (Root_Template_Key). A record is
// kept only when the steps did nothing a replay cannot repeat: only new folders and files and changed
// files, no file naming the root's own path, a catalogue whose only inode rows are folder rows of
// paths in the root, each with a time of 0 or its folder's own. The action log's added lines are
// written with the time of the replay; the signals they name reach no program, as none runs under
// the root when a record is replayed.
#pragma once

#include <map>
#include <string>

class First_Use_Template {
public:
    // The root as it stands before the steps, listed for the key (nothing is kept or replayed when
    // it cannot be listed whole).
    explicit First_Use_Template(const std::string& root_dir);

    // Replays the record of this key onto the root; false, with the root untouched, when there is
    // none or a program runs under the root (the steps would signal it).
    bool Replay();

    // Keeps a record of what the steps, run since construction, changed in the root.
    void Keep();

    // The record's key ("" when the root could not be listed whole).
    const std::string& Key() const { return key_; }

private:
    std::string root_;
    std::string key_;
    // Each entry's mode, owner and content (a checksum) by path, and the action log's bytes, before.
    std::map<std::string, std::string> before_;
    std::string log_before_;
};
