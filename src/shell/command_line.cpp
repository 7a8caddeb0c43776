// The desktop host's command line.
#include "shell/command_line.h"

#include <cstring>

namespace zek::shell {

namespace {

// Only the first argument can be an option: ParseHostCommandLine matches it, has ParseScale check
// a scale value, and takes the argument after it as the image. Request and BadUsage build the
// results that end parsing early.
constexpr char kScaleOption[] = "--scale";

// "auto" or a whole number from 1 to kMaxScale in decimal digits; false with the reason.
bool ParseScale(const char* text, int& scale, std::string& error) {
  if (std::strcmp(text, "auto") == 0) {
    scale = kScaleAuto;
    return true;
  }
  int value = 0;
  // Empty text starts as not digits, so "--scale=" is refused.
  bool digits = *text != '\0';
  for (const char* c = text; *c && digits; ++c) {
    digits = *c >= '0' && *c <= '9';
    // Growth stops once the value is past the maximum, so long input cannot overflow: with a
    // maximum of 16, "99999" stays at 99 and is still refused.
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

HostCommandLine BadUsage(std::string error) {
  HostCommandLine line = Request(HostRequest::kBadUsage);
  line.error = std::move(error);
  return line;
}

}  // namespace

HostCommandLine ParseHostCommandLine(int argc, const char* const* argv) {
  HostCommandLine line;
  int next = 1;
  if (argc > 1 && argv[1] != nullptr) {
    const char* first = argv[1];
    if (std::strcmp(first, "--help") == 0) return Request(HostRequest::kHelp);
    if (std::strcmp(first, "--version") == 0) return Request(HostRequest::kVersion);
    const size_t optionLength = std::strlen(kScaleOption);
    const char* value = nullptr;
    if (std::strcmp(first, kScaleOption) == 0) {
      if (argc < 3 || argv[2] == nullptr) {
        return BadUsage(std::string(kScaleOption) + ": a value is required (1 to " +
                        std::to_string(kMaxScale) + ", or auto)");
      }
      value = argv[2];
      next = 3;
    } else if (std::strncmp(first, kScaleOption, optionLength) == 0 && first[optionLength] == '=') {
      // The '=' is required: "--scaled" is no option and is taken as the image path.
      value = first + optionLength + 1;
      next = 2;
    }
    if (value) {
      std::string error;
      if (!ParseScale(value, line.scale, error)) return BadUsage(std::move(error));
    }
  }
  // `next` is 1 without an option, 2 after "--scale=4" and 3 after "--scale 4".
  if (next < argc && argv[next] != nullptr && argv[next][0] != '\0') line.image = argv[next];
  return line;
}

}  // namespace zek::shell
