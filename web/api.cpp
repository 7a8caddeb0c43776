// The C API of the page's WebAssembly module (web/API.md): the assembler, the slice runner and
// the frame, over files of the module's file system.
#include <emscripten/emscripten.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "asm/assembler.h"
#include "core/image.h"
#include "core/machine.h"
#include "outputs.h"
#include "platform/web_window.h"
#include "services/display.h"
#include "services/running_time.h"
#include "session.h"
#include "symbols/symbols.h"

namespace {

// Where `.include` looks after the including file's own folder.
constexpr char kIncludeDir[] = "/include";

std::string gDiagnostics = "[]";

// The page's clock, the one its animation callbacks are stamped with.
EM_JS(double, PageNowMs, (), { return performance.now(); });
std::string gLastError;
std::string gState;
std::string gTimeText;

// Writes `bytes` to a new file beside `path` and renames it over `path`: a failed write leaves
// the old file whole. Empty on success, else why not.
std::string WriteWhole(const std::string& path, const void* bytes, size_t size) {
  const std::string temporary = path + ".new";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return "cannot write " + path;
  const bool written = std::fwrite(bytes, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) {
    std::remove(temporary.c_str());
    return "cannot write " + path;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return "cannot write " + path;
  }
  return {};
}

void SetDiagnostics(const std::vector<zek::as::Message>& messages) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const zek::as::Message& m : messages) {
    list.push_back({{"file", m.file},
                    {"line", m.line},
                    {"column", m.column},
                    {"severity", m.warning ? "warning" : "error"},
                    {"message", m.text}});
  }
  gDiagnostics = list.dump();
}

void ErrorOnly(const std::string& text) {
  SetDiagnostics({{"", 0, 0, text, false}});
}

void RemoveFile(const char* path) {
  if (!path || !*path) return;
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
}

// Whether `path` names one of the files read, by any spelling of its path.
bool IsSource(const std::string& path, const std::vector<std::string>& sources) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
  for (const std::string& source : sources) {
    std::error_code sec;
    if (!ec && std::filesystem::weakly_canonical(source, sec) == target && !sec) return true;
  }
  return false;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int zek_assemble(const char* source_path, const char* image_path,
                                      const char* zsym_path) {
  if (!source_path || !image_path || !*image_path) {
    ErrorOnly("no source or image path");
    return 1;
  }
  std::string text, reason;
  if (!zek::as::ReadSourceFile(source_path, text, reason)) {
    ErrorOnly(std::string("cannot read '") + source_path + "': " + reason);
    return 1;
  }
  zek::as::Options options;
  options.includeDirs.push_back(kIncludeDir);
  const zek::as::Result r = zek::as::AssembleText(text, source_path, options);
  // The sources and every include stay as they are, whatever the outcome.
  for (const char* output : {image_path, zsym_path}) {
    if (output && *output && IsSource(output, r.sources)) {
      ErrorOnly(std::string("'") + output + "' would overwrite a source");
      return 1;
    }
  }
  SetDiagnostics(r.messages);
  if (!r.ok) {
    // No earlier image may stand for this source.
    RemoveFile(image_path);
    RemoveFile(zsym_path);
    return 1;
  }
  if (std::string why = WriteWhole(image_path, r.image.data(), r.image.size()); !why.empty()) {
    ErrorOnly(why);
    return 1;
  }
  if (zsym_path && *zsym_path) {
    const std::string table = zek::sym::Format(r.symbols);
    if (std::string why = WriteWhole(zsym_path, table.data(), table.size()); !why.empty()) {
      RemoveFile(zsym_path);
      ErrorOnly(why);
      return 1;
    }
  }
  return 0;
}

EMSCRIPTEN_KEEPALIVE const char* zek_diagnostics_json(void) {
  return gDiagnostics.c_str();
}

EMSCRIPTEN_KEEPALIVE int zek_load(const char* image_path) {
  if (!image_path) image_path = "";
  if (!zek::web::Load(image_path, gLastError)) return 1;
  if (const uint32_t unknown = zek::UnknownExtensions(zek::gMachine.header))
    std::fprintf(stderr, "zekora: note: %s asks for unknown extensions 0x%x; ignored\n", image_path,
                 unknown);
  return 0;
}

EMSCRIPTEN_KEEPALIVE const char* zek_last_error(void) {
  return gLastError.c_str();
}

EMSCRIPTEN_KEEPALIVE int zek_run_slice(unsigned budget) {
  return static_cast<int>(zek::web::RunSlice(budget));
}

EMSCRIPTEN_KEEPALIVE void zek_stop(void) {
  zek::web::Stop();
}

EMSCRIPTEN_KEEPALIVE const char* zek_state_json(void) {
  if (!zek::web::gSession.loaded) {
    gState.clear();
    return gState.c_str();
  }
  gState = zek::run::StateJson(zek::gMachine, zek::gDisplay, zek::web::Report());
  return gState.c_str();
}

EMSCRIPTEN_KEEPALIVE double zek_running_seconds(void) {
  return zek::web::RunningSeconds();
}

// "2.88 sec.": the running time as the desktop's report shows it.
EMSCRIPTEN_KEEPALIVE const char* zek_running_time_text(void) {
  gTimeText = zek::FormatRunningTime(zek::web::RunningSeconds(), '.') + " sec.";
  return gTimeText.c_str();
}

EMSCRIPTEN_KEEPALIVE int zek_frame_dirty(void) {
  return zek::platform::RepaintPending() ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE int zek_frame_width(void) {
  return zek::web::gSession.loaded ? zek::gDisplay.frameWidth.load(std::memory_order_relaxed) : 0;
}

EMSCRIPTEN_KEEPALIVE int zek_frame_height(void) {
  return zek::web::gSession.loaded ? zek::gDisplay.frameHeight.load(std::memory_order_relaxed) : 0;
}

EMSCRIPTEN_KEEPALIVE const unsigned char* zek_frame_rgba(void) {
  int width = 0, height = 0;
  const std::vector<uint8_t>& rgba = zek::web::FrameRgba(width, height);
  return rgba.empty() ? nullptr : rgba.data();
}

// The page's animation callback (its timestamp, performance.now()'s clock): the boundary of a
// frame slot for the clock service.
EMSCRIPTEN_KEEPALIVE void zek_frame_tick(double now_ms) {
  const double age = PageNowMs() - now_ms;
  zek::web::FrameTick(zek::web::NowMs() - (age > 0 ? age : 0));
}

// An input event of the page, as the input service takes it: key down/up (key code), pointer
// (x, y in frame pixels, -1, -1 outside), button down/up (number), character (code point), 7 the
// focus lost.
EMSCRIPTEN_KEEPALIVE void zek_push_event(int kind, int a, int b) {
  zek::web::PushEvent(static_cast<uint32_t>(kind), static_cast<uint32_t>(a),
                      static_cast<uint32_t>(b));
}

// When a sleeping machine wakes, performance.now()'s clock; 0 unless it waits.
EMSCRIPTEN_KEEPALIVE double zek_wake_time_ms(void) {
  const double wake = zek::web::WakeTimeMs();
  return wake == 0 ? 0 : wake - zek::web::NowMs() + PageNowMs();
}

// The services the loaded image asks for (its tag's known bits): 1 the clock, 2 the input.
EMSCRIPTEN_KEEPALIVE int zek_extensions(void) {
  if (!zek::web::gSession.loaded) return 0;
  return static_cast<int>(zek::ExtensionFeatures(zek::gMachine.header) & zek::kExtKnown);
}

}  // extern "C"
