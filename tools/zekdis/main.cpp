// zekdis: lists a .zek image as assembly source that zekasm assembles back to the same bytes.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <iterator>

#include "asm/disassembler.h"
#include "platform/process_start.h"

int main(int argc, char** argv) {
  zek::platform::EnsureStandardDescriptors();
  CLI::App app{"zekdis: disassemble a Zekora .zek image"};
  // Options start with "-" everywhere: on Windows a path may start with "/".
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string("zekdis 0.1.0"));
  std::string image, output, start;
  zek::as::DisOptions options;
  app.add_option("image", image, "image file")->required();
  app.add_option("--start", start, "first address to decode as instructions (default 0x20)");
  app.add_flag("--raw", options.raw, "the file is a bare body without a header");
  app.add_option("-o,--output", output, "write the listing to this file instead of stdout");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  if (!start.empty()) {
    size_t used = 0;
    unsigned long v = 0;
    try {
      v = std::stoul(start, &used, 0);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != start.size() || v > 0xFFFFFFFFul) {
      std::cerr << "zekdis: bad --start address '" << start << "'\n";
      return 1;
    }
    options.start = static_cast<uint32_t>(v);
  }
  std::ifstream in(image, std::ios::binary);
  if (!in) {
    std::cerr << "zekdis: cannot read '" << image << "'\n";
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  options.name = image;
  std::string text, error;
  if (!zek::as::Disassemble(bytes, options, text, error)) {
    std::cerr << "zekdis: " << image << ": " << error << "\n";
    return 1;
  }
  if (output.empty()) {
    std::cout << text;
    return 0;
  }
  std::ofstream out(output, std::ios::binary);
  if (!(out << text)) {
    std::cerr << "zekdis: cannot write '" << output << "'\n";
    return 1;
  }
  return 0;
}
