#!/usr/bin/env python3
"""The .zs TextMate grammar: well-formed JSON, every mnemonic of the opcode table and every
directive of the language recognised, and sample lines scoped as an editor would show them.

A small tokenizer applies the grammar the way TextMate does for these rules: at each position the
leftmost match among the patterns wins, the first listed on a tie."""
import json
import re
import sys
import unittest
from pathlib import Path

ROOT = Path(sys.argv.pop(1)) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]
GRAMMAR = ROOT / "editors" / "zekora-zs.tmLanguage.json"


def load_grammar():
    with open(GRAMMAR, encoding="utf-8") as f:
        return json.load(f)


def flatten(grammar, patterns):
    """The match and begin rules reached from `patterns`, includes resolved, in order."""
    rules = []
    for p in patterns:
        if "include" in p:
            rules += flatten(grammar, [grammar["repository"][p["include"][1:]]])
        elif "patterns" in p and "match" not in p and "begin" not in p:
            rules += flatten(grammar, p["patterns"])
        else:
            rules.append(p)
    return rules


def tokenize(grammar, line):
    """[(text, scope)] for one line; text no rule matched is left out."""
    rules = [(r, re.compile(r.get("match") or r["begin"])) for r in flatten(grammar, grammar["patterns"])]
    out, pos = [], 0
    while pos < len(line):
        best = None
        for rule, rx in rules:
            m = rx.search(line, pos)
            if m and m.end() > m.start() and (best is None or m.start() < best[1].start()):
                best = (rule, m)
        if best is None:
            break
        rule, m = best
        if "begin" in rule:
            end = re.compile(rule["end"]).search(line, m.end())
            stop = end.end() if end else len(line)
            out.append((line[m.start():stop], rule["name"]))
            pos = stop
            continue
        if "captures" in rule:
            for i, cap in sorted(rule["captures"].items(), key=lambda kv: int(kv[0])):
                if m.group(int(i)):
                    out.append((m.group(int(i)), cap["name"]))
        else:
            out.append((m.group(0), rule["name"]))
        pos = m.end()
    return out


def opcode_mnemonics():
    """Every mnemonic named in the opcode table and in the H-field operation tables."""
    isa = ROOT / "src" / "isa"
    names = set(re.findall(r'^ZEK_OP\([^"]*"([a-z0-9]+)"', (isa / "opcodes.inc").read_text(), re.M))
    names |= set(re.findall(r'^ZEK_(?:ALU|SELECTOR|PACKED)_OP\([^"]*"([a-z0-9]+)"',
                            (isa / "subops.inc").read_text(), re.M))
    return sorted(names)


def conditions():
    return re.findall(r'^ZEK_CONDITION\(\s*\d+,\s*"([a-z0-9]+)"',
                      (ROOT / "src" / "isa" / "subops.inc").read_text(), re.M)


def directives():
    """The directives of the language's directive table."""
    text = (ROOT / "docs" / "assembly.md").read_text()
    section = text.split("## Directives", 1)[1].split("\n## ", 1)[0]
    return sorted(set(re.findall(r"`(\.[a-z]+)", section)))


class GrammarTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.g = load_grammar()

    def test_names_the_language(self):
        self.assertEqual(self.g["scopeName"], "source.zs")
        self.assertIn("zs", self.g["fileTypes"])
        for rule in flatten(self.g, self.g["patterns"]):
            re.compile(rule.get("match") or rule["begin"])

    def test_every_mnemonic_in_any_case(self):
        names = opcode_mnemonics()
        self.assertGreater(len(names), 40)
        for name in names:
            for spelled in (name, name.upper()):
                with self.subTest(mnemonic=spelled):
                    toks = tokenize(self.g, f"        {spelled}  r1, r2")
                    self.assertEqual(toks[0], (spelled, "keyword.mnemonic.zs"))

    def test_every_condition_and_width_suffix(self):
        for cond in conditions():
            with self.subTest(condition=cond):
                toks = tokenize(self.g, f"jr.{cond}.w16 loop")
                self.assertEqual(toks[:3], [("jr", "keyword.mnemonic.zs"),
                                            (f".{cond}", "keyword.operator.condition.zs"),
                                            (".w16", "storage.modifier.width.zs")])

    def test_every_directive(self):
        names = directives()
        self.assertIn(".org", names)
        self.assertIn(".insn", names)
        for name in names:
            with self.subTest(directive=name):
                toks = tokenize(self.g, f"        {name} 1")
                self.assertEqual(toks[0], (name, "keyword.control.directive.zs"))

    def test_sample_lines(self):
        cases = [
            (".loop:  add     r1, r2 ; sum",
             [(".loop", "entity.name.function.label.zs"), (":", "punctuation.separator.label.zs"),
              ("add", "keyword.mnemonic.zs"), ("r1", "variable.language.register.zs"),
              ("r2", "variable.language.register.zs"), ("; sum", "comment.line.semicolon.zs")]),
            ("start:  ldw r1, w2:[r4+0x1_0]",
             [("start", "entity.name.function.label.zs"), (":", "punctuation.separator.label.zs"),
              ("ldw", "keyword.mnemonic.zs"), ("r1", "variable.language.register.zs"),
              ("w2", "storage.modifier.window.zs"), ("r4", "variable.language.register.zs"),
              ("+", "keyword.operator.zs"), ("0x1_0", "constant.numeric.hex.zs")]),
            ("  mov s14, X15",
             [("mov", "keyword.mnemonic.zs"), ("s14", "variable.language.register.zs"),
              ("X15", "variable.language.register.zs")]),
            ('msg: .asciz "hi\\n" ; ; in a comment',
             [("msg", "entity.name.function.label.zs"), (":", "punctuation.separator.label.zs"),
              (".asciz", "keyword.control.directive.zs"), ('"hi\\n"', "string.quoted.double.zs"),
              ("; ; in a comment", "comment.line.semicolon.zs")]),
            ("  li r3, 'A' + 0b1010 - $",
             [("li", "keyword.mnemonic.zs"), ("r3", "variable.language.register.zs"),
              ("'A'", "constant.character.zs"), ("+", "keyword.operator.zs"),
              ("0b1010", "constant.numeric.binary.zs"), ("-", "keyword.operator.zs"),
              ("$", "variable.language.here.zs")]),
            # Names that only begin like a mnemonic or a register are symbols.
            ("  call addtwo ; r16 is no register",
             [("call", "keyword.mnemonic.zs"), ("addtwo", "variable.other.symbol.zs"),
              ("; r16 is no register", "comment.line.semicolon.zs")]),
            ("  .equ R16, 12",
             [(".equ", "keyword.control.directive.zs"), ("R16", "variable.other.symbol.zs"),
              ("12", "constant.numeric.decimal.zs")]),
            ("  jmp func.loop",
             [("jmp", "keyword.mnemonic.zs"), ("func.loop", "variable.other.symbol.zs")]),
        ]
        for line, want in cases:
            with self.subTest(line=line):
                self.assertEqual(tokenize(self.g, line), want)


if __name__ == "__main__":
    unittest.main(verbosity=1)
