#!/usr/bin/env bash
# Packs the editor extension (editors/vscode) into OUT/zekora-VERSION.vsix with @vscode/vsce from
# the extension's own npm packages (scripts/install-deps.sh installs them). The extension is
# staged in a temporary directory with the grammar and the copyright file copied in, so that each
# has one source in the tree.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: make-vsix.sh OUT" >&2; exit 2; }
root="$(cd "$(dirname "$0")/.." && pwd)"
ext="$root/editors/vscode"
vsce="$ext/node_modules/@vscode/vsce/vsce"
if [ ! -f "$vsce" ]; then
  echo "make-vsix.sh: $vsce is missing: run scripts/install-deps.sh" >&2
  exit 1
fi
mkdir -p "$1"
out="$(cd "$1" && pwd)"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/syntaxes"
cp "$ext/package.json" "$ext/extension.js" "$ext/language-configuration.json" "$ext/README.md" \
   "$ext/.vscodeignore" "$stage/"
cp "$root/editors/zekora-zs.tmLanguage.json" "$stage/syntaxes/"
cp "$root/packaging/copyright" "$stage/LICENSE"

version="$(node -p 'require(process.argv[1]).version' "$stage/package.json")"
vsix="$out/zekora-$version.vsix"
rm -f "$vsix"
# No dependencies to bundle (the npm packages are tools), and nothing is published.
(cd "$stage" && node "$vsce" package --no-dependencies --allow-missing-repository --out "$vsix")
echo "make-vsix.sh: wrote $vsix"
