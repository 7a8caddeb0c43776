// The desktop host's command line.
#include "shell/command_line.h"

#include <cstring>
#include <iterator>

namespace zek::shell {

namespace {

constexpr char kScaleOption[] = "--scale";
constexpr char kFpsOption[] = "--fps";
constexpr char kRecordOption[] = "--record-input";

// A whole number from 1 to kMaxFps in decimal digits; false with the reason.
bool ParseFps(const char* text, uint32_t& fps, std::string& error) {
  uint32_t value = 0;
  // An empty text starts out as not a number, so "--fps=" is refused like any other bad value.
  bool digits = *text != '\0';
  for (const char* c = text; *c && digits; ++c) {
    digits = *c >= '0' && *c <= '9';
    // Digits stop being added once the value has passed kMaxFps, so a long number can't overflow:
    // with a limit of 1000, "10019" stays at 1001 and is refused below. The rest of the text is
    // still checked for non-digits.
    if (digits && value <= kMaxFps) value = value * 10 + static_cast<uint32_t>(*c - '0');
  }
  if (!digits || value < 1 || value > kMaxFps) {
    error = std::string(kFpsOption) + ": '" + text + "' is not a whole number from 1 to " +
            std::to_string(kMaxFps);
    return false;
  }
  fps = value;
  return true;
}

// "auto" or a whole number from 1 to kMaxScale in decimal digits; false with the reason.
bool ParseScale(const char* text, int& scale, std::string& error) {
  if (std::strcmp(text, "auto") == 0) {
    scale = kScaleAuto;
    return true;
  }
  int value = 0;
  bool digits = *text != '\0';
  for (const char* c = text; *c && digits; ++c) {
    digits = *c >= '0' && *c <= '9';
    // The same cap as in ParseFps. Leading zeros do no harm: "007" gives 7.
    if (digits && value <= kMaxScale) value = value * 10 + (*c - '0');
  }
  if (!digits || value < 1 || value > kMaxScale) {
    error = std::string(kScaleOption) + ": '" + text + "' is not a whole number from 1 to " +
            std::to_string(kMaxScale) + " or auto";
    return false;
  }
  scale = value;
  return true;
}

HostCommandLine Request(HostRequest request) {
  HostCommandLine line;
  line.request = request;
  return line;
}

// Starts from a fresh result, so options already read from the line are dropped and only the
// reason is returned.
HostCommandLine BadUsage(std::string error) {
  HostCommandLine line = Request(HostRequest::kBadUsage);
  line.error = std::move(error);
  return line;
}

}  // namespace

HostCommandLine ParseHostCommandLine(int argc, const char* const* argv) {
  HostCommandLine line;
  if (argc > 1 && argv[1] != nullptr) {
    // Only the first argument is compared: in "--fps 30 --help" the last one is taken as the
    // image's path.
    if (std::strcmp(argv[1], "--help") == 0) return Request(HostRequest::kHelp);
    if (std::strcmp(argv[1], "--version") == 0) return Request(HostRequest::kVersion);
  }
  // The order matters: the index found here is `which`, and the tests for 0, 1 and 2 below rely on
  // it.
  static constexpr const char* kOptions[] = {kScaleOption, kFpsOption, kRecordOption};
  bool seen[std::size(kOptions)] = {};
  int next = 1;
  while (next < argc && argv[next] != nullptr) {
    const char* arg = argv[next];
    size_t which = std::size(kOptions);
    const char* value = nullptr;
    for (size_t i = 0; i < std::size(kOptions); ++i) {
      const size_t length = std::strlen(kOptions[i]);
      if (std::strncmp(arg, kOptions[i], length) != 0) continue;
      // A matching prefix isn't enough: "--fpsx" leaves `which` at the array's size and so ends
      // the options.
      if (arg[length] == '\0' || arg[length] == '=') which = i;
      if (arg[length] == '=') value = arg + length + 1;
    }
    // Anything else, or an option a second time, is the image.
    if (which == std::size(kOptions) || seen[which]) break;
    seen[which] = true;
    const std::string name = kOptions[which];
    if (!value) {
      if (next + 1 >= argc || argv[next + 1] == nullptr) {
        return BadUsage(name + ": a value is required" +
                        (which == 0   ? " (1 to " + std::to_string(kMaxScale) + ", or auto)"
                         : which == 1 ? " (1 to " + std::to_string(kMaxFps) + ")"
                                      : std::string(" (a file name)")));
      }
      // The next argument is the value whatever it looks like: "--scale --fps" hands "--fps" to
      // ParseScale, which refuses it.
      value = argv[next + 1];
      next += 2;
    } else {
      next += 1;
    }
    std::string error;
    if (which == 0 && !ParseScale(value, line.scale, error)) return BadUsage(std::move(error));
    if (which == 1 && !ParseFps(value, line.fps, error)) return BadUsage(std::move(error));
    if (which == 2) {
      if (*value == '\0') return BadUsage(name + ": the file name is empty");
      line.recordInput = value;
    }
  }
  // `next` is at the argument that ended the options. After "--fps 30 --fps 60" the image is the
  // second "--fps", and "60" is ignored.
  if (next < argc && argv[next] != nullptr && argv[next][0] != '\0') line.image = argv[next];
  return line;
}

}  // namespace zek::shell
