// The file-open dialog: the desktop's own picker (zenity, else kdialog), run as a child process
// with an argument vector, never through a shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zek::shell {

inline constexpr char kInitialName[] = "test.zek";

enum class PickerOutcome { kChosen, kCancelled, kMissing };

struct PickerResult {
  PickerOutcome outcome;
  std::string path;  // when kChosen
};

// The pickers to try in order: each an argument vector, the program first, searched in PATH.
// Filters "ZEK files" (*.zek, selected) and "All files"; the initial name in `directory`; only
// an existing file can be chosen; above the window `ownerWindow` when it is not 0.
std::vector<std::vector<std::string>> PickerCommands(const std::string& directory,
                                                     unsigned long ownerWindow);

// Runs one picker and waits for it, keeping the main window painted meanwhile. kChosen when it
// ended with status 0 and printed a path; kMissing when the program could not be started.
PickerResult RunPicker(const std::vector<std::string>& argv);

// The first picker that exists decides; nullopt when it was cancelled or failed, or when there is
// none.
std::optional<std::string> ChooseImageFile(unsigned long ownerWindow);

}  // namespace zek::shell
