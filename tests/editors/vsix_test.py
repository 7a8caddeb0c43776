#!/usr/bin/env python3
"""`make vsix`'s packing script: the .vsix it writes holds the extension as the source tree has it,
with the one grammar of editors/ byte for byte, every file the manifest names, and nothing of the
npm packages; its version is the project's."""
import argparse
import json
import subprocess
import sys
import unittest
import zipfile
from pathlib import Path

ARGS = None


class VsixTest(unittest.TestCase):
    def test_package_holds_the_extension(self):
        root = Path(ARGS.source)
        ext = root / "editors" / "vscode"
        out = Path(ARGS.work)
        manifest = json.loads((ext / "package.json").read_text())
        self.assertEqual(manifest["version"], ARGS.version,
                         "the extension's version is the project's")
        subprocess.run([str(root / "scripts" / "make-vsix.sh"), str(out)], check=True,
                       stdout=subprocess.DEVNULL)
        vsix = out / f"zekora-{ARGS.version}.vsix"
        with zipfile.ZipFile(vsix) as z:
            names = set(z.namelist())
            packed = {n[len("extension/"):]: z.read(n) for n in names if n.startswith("extension/")}

        self.assertEqual(json.loads(packed["package.json"]), manifest)
        for name in ("extension.js", "language-configuration.json"):
            self.assertEqual(packed[name], (ext / name).read_bytes(), name)
        grammar = root / "editors" / "zekora-zs.tmLanguage.json"
        contributes = manifest["contributes"]
        named = [manifest["main"]] + [g["path"] for g in contributes["grammars"]]
        named += [lang["configuration"] for lang in contributes["languages"]]
        for path in named:
            self.assertIn(path.removeprefix("./"), packed, f"{path} is named but not packed")
        (entry,) = contributes["grammars"]
        self.assertEqual(packed[entry["path"].removeprefix("./")], grammar.read_bytes())
        self.assertEqual(entry["scopeName"], json.loads(grammar.read_text())["scopeName"])
        self.assertEqual([n for n in packed if "node_modules" in n or n.endswith(".vsix")], [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--version", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
