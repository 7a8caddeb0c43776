#!/usr/bin/env python3
"""The Debian package as a user gets it: cpack builds the .deb from the build tree, dpkg-deb
unpacks it into a scratch root, and the unpacked files are checked there. The programs run from
that root (an installed example runs, every installed example source assembles with the
installed includes to the installed image), the desktop entry, the AppStream metadata and the
MIME type pass their validators, the MIME magic tells images from other files, and lintian
reports no tag beyond the justified ones in packaging/lintian-suppressed-tags.

With --zip (the Windows build): cpack builds the zip, and it must hold the same documentation,
includes and examples as the .deb, beside the five .exe files.

Exits 77 (skipped) when a tool it needs is not installed (scripts/install-deps.sh installs
them)."""

import argparse
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile

SKIP = 77
TOOLS = ["dpkg-deb", "desktop-file-validate", "appstream-util", "xmllint", "update-mime-database",
         "update-desktop-database", "gio", "lintian"]
PROGRAMS = ["zekora", "zekrun", "zekasm", "zekdis", "zekdbg"]
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
MIME_TYPE = "application/x-zekora-image"
MIME_NS = "{http://www.freedesktop.org/standards/shared-mime-info}"


class Failure(Exception):
    pass


def run(cmd, **kw):
    if "input" not in kw:
        kw.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run(cmd, capture_output=True, text=True, timeout=kw.pop("timeout", 120),
                          **kw)


def must(cmd, what, **kw):
    r = run(cmd, **kw)
    if r.returncode != 0:
        raise Failure(f"{what}: {' '.join(cmd)} exited {r.returncode}\n{r.stdout}{r.stderr}")
    return r


def check(condition, message):
    if not condition:
        raise Failure(message)


def build_package(args, out):
    must([args.cpack, "-G", "DEB", "-B", out], "cpack", cwd=args.build)
    debs = glob.glob(os.path.join(out, "*.deb"))
    check(len(debs) == 1, f"cpack made {debs}, expected one .deb")
    return debs[0]


def control_fields(deb):
    fields = {}
    for line in must(["dpkg-deb", "-f", deb], "control fields").stdout.splitlines():
        m = re.match(r"^([\w-]+): (.*)$", line)
        if m:
            fields[m.group(1)] = m.group(2)
    for field in ("Package", "Version", "Section", "Maintainer", "Description", "Depends"):
        check(fields.get(field), f"the package has no {field} field")
    # Computed from the programs' shared libraries, so at least the C library is there.
    check("libc6" in fields["Depends"], f"Depends lacks libc6: {fields['Depends']}")
    return fields


def shared_files(src):
    """The files below share/ that every package holds, by the sources that are there."""
    files = ["doc/zekora/README.md", "doc/zekora/copyright"]
    files += ["doc/zekora/docs/" + os.path.basename(d)
              for d in glob.glob(os.path.join(src, "docs", "*.md"))]
    files += ["zekora/include/" + os.path.basename(i)
              for i in glob.glob(os.path.join(src, "include", "*.inc"))]
    files.append("zekora/editors/zekora-zs.tmLanguage.json")
    # Each example's image and symbol file beside its source.
    examples = os.path.join(src, "examples")
    for source in glob.glob(os.path.join(examples, "**", "*.zs"), recursive=True):
        name = "zekora/examples/" + os.path.relpath(source, examples).replace(os.sep, "/")
        files += [name, name[:-3] + ".zek", name[:-3] + ".zsym"]
    for script in glob.glob(os.path.join(examples, "**", "*.input"), recursive=True):
        files.append("zekora/examples/" + os.path.relpath(script, examples).replace(os.sep, "/"))
    return files


def example_images(share_zekora):
    """The installed images by name: in examples/ or in a folder below it."""
    images = {}
    for image in glob.glob(os.path.join(share_zekora, "examples", "**", "*.zek"), recursive=True):
        images.setdefault(os.path.basename(image), image)
    return images


def check_example_images(src, names):
    """An image for every example source, by name, wherever the package put it."""
    expected = {os.path.basename(s)[:-3] + ".zek"
                for s in glob.glob(os.path.join(src, "examples", "**", "*.zs"), recursive=True)}
    missing = sorted(expected - set(names))
    check(not missing, "example images missing from the package: " + " ".join(missing))


def check_zip(args):
    out = os.path.join(args.work, "out")
    must([args.cpack, "-G", "ZIP", "-B", out], "cpack", cwd=args.build)
    zips = glob.glob(os.path.join(out, "*.zip"))
    check(len(zips) == 1, f"cpack made {zips}, expected one .zip")
    with zipfile.ZipFile(zips[0]) as z:
        # Every entry lies in one folder named for the package.
        names = {n.split("/", 1)[1] for n in z.namelist() if "/" in n}
    expected = ["bin/" + p + ".exe" for p in PROGRAMS]
    expected += ["share/" + f for f in shared_files(args.source)]
    missing = [f for f in expected if f not in names]
    check(not missing, "missing from the zip: " + " ".join(missing))
    check_example_images(args.source, {os.path.basename(n) for n in names
                                       if n.startswith("share/zekora/examples/")})
    print(f"{os.path.basename(zips[0])}: {len(names)} entries")


def check_files(src, root):
    usr = os.path.join(root, "usr")
    share = os.path.join(usr, "share")
    expected = [os.path.join(usr, "bin", p) for p in PROGRAMS]
    expected += [os.path.join(share, "man", "man1", p + ".1.gz") for p in PROGRAMS]
    expected += [os.path.join(share, "bash-completion", "completions", p) for p in PROGRAMS]
    expected += [os.path.join(share, d) for d in (
        "applications/zekora.desktop", "mime/packages/zekora.xml",
        "metainfo/zekora.metainfo.xml", "icons/hicolor/scalable/apps/zekora.svg",
        "icons/hicolor/48x48/apps/zekora.png", "doc/zekora/changelog.gz")]
    expected += [os.path.join(share, f) for f in shared_files(src)]
    missing = [os.path.relpath(p, root) for p in expected if not os.path.isfile(p)]
    check(not missing, "missing from the package: " + " ".join(missing))
    check_example_images(src, example_images(os.path.join(share, "zekora")))
    for p in PROGRAMS:
        check(os.access(os.path.join(usr, "bin", p), os.X_OK), f"usr/bin/{p} is not executable")
        with gzip.open(os.path.join(share, "man", "man1", p + ".1.gz"), "rt") as f:
            check(f".TH \"{p}\" \"1\"" in f.read(), f"{p}.1.gz is not the manual page of {p}")


def check_programs(root, work):
    bin_dir = os.path.join(root, "usr", "bin")
    examples = os.path.join(root, "usr", "share", "zekora", "examples")
    include = os.path.join(root, "usr", "share", "zekora", "include")
    run_dir = os.path.join(work, "run")
    os.makedirs(run_dir)
    demo = os.path.join(examples, "hello_display.zek")
    if not os.path.isfile(demo):
        demo = sorted(glob.glob(os.path.join(examples, "*.zek")))[0]
    must([os.path.join(bin_dir, "zekrun"), "--timeout", "60", "--state", "state.json",
          "--screenshot", "frame.png", demo], "the installed zekrun on " + demo, cwd=run_dir)
    with open(os.path.join(run_dir, "frame.png"), "rb") as f:
        check(f.read(8) == b"\x89PNG\r\n\x1a\n", "zekrun's screenshot is not a PNG")

    # Every installed source assembles, with the installed includes, to the installed image.
    images = example_images(os.path.dirname(examples))
    for source in sorted(glob.glob(os.path.join(examples, "**", "*.zs"), recursive=True)):
        image = os.path.join(work, "again.zek")
        must([os.path.join(bin_dir, "zekasm"), "-I", include, "-I", examples, "-o", image, source],
             "the installed zekasm on " + source)
        with open(image, "rb") as a, open(images[os.path.basename(source)[:-3] + ".zek"], "rb") as b:
            check(a.read() == b.read(), f"{source} assembles to another image than the installed one")
    must([os.path.join(bin_dir, "zekdis"), demo], "the installed zekdis on " + demo)
    # Each symbol file was made for the image beside it (no note), and names the sources as they
    # are installed: the debugger lists the source from any directory.
    for image in sorted(images.values()):
        r = must([os.path.join(bin_dir, "zekdis"), image], "the installed zekdis on " + image)
        check(r.stderr == "", f"zekdis {image}: {r.stderr.strip()}")
    step = images.get("step1.zek")
    if step:
        r = must([os.path.join(bin_dir, "zekdbg"), step], "the installed zekdbg on " + step,
                 input="b start\nlist\n", cwd=run_dir)
        check("start:" in r.stdout and "cannot read" not in r.stdout + r.stderr,
              f"zekdbg lists no source for {step}:\n{r.stdout}{r.stderr}")


# Command line so far -> the completions offered, in a directory with a.zs, b.txt, c.zek, sub/.
COMPLETION_CASES = [
    (["zekrun", "--sc"], ["--screenshot"]),
    (["zekrun", ""], ["c.zek", "sub"]),
    (["zekasm", ""], ["a.zs", "sub"]),
    (["zekasm", "-I", ""], ["sub"]),
    (["zekdis", "--r"], ["--raw"]),
    (["zekora", ""], ["c.zek", "sub"]),
    (["zekora", "--"], ["--fps", "--help", "--record-input", "--scale", "--version"]),
    (["zekrun", "--cl"], ["--clock"]),
    (["zekrun", "--clock", "r"], ["real"]),
    (["zekora", "--scale", "a"], ["auto"]),
    (["zekora", "--scale", "2", ""], ["c.zek", "sub"]),
]


def check_completion(root, work):
    """Each program's installed completion, loaded by name as bash-completion loads it."""
    where = os.path.join(work, "complete")
    os.makedirs(os.path.join(where, "sub"))
    for name in ("a.zs", "b.txt", "c.zek"):
        open(os.path.join(where, name), "w").close()
    completions = os.path.join(root, "usr", "share", "bash-completion", "completions")
    for words, expected in COMPLETION_CASES:
        script = (f"source {BASH_COMPLETION}; source {os.path.join(completions, words[0])}\n"
                  f"COMP_WORDS=({' '.join(repr(w) for w in words)}); COMP_CWORD={len(words) - 1}\n"
                  "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}; COMPREPLY=()\n"
                  f"$(complete -p {words[0]} | sed 's/.*-F \\([^ ]*\\).*/\\1/')\n"
                  "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
        r = must(["bash", "-c", script], "bash completion", cwd=where)
        got = sorted(line for line in r.stdout.splitlines() if line)
        check(got == sorted(expected), f"completing {words}: {got}, expected {sorted(expected)}")


def check_desktop_entry(root):
    share = os.path.join(root, "usr", "share")
    desktop = os.path.join(share, "applications", "zekora.desktop")
    r = must(["desktop-file-validate", desktop], "desktop-file-validate")
    check(not (r.stdout + r.stderr).strip(), "desktop-file-validate: " + r.stdout + r.stderr)
    with open(desktop, encoding="utf-8") as f:
        entry = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
    check(entry.get("Exec", "").split()[0] in PROGRAMS, "Exec names no program of the package")
    check(MIME_TYPE in entry.get("MimeType", "").split(";"), "the entry does not open " + MIME_TYPE)
    check(entry.get("Icon") == "zekora", "the entry's icon is not zekora")
    must(["appstream-util", "validate-relax", "--nonet",
          os.path.join(share, "metainfo", "zekora.metainfo.xml")], "appstream-util validate-relax")


def magic_matches(match, data):
    """One <match> of shared-mime-info (type string, offset N or N:M) with its nested matches,
    which must all hold too (any one of several siblings)."""
    value = match.get("value").encode()
    first, _, last = match.get("offset").partition(":")
    hit = any(data[o:o + len(value)] == value for o in range(int(first), int(last or first) + 1))
    children = match.findall(MIME_NS + "match")
    return hit and (not children or any(magic_matches(c, data) for c in children))


def check_mime(root, work):
    mime = os.path.join(root, "usr", "share", "mime")
    package = os.path.join(mime, "packages", "zekora.xml")
    must(["xmllint", "--noout", package], "xmllint")
    must(["update-mime-database", mime], "update-mime-database")
    check(os.path.isfile(os.path.join(mime, "application", "x-zekora-image.xml")),
          "update-mime-database made no entry for " + MIME_TYPE)
    with open(os.path.join(mime, "globs2"), encoding="utf-8") as f:
        check(f"{MIME_TYPE}:*.zek" in f.read(), "the MIME database has no *.zek glob")

    types = ET.parse(package).getroot().findall(MIME_NS + "mime-type")
    check(len(types) == 1 and types[0].get("type") == MIME_TYPE, "zekora.xml defines " + MIME_TYPE)
    matches = types[0].findall(f"{MIME_NS}magic/{MIME_NS}match")
    check(matches, "zekora.xml has no magic")
    image = sorted(glob.glob(os.path.join(root, "usr", "share", "zekora", "examples", "*.zek")))[0]
    with open(image, "rb") as f:
        header = f.read(32)
    # The second byte is not part of the magic; the other three are.
    cases = [("an installed image", header, True),
             ("a header with any second byte", header[:1] + b"\xa5" + header[2:], True),
             ("a bad first byte", b"z" + header[1:], False),
             ("a bad third byte", header[:2] + b"X" + header[3:], False),
             ("a bad fourth byte", header[:3] + b"k" + header[4:], False),
             ("a text file", b"ZEKORA assembly source\n", False)]
    for what, data, expected in cases:
        got = any(magic_matches(m, data) for m in matches)
        check(got == expected, f"the MIME magic {'misses' if expected else 'takes'} {what}")


def check_desktop_opens(root, work):
    """What a file manager does, through GLib as GNOME's does, with only the unpacked package as
    its data: a file is told a Zekora image by its header alone, and the type's default
    application is zekora's entry."""
    share = os.path.join(root, "usr", "share")
    must(["update-desktop-database", os.path.join(share, "applications")], "update-desktop-database")
    home = os.path.join(work, "home")
    env = {"PATH": os.path.join(root, "usr", "bin") + os.pathsep + os.environ.get("PATH", ""),
           "HOME": home, "XDG_DATA_DIRS": share, "XDG_DATA_HOME": os.path.join(home, "data"),
           "XDG_CONFIG_HOME": os.path.join(home, "config"),
           "XDG_CONFIG_DIRS": os.path.join(home, "etc")}
    image = sorted(glob.glob(os.path.join(share, "zekora", "examples", "*.zek")))[0]
    with open(image, "rb") as f:
        header = f.read()
    files = os.path.join(work, "files")
    os.makedirs(files)
    for name, data, expected in [("image", header, True), ("bad-magic", b"ZEKX" + header[4:], False)]:
        path = os.path.join(files, name)
        with open(path, "wb") as f:
            f.write(data)
        r = must(["gio", "info", "-a", "standard::content-type", path], "gio info", env=env)
        m = re.search(r"standard::content-type: (\S+)", r.stdout)
        got = m.group(1) if m else "none"
        check((got == MIME_TYPE) == expected,
              f"GLib takes {name} for {got}{'' if expected else ', from its header'}")
    r = must(["gio", "mime", MIME_TYPE], "gio mime", env=env)
    # The type's name is quoted in the locale's quotation marks.
    check(re.search(r"Default application for \W{1,3}" + re.escape(MIME_TYPE) +
                    r"\W{1,3}: zekora\.desktop", r.stdout),
          "zekora is not the default application for .zek files:\n" + r.stdout)


def check_lintian(deb, suppressed_file):
    """lintian with every tag shown (errors, warnings and information): the tags it reports
    must all be in the justified list."""
    with open(suppressed_file, encoding="utf-8") as f:
        allowed = {t.strip() for line in f for t in line.split(",")
                   if line.strip() and not line.lstrip().startswith("#")}
    r = run(["lintian", "--display-info", "--fail-on", "none", deb])
    tags = {}
    for line in r.stdout.splitlines():
        m = re.match(r"^([EWIPX]): \S+: (\S+)(.*)$", line)
        if m:
            tags.setdefault(m.group(2), []).append(line)
    check(r.returncode == 0, f"lintian exited {r.returncode}\n{r.stdout}{r.stderr}")
    unexpected = [line for tag, lines in tags.items() if tag not in allowed for line in lines]
    check(not unexpected, "lintian tags not in the justified list:\n" + "\n".join(unexpected))
    stale = sorted(allowed - set(tags))
    if stale:
        print("lintian no longer reports (the list may drop them):", " ".join(stale))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True, help="the build tree cpack packs")
    ap.add_argument("--source", required=True)
    ap.add_argument("--cpack", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--zip", action="store_true", help="check the Windows build's zip")
    args = ap.parse_args()
    if args.zip:
        shutil.rmtree(args.work, ignore_errors=True)
        try:
            check_zip(args)
        except (Failure, subprocess.TimeoutExpired) as e:
            sys.stderr.write(f"FAIL: {e}\n")
            return 1
        return 0
    missing = [t for t in TOOLS if not shutil.which(t)]
    if not os.path.isfile(BASH_COMPLETION):
        missing.append("bash-completion")
    if missing:
        print("not installed (scripts/install-deps.sh installs them):", " ".join(missing))
        return SKIP

    shutil.rmtree(args.work, ignore_errors=True)
    root = os.path.join(args.work, "root")
    os.makedirs(root)
    try:
        deb = build_package(args, os.path.join(args.work, "out"))
        fields = control_fields(deb)
        must(["dpkg-deb", "-x", deb, root], "dpkg-deb -x")
        check_files(args.source, root)
        check_programs(root, args.work)
        must([sys.executable, os.path.join(args.source, "scripts", "check_links.py"),
              "--installed", os.path.join(root, "usr", "share", "doc", "zekora")],
             "the links of the installed documentation")
        check_completion(root, args.work)
        check_desktop_entry(root)
        check_mime(root, args.work)
        check_desktop_opens(root, args.work)
        check_lintian(deb, os.path.join(args.source, "packaging", "lintian-suppressed-tags"))
    except (Failure, subprocess.TimeoutExpired) as e:
        sys.stderr.write(f"FAIL: {e}\n")
        return 1
    print(f"{os.path.basename(deb)}: Depends: {fields['Depends']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
