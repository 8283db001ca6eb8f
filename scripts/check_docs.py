#!/usr/bin/env python3
"""Runs every program and command that README.md and the pages of docs/ show
and checks that each prints what the page shows, so that the guide cannot
drift from the tool.

A page is read as a sequence of fenced blocks:

  ```kav first.kav        a file block: the info string's second word names
  ...                     the file.  Its text is written into the page's
  ```                     scratch directory before the commands after it run;
                          a file that the scratch directory already holds
                          (examples/..., recipes/..., copied from the
                          repository) must instead equal the block.  Paths
                          are taken from the directory the commands are in.
  ```console              a command block: each "$ " line is a command, run
  $ poolstats first.kav   with sh in the page's scratch directory ("$ cd DIR"
  ...                     moves there), and the lines after it up to the next
                          "$ " are what it writes to standard output.  A
                          command must succeed (bash, with pipefail).
  ```

Other blocks (```sh for build commands, ```text for syntax) are not run.
Every option that `poolstats --help` lists must have an entry in the
manual page's source, docs/poolstats.1.md, and every relative link of a page
must lead to a file.
Every .kav file block must be named by a later command of its page.  Each
page starts with a fresh scratch directory holding copies of examples/ and
docs/recipes/ (as recipes/), and `poolstats` is the built command.

    check_docs.py --poolstats build/bin/poolstats            check every page
    check_docs.py --poolstats build/bin/poolstats --update   rewrite the outputs
"""
import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FENCE = re.compile(r"^```(.*)$")


def pages():
    docs = os.path.join(ROOT, "docs")
    return [os.path.join(ROOT, "README.md")] + sorted(
        os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))


def blocks(lines):
    """(info words, first line index of the body, end index) of every fenced block."""
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        start = i + 1
        end = start
        while end < len(lines) and lines[end] != "```":
            end += 1
        yield m.group(1).split(), start, end
        i = end + 1


def commands(body):
    """(command, expected output lines) of a console block."""
    result = []
    for line in body:
        if line.startswith("$ "):
            result.append((line[2:], []))
        elif result:
            result[-1][1].append(line)
    return result


def normalised(lines):
    lines = [line.rstrip() for line in lines]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def scratch_directory():
    top = tempfile.mkdtemp(prefix="kav_docs_")
    shutil.copytree(os.path.join(ROOT, "examples"), os.path.join(top, "examples"))
    shutil.copytree(os.path.join(ROOT, "docs", "recipes"), os.path.join(top, "recipes"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    return top


class Page:
    def __init__(self, path, env, updating):
        self.updating = updating
        self.path = path
        self.name = os.path.relpath(path, ROOT)
        self.env = env
        with open(path, encoding="utf-8") as f:
            self.lines = f.read().split("\n")
        self.failures = []
        self.replacements = []  # (start, end, new body lines) for --update

    def fail(self, line_index, text):
        self.failures.append(f"{self.name}:{line_index + 1}: {text}")

    def check_links(self):
        """Every relative link of the page leads to a file of the repository."""
        in_code = False
        for index, line in enumerate(self.lines):
            if line.startswith("```"):
                in_code = not in_code
            if in_code:
                continue
            for target in re.findall(r"\]\(([^)#\s]+)[^)]*\)", line):
                if "://" in target:
                    continue
                if not os.path.exists(os.path.join(os.path.dirname(self.path), target)):
                    self.fail(index, f"the link to {target} leads nowhere")

    def run(self):
        self.check_links()
        top = scratch_directory()
        seeded = {os.path.relpath(os.path.join(d, f), top) for d, _, fs in os.walk(top) for f in fs}
        cwd = top
        programs = {}  # .kav file name -> line of its block, until a command names it
        try:
            for info, start, end in blocks(self.lines):
                body = self.lines[start:end]
                if len(info) >= 2:
                    self.file_block(top, cwd, info[1], body, start, seeded)
                    if info[1].endswith(".kav"):
                        programs[os.path.basename(info[1])] = start
                elif info[:1] == ["console"]:
                    cwd = self.console_block(top, cwd, body, start, programs)
        finally:
            shutil.rmtree(top, ignore_errors=True)
        for name, start in programs.items():
            self.fail(start - 1, f"the program {name} is shown but no command of the page runs it")

    def file_block(self, top, cwd, name, body, start, seeded):
        target = os.path.normpath(os.path.join(cwd, name))
        if not target.startswith(top + os.sep):
            self.fail(start - 1, f"the file {name} lies outside the page's directory")
            return
        text = "\n".join(body) + "\n"
        if os.path.relpath(target, top) in seeded:
            with open(target, encoding="utf-8") as f:
                if f.read() != text:
                    self.fail(start - 1, f"the block differs from the repository's file {name}")
            return
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w", encoding="utf-8") as f:
            f.write(text)

    def console_block(self, top, cwd, body, start, programs):
        new_body = []
        for command, expected in commands(body):
            new_body.append("$ " + command)
            for name in list(programs):
                if name in command:
                    del programs[name]
            cd = re.fullmatch(r"cd\s+(\S+)", command)
            if cd:
                cwd = os.path.normpath(os.path.join(cwd, cd.group(1)))
                if not cwd.startswith(top) or not os.path.isdir(cwd):
                    self.fail(start, f"cd {cd.group(1)}: no such directory in the page's directory")
                    cwd = top
                continue
            done = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=cwd, env=self.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            actual = normalised(done.stdout.decode("utf-8", "replace").split("\n"))
            new_body.extend(actual)
            if done.returncode not in (0, 141):  # 141: a writer stopped by head closing the pipe
                self.fail(start, f"'{command}' exits with status {done.returncode}:\n"
                                 + done.stderr.decode("utf-8", "replace"))
            if normalised(expected) != actual and not self.updating:
                diff = "\n".join(difflib.unified_diff(normalised(expected), actual, "page", "poolstats", lineterm=""))
                self.fail(start, f"'{command}' prints other output than the page shows:\n{diff}")
        self.replacements.append((start, start + len(body), new_body))
        return cwd

    def update(self):
        lines = list(self.lines)
        for start, end, new_body in reversed(self.replacements):
            lines[start:end] = new_body
        if lines != self.lines:
            with open(self.path, "w", encoding="utf-8") as f:
                f.write("\n".join(lines))
            print(f"rewrote the outputs of {self.name}")


def undocumented_options(env):
    """Options that `poolstats --help` lists and the manual page does not."""
    done = subprocess.run(["poolstats", "--help"], env=env, stdout=subprocess.PIPE, check=True)
    options = sorted(set(re.findall(r"--[a-z][a-z-]*", done.stdout.decode())))
    with open(os.path.join(ROOT, "docs", "poolstats.1.md"), encoding="utf-8") as f:
        manual = f.read()
    return [o for o in options if f"**{o}**" not in manual]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--poolstats", required=True, help="the built poolstats command")
    parser.add_argument("--update", action="store_true", help="rewrite the pages' outputs from the tool")
    args = parser.parse_args()
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(os.path.abspath(args.poolstats)) + os.pathsep + env.get("PATH", "")
    env["LC_ALL"] = "C.UTF-8"
    failures = []
    for path in pages():
        page = Page(path, env, args.update)
        page.run()
        if args.update:
            page.update()
        failures.extend(page.failures)
    failures.extend(f"docs/poolstats.1.md: the option {o} of poolstats --help has no entry"
                    for o in undocumented_options(env))
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures and not args.update:
        places = "1 place" if len(failures) == 1 else f"{len(failures)} places"
        print(f"{places} of the guide differ from the tool; after a deliberate change of the tool, "
              "run scripts/check_docs.py --poolstats build/bin/poolstats --update and read the diff",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
