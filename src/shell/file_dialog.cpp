// The file-open dialog as a child process: its standard output is the chosen path.
#include "shell/file_dialog.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/sdl_window.h"

extern char** environ;

namespace zek::shell {

namespace {

// Owns the two ends of a pipe.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
};

void AppendAvailable(int fd, std::string& out, bool& open) {
  char buf[4096];
  const ssize_t got = ::read(fd, buf, sizeof buf);
  if (got > 0) {
    out.append(buf, static_cast<size_t>(got));
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

int WaitForChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::vector<std::vector<std::string>> PickerCommands(const std::string& directory,
                                                     unsigned long ownerWindow) {
  const std::string initial = (std::filesystem::path(directory) / kInitialName).string();
  // "All files" means every file, as "*.*" does on the desktops that know that filter; GTK and
  // KDE patterns need "*" for names without a dot.
  std::vector<std::string> zenity = {"zenity", "--file-selection", "--filename=" + initial,
                                     "--file-filter=ZEK files | *.zek",
                                     "--file-filter=All files | *"};
  std::vector<std::string> kdialog = {"kdialog", "--getopenfilename", initial,
                                      "*.zek|ZEK files\n*|All files"};
  if (ownerWindow != 0) {
    zenity.push_back("--attach=" + std::to_string(ownerWindow));
    kdialog.push_back("--attach");
    kdialog.push_back(std::to_string(ownerWindow));
  }
  return {zenity, kdialog};
}

PickerResult RunPicker(const std::vector<std::string>& argv) {
  if (argv.empty()) return {PickerOutcome::kMissing, {}};
  Pipe out;
  if (::pipe2(out.fd, O_CLOEXEC) != 0) return {PickerOutcome::kCancelled, {}};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
  // The picker gets none of this process's other descriptors (the X connection among them).
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return {spawned == ENOENT ? PickerOutcome::kMissing : PickerOutcome::kCancelled, {}};
  }
  ::close(out.fd[1]);
  out.fd[1] = -1;

  std::string text;
  bool open = true;
  while (open) {
    pollfd p{out.fd[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, 20);
    if (ready > 0) AppendAvailable(out.fd[0], text, open);
    if (ready < 0 && errno != EINTR) open = false;
    sdl::PumpWhileModal();
  }
  const int status = WaitForChild(pid);
  // The shell convention for "command not found", in case the program was found but not run.
  if (status == 127) return {PickerOutcome::kMissing, {}};
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (status != 0 || text.empty()) return {PickerOutcome::kCancelled, {}};
  return {PickerOutcome::kChosen, text};
}

std::optional<std::string> ChooseImageFile(unsigned long ownerWindow) {
  std::error_code ec;
  const std::string directory = std::filesystem::current_path(ec).string();
  for (const auto& argv : PickerCommands(directory, ownerWindow)) {
    PickerResult r = RunPicker(argv);
    if (r.outcome == PickerOutcome::kMissing) continue;
    if (r.outcome == PickerOutcome::kChosen) return r.path;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zek::shell
