// zekasm: assembles a source file into a .zek image.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "asm/assembler.h"
#include "files.h"
#include "platform/process_start.h"
#include "symbols/symbols.h"

namespace {

// Separates a wrong command line (2) from a run that was refused or failed (1), so scripts can
// tell them apart.
constexpr int kExitUsage = 2;

// A command-line fault from CLI11, as one "zekasm: " line and status 2; --help and --version
// print their text and succeed.
int ParseErrorExit(const CLI::App& app, const CLI::ParseError& e) {
  // CLI11 reports --help and --version as exceptions too, with the exit code Success; app.exit
  // prints their text.
  if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
  std::string message = e.what();
  for (char& c : message)
    if (c == '\n') c = ' ';
  std::cerr << "zekasm: " << message << "\n";
  return kExitUsage;
}

int Usage(const std::string& message) {
  std::cerr << "zekasm: " << message << "\n";
  return kExitUsage;
}

int Fail(const std::string& message) {
  std::cerr << "zekasm: " << message << "\n";
  return 1;
}

}  // namespace

// The order carries the guarantees: options are settled first, then paths are checked against each
// other and the disk, then the source is assembled, and only after that is a file written or
// removed. A new output needs its checks in each of these stages.
int main(int argc, char** argv) {
  zek::platform::EnsureStandardDescriptors();
  zek::platform::IgnoreFileSizeSignal();
  CLI::App app{"zekasm: assemble a Zekora source file into a .zek image", "zekasm"};
  // Options start with "-" everywhere: on Windows a path may start with "/".
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string("zekasm 0.1.0"));
  std::string source, output;
  zek::as::Options options;
  app.add_option("source", source, "assembly source file, - for standard input");
  app.add_option("-o,--output", output,
                 "image to write, - for standard output (default: the source name with .zek)");
  // One value per -I and -W, so that the source may follow them.
  app.add_option("-I,--include-dir", options.includeDirs, "directory searched for .include files")
      ->allow_extra_args(false);
  std::string listingFile;
  CLI::Option* listingOption =
      app.add_option("--listing", listingFile,
                     "print addresses and bytes beside the source, or write them to FILE (then "
                     "no image unless -o names one)")
          ->expected(0, 1)
          ->type_name("[FILE]");
  std::vector<std::string> warningArgs;
  app.add_option("-W,--warning", warningArgs,
                 "no-NAME turns a warning off (NAME: stack, shift-count, branch-to-data); error "
                 "makes warnings errors")
      ->allow_extra_args(false)
      ->type_name("NAME");
  std::string symbols;
  bool noSymbols = false;
  CLI::Option* symbolsOption =
      app.add_option("--symbols", symbols,
                     "symbol and line file to write (default: the image name with .zsym; none "
                     "with -o -)");
  app.add_flag("--no-symbols", noSymbols, "write no symbol file")->excludes(symbolsOption);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ParseErrorExit(app, e);
  }
  // Counted, not read from listingFile, because --listing without FILE leaves that string empty.
  options.listing = listingOption->count() > 0;
  // "--listing prog.zs" keeps its meaning: the listing on standard output.
  if (source.empty() && !listingFile.empty()) std::swap(source, listingFile);
  if (source.empty()) return Usage("source is required");
  // Done after the swap: in "zekasm --listing -" the dash has by then become the source, standard
  // input.
  if (listingFile == "-") listingFile.clear();
  for (const std::string& w : warningArgs)
    if (!zek::as::SetWarning(options, w))
      return Usage("unknown warning -W" + w +
                   " (names: stack, shift-count, branch-to-data; error)");
  // Only the -I directories must exist. The default ones are added after this check, so a missing
  // one is no error.
  for (const std::string& dir : options.includeDirs) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
      return Usage("-I " + dir + ": " +
                   (std::filesystem::exists(dir, ec) ? "not a directory" : "no such directory"));
  }
  const bool fromStdin = source == "-";
  // A listing to a file alone writes no image.
  const bool noImage = !listingFile.empty() && output.empty();
  // Without an image there is no name to derive a symbol file from, so symbols are written only
  // when --symbols asks for them.
  if (noImage) noSymbols = noSymbols || !symbolsOption->count();
  if (output.empty() && !noImage) {
    if (fromStdin) return Usage("a source on standard input needs -o IMAGE (or -o -)");
    // src/prog.zs becomes src/prog.zek. A source already named .zek gives its own name back, which
    // the IsSource check after assembly refuses.
    output = std::filesystem::path(source).replace_extension(".zek").string();
  }
  const bool toStdout = output == "-";
  // The two would be mixed in one stream and the image could not be read back.
  if (toStdout && options.listing && listingFile.empty())
    return Usage("--listing and -o - would both write to standard output");
  if (symbolsOption->count() && (symbols.empty() || symbols == "-"))
    return Usage("--symbols needs a file name (symbols never go to standard output)");
  // Remembered before the default name is filled in, so that the message below suggests the
  // options only to a user who did not choose the name.
  const bool defaultSymbols = symbols.empty();
  // With -o - there is no image name to place symbols beside, so `symbols` stays empty. From here
  // on an empty `symbols` means that none are written.
  if (defaultSymbols && !noSymbols && !toStdout) symbols = zek::sym::PathBeside(output);
  // Compared before either exists: both would be written in turn and the symbols would replace the
  // image.
  if (!symbols.empty() && !toStdout && !noImage && zek::zekasm::SamePath(symbols, output))
    return Usage("the symbol file '" + symbols + "' would overwrite the image" +
                 (defaultSymbols ? " (use --symbols FILE or --no-symbols)" : ""));
  if (!listingFile.empty() &&
      ((!noImage && !toStdout && zek::zekasm::SamePath(listingFile, output)) ||
       (!symbols.empty() && zek::zekasm::SamePath(listingFile, symbols))))
    return Usage("the listing '" + listingFile + "' would overwrite the image or the symbol file");
  std::string error;
  // These refusals come before the source is read, so they leave earlier outputs in place, unlike
  // a failed assembly, which removes stale ones.
  if (!noImage && !toStdout && !zek::zekasm::OutputIsWritable(output, error)) return Fail(error);
  if (!symbols.empty() && !zek::zekasm::SymbolsAreWritable(symbols, error)) return Fail(error);
  if (!listingFile.empty() && !zek::zekasm::OutputIsWritable(listingFile, error))
    return Fail(error);

  std::string text, reason;
  if (fromStdin ? !zek::as::ReadSource(stdin, text, reason)
                : !zek::as::ReadSourceFile(source, text, reason))
    return Fail((fromStdin ? "cannot read standard input" : "cannot read '" + source + "'") + ": " +
                reason);
  // Appended, so that a directory given with -I comes before the default ones.
  for (std::string& dir : zek::zekasm::DefaultIncludeDirs())
    options.includeDirs.push_back(std::move(dir));
  const zek::as::Result r = zek::as::AssembleText(text, fromStdin ? "<stdin>" : source, options);
  // The source and every include stay as they are, whatever the outcome.
  if (!noImage && !toStdout && zek::zekasm::IsSource(output, r.sources))
    return Fail("output would overwrite the source");
  if (!symbols.empty() && zek::zekasm::IsSource(symbols, r.sources))
    return Fail("the symbol file '" + symbols + "' would overwrite the source");
  if (!listingFile.empty() && zek::zekasm::IsSource(listingFile, r.sources))
    return Fail("the listing '" + listingFile + "' would overwrite the source");
  // With --no-symbols, a symbol file of an earlier build beside the image would describe another
  // image: it goes, when it is one.
  const std::string stale = noSymbols && !toStdout && !noImage ? zek::sym::PathBeside(output) : "";
  // The derived name was not among the paths checked above, so it gets its own comparison with the
  // sources.
  const bool staleMayGo = !stale.empty() && !zek::zekasm::IsSource(stale, r.sources);
  // Printed on success as well, since warnings do not stop the build.
  std::cerr << r.diagnostics;
  if (!r.ok) {
    if (staleMayGo) zek::zekasm::RemoveStaleSymbols(stale);
    std::cerr << "zekasm: " << r.errors << (r.errors == 1 ? " error" : " errors")
              << (noImage ? ", no listing written\n" : ", no image written\n");
    if (!noImage && !toStdout) zek::zekasm::RemoveStaleImage(output);
    if (!symbols.empty()) zek::zekasm::RemoveStaleSymbols(symbols);
    return 1;
  }
  // The listing goes first: if it cannot be written, the run ends with the old image and symbol
  // file untouched.
  if (!listingFile.empty()) {
    if (!zek::zekasm::WriteImage(listingFile,
                                 std::vector<uint8_t>(r.listing.begin(), r.listing.end()), error))
      return Fail(error);
  } else if (options.listing) {
    std::cout << r.listing << std::flush;
  }
  if (!noImage) {
    const bool written = toStdout ? zek::zekasm::WriteImageToStdout(r.image, error)
                                  : zek::zekasm::WriteImage(output, r.image, error);
    if (staleMayGo) zek::zekasm::RemoveStaleSymbols(stale);
    if (!written) return Fail(error);
  }
  if (symbols.empty()) return 0;
  // The result is const, so a copy takes the stamp. The stamp is computed from the assembled bytes
  // and so is set even when no image file is written.
  zek::sym::Table stamped = r.symbols;
  stamped.image = zek::sym::StampOf(r.image);
  const std::string table = zek::sym::Format(stamped);
  if (!zek::zekasm::WriteImage(symbols, std::vector<uint8_t>(table.begin(), table.end()), error)) {
    // An earlier symbol file would describe another image.
    zek::zekasm::RemoveStaleSymbols(symbols);
    return Fail(error);
  }
  return 0;
}
