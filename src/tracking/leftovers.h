#pragma once

#include <string>
#include <vector>

// What a run that was killed (SIGKILL, a crash, a power cut) leaves in its save folder, and how
// the next run into the folder clears it up.
namespace skelvanto {

// Clears up after killed runs in `folder`, and returns one line (ending in a newline) per file it
// touched, saying what it did:
// - A temporary file of a PendingFile (temporary_file_name) that no process holds locked is
//   removed: every writer holds its temporary file locked from its creation until it has its
//   name or is removed, so an unlocked one belongs to a process that is gone.
// - A tracked video "Tracked_*.avi" is a killed run's when no process holds it locked and it is
//   empty or an AVI file that its writer did not finish (avi_file_finished): a run holds its
//   tracked video locked from the moment it reserves the name until the file is finished or
//   removed, and every run that ends, however it ends (done, stopped by a failure, interrupted),
//   leaves the file finished or removes it. Such a file is made playable to its last whole frame
//   (salvage_avi), or removed when it has none. run.json is not needed for this, so the rule holds
//   for the window's runs, which leave none, as for the command line's.
// A file of a live run (locked) or of a finished run is never touched. A file that cannot be
// cleared up is left as it is, with a line saying why.
std::vector<std::string> clear_leftovers(const std::string& folder);

}  // namespace skelvanto
