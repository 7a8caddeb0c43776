// zekasm: assembles a source file into a .zek image.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "asm/assembler.h"
#include "asm/encoder.h"
#include "platform/process_start.h"

int main(int argc, char** argv) {
  zek::platform::EnsureStandardDescriptors();
  CLI::App app{"zekasm: assemble a Zekora source file into a .zek image"};
  // Options start with "-" everywhere: on Windows a path may start with "/".
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string("zekasm 0.1.0"));
  std::string source, output;
  zek::as::Options options;
  app.add_option("source", source, "assembly source file")->required();
  app.add_option("-o,--output", output, "image to write (default: the source name with .zek)");
  app.add_option("-I,--include-dir", options.includeDirs, "directory searched for .include files");
  app.add_flag("--listing", options.listing, "print addresses and bytes beside the source");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  if (output.empty()) output = std::filesystem::path(source).replace_extension(".zek").string();

  zek::as::Result r = zek::as::AssembleFile(source, options);
  if (!r.ok) {
    std::cerr << r.diagnostics;
    std::cerr << "zekasm: " << r.errors << (r.errors == 1 ? " error" : " errors")
              << ", no image written\n";
    std::error_code ec;
    std::filesystem::remove(output, ec);  // never leave a stale image behind a failed build
    return 1;
  }
  if (options.listing) std::cout << r.listing;
  if (!zek::enc::WriteFile(output, r.image)) {
    std::cerr << "zekasm: cannot write '" << output << "'\n";
    std::error_code ec;
    std::filesystem::remove(output, ec);
    return 1;
  }
  return 0;
}
