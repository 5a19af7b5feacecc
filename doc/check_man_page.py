#!/usr/bin/env python3
"""Checks clipin(1) as a reader sees it against the README: every exit status, every message for
Linux, every usage rule of the README's and its word on which programs count as a clipboard
manager, word for word, in the page's own section; and that groff has no warning about the page.

    check_man_page.py README.md clipin.1

The README is read with man_page.py's own parser, row by row, so a row it gains is looked for too.
"""
import re
import subprocess
import sys

import man_page


def flat(text):
    return " ".join(text.split()).lower()


def plain(markdown):
    """Markdown as the page shows it: no backticks or stars, <names> bare, links as their text."""
    text = re.sub(r"\[([^\]]+)\]\([^)]*\)", r"\1", markdown.replace("`", "").replace("**", ""))
    return flat(re.sub(r"<([^<>]+)>", r"\1", text))


def page_section(text, name, next_name, indent=""):
    """A section of the rendered page, from its heading (a line of its own, at the margin, or
    at `indent` for a subsection)."""
    start, end = (re.search(rf"^{indent}{n}$", text, re.M) for n in (name, next_name))
    if not start or not end:
        sys.exit(f"check_man_page.py: the page has no section {name} before {next_name}")
    return flat(text[start.start():end.start()])


def rendered(page):
    """The page in plain text, unhyphenated, each paragraph on one line."""
    warnings = subprocess.run(["groff", "-k", "-man", "-ww", "-z", page], capture_output=True, text=True)
    if warnings.returncode or warnings.stderr:
        sys.exit(f"check_man_page.py: groff warns about {page}: {warnings.stderr.strip()}")
    return subprocess.run(["groff", "-k", "-man", "-Tutf8", "-rHY=0", "-rLL=1000n", "-P-cbou", page],
                          capture_output=True, text=True, check=True).stdout


def main():
    readme, page = sys.argv[1:]
    lines = open(readme, encoding="utf-8").read().splitlines()
    text = rendered(page)
    exits = page_section(text, "EXIT STATUS", "DIAGNOSTICS")
    diagnostics = page_section(text, "DIAGNOSTICS", "ENVIRONMENT")

    tables = man_page.section(lines, "### Exit status and messages")
    _, statuses = man_page.table(tables, "status")
    _, messages = man_page.table(tables, "message")
    missing = [row[0] for row in statuses if f"{plain(row[0])} {plain(row[1])}" not in exits]
    missing += [row[0] for row in man_page.linux_rows(messages)
                if f"{plain(row[0])} {plain(row[1])}" not in diagnostics]
    usage = man_page.list_items(man_page.section(lines, "## Usage"))
    missing += [item for item in usage if plain(item) not in flat(text)]
    manager = man_page.clipboard_manager(lines)
    if plain(manager) not in page_section(text, "Over ssh", "Waiting for peers", indent=" +"):
        missing.append(manager)
    if missing:
        sys.exit(f"check_man_page.py: the man page lacks the README's {missing}")


if __name__ == "__main__":
    main()
