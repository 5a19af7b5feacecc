#!/usr/bin/env python3
"""Writes clipin(1) from doc/clipin.1.in, with the README's usage, exit statuses and messages.

    man_page.py README.md clipin.1.in VERSION DATE OUTPUT

The template's lines @README_SYNOPSIS@, @README_USAGE@, @README_EXIT_STATUS@ and
@README_MESSAGES@ become the README's usage block, the list under it, and the two tables under
"Exit status and messages", row for row, so that a row added to the README is in the next man
page too; @README_CLIPBOARD_MANAGER@ becomes the paragraph of "Over ssh" that says which programs
count as a clipboard manager. Message rows whose "when" begins with "Windows:" are left out: the
page is installed on Linux only. A part that is missing or empty stops the build rather than leave a hole in the page.
"""
import re
import sys


def fail(what):
    sys.exit(f"man_page.py: {what}")


def section(lines, heading):
    """The lines under a Markdown heading, up to the next heading of any level."""
    try:
        start = lines.index(heading) + 1
    except ValueError:
        fail(f"the README has no heading {heading!r}")
    in_code = False
    for end in range(start, len(lines)):
        in_code ^= lines[end].startswith("```")
        if lines[end].startswith("#") and not in_code:
            return lines[start:end]
    return lines[start:]


def roff_text(text):
    """Markdown inline text as roff: `code` bold with its <names> in italics, **bold**, links
    as their text, and backslashes and minus signs escaped."""
    out = []
    for i, part in enumerate(re.split(r"(`[^`]*`)", text)):
        if i % 2:
            code = part[1:-1].replace("\\", "\\e").replace("-", "\\-")
            code = re.sub(r"<([^<>]+)>", r"\\fI\1\\fB", code)
            out.append(f"\\fB{code}\\fR")
            continue
        part = part.replace("\\", "\\e")
        part = re.sub(r"\[([^\]]+)\]\([^)]*\)", r"\1", part)
        part = re.sub(r"\*\*([^*]+)\*\*", r"\\fB\1\\fR", part)
        part = part.replace("\u2014", "\\(em").replace("\u2013", "\\(en")
        out.append(part)
    return "".join(out)


def roff_line(text):
    """One line of running text; a leading dot or quote would make it a request."""
    text = roff_text(text)
    return "\\&" + text if text[:1] in (".", "'") else text


def sentence(text):
    text = text.strip()
    text = text[:1].upper() + text[1:]
    return text if text.endswith((".", "!", "?")) else text + "."


def table_cells(line):
    """A table row's cells, split at bars outside code spans; \\| is a bar inside a cell."""
    cells, cell, in_code, i = [], "", False, 0
    line = line.strip()[1:]
    if line.endswith("|") and not line.endswith("\\|"):
        line = line[:-1]
    while i < len(line):
        c = line[i]
        if c == "\\" and line[i + 1:i + 2] == "|":
            cell, i = cell + "|", i + 2
            continue
        if c == "`":
            in_code = not in_code
        if c == "|" and not in_code:
            cells.append(cell.strip())
            cell = ""
        else:
            cell += c
        i += 1
    cells.append(cell.strip())
    return cells


def table(lines, first_header):
    """The header and the rows of the table whose first column is named first_header."""
    rows, found = [], None
    for line in lines + [""]:
        if line.startswith("|"):
            rows.append(table_cells(line))
            continue
        if rows and rows[0][0] == first_header:
            found = rows
            break
        rows = []
    if not found or len(found) < 3:
        fail(f"the README has no table with a column {first_header!r} and rows under it")
    header, body = found[0], found[2:]
    for row in body:
        if len(row) != len(header):
            fail(f"a row of the {first_header!r} table has {len(row)} cells, not {len(header)}")
    return header, body


def synopsis(usage):
    try:
        start = usage.index("```sh") + 1
        end = usage.index("```", start)
    except ValueError:
        fail("the README's Usage has no ```sh block")
    out = []
    for line in usage[start:end]:
        command = line.split("#", 1)[0].strip()
        if command:
            words = command.replace("\\", "\\e").replace("-", "\\-")
            out += [".br"] if out else []
            out.append(re.sub(r"\bclipin\b", r"\\fBclipin\\fR", words))
    if not out:
        fail("the README's usage block is empty")
    return out


def list_items(usage):
    """The items of the list under the usage block, each joined into one line."""
    items = []
    for line in usage:
        if line.startswith("- "):
            items.append(line[2:].strip())
        elif line.startswith("  ") and line.strip() and items:
            items[-1] += " " + line.strip()
    if not items:
        fail("the README's Usage has no list")
    return items


def paragraph(lines, opening):
    """The paragraph that begins with `opening`, joined into one line."""
    for start, line in enumerate(lines):
        if line.startswith(opening):
            end = start
            while end < len(lines) and lines[end].strip():
                end += 1
            return " ".join(part.strip() for part in lines[start:end])
    fail(f"the README has no paragraph beginning {opening!r}")


# The README's word on which programs count as a clipboard manager, in its "Over ssh".
MANAGER_HEADING, MANAGER_OPENING = "### Over ssh", "The clipboard manager is"


def clipboard_manager(lines):
    return paragraph(section(lines, MANAGER_HEADING), MANAGER_OPENING)


def usage_list(usage):
    """One indented paragraph an item."""
    out = []
    for item in list_items(usage):
        out += [".IP \\(bu 2", roff_line(item)]
    return out


def exit_statuses(lines):
    header, rows = table(lines, "status")
    out = []
    for row in rows:
        out += [".TP", f"\\fB{roff_text(row[0].strip('`'))}\\fR", roff_line(sentence(row[1]))]
    return out


def linux_rows(rows):
    """The message rows that hold on Linux: all but those whose "when" begins "Windows:"."""
    return [row for row in rows if not row[1].startswith("Windows:")]


def messages(lines):
    header, rows = table(lines, "message")
    out = []
    for row in linux_rows(rows):
        effects = [sentence(f"{name}: {value}") for name, value in zip(header[2:], row[2:])
                   if value not in ("", "\u2014", "-")]
        out += [".TP", roff_line(row[0]), roff_line(sentence(row[1]))]
        if effects:
            out.append(roff_line(" ".join(effects)))
    if not out:
        fail("the README's message table has no row for Linux")
    return out


def main():
    if len(sys.argv) != 6:
        fail("usage: man_page.py README TEMPLATE VERSION DATE OUTPUT")
    readme, template, version, date, output = sys.argv[1:]
    lines = open(readme, encoding="utf-8").read().splitlines()
    usage = section(lines, "## Usage")
    statuses = section(lines, "### Exit status and messages")
    parts = {
        "@README_SYNOPSIS@": synopsis(usage),
        "@README_USAGE@": usage_list(usage),
        "@README_EXIT_STATUS@": exit_statuses(statuses),
        "@README_MESSAGES@": messages(statuses),
        "@README_CLIPBOARD_MANAGER@": [roff_line(clipboard_manager(lines))],
    }
    page = []
    for line in open(template, encoding="utf-8").read().splitlines():
        if line in parts:
            page += parts.pop(line)
        else:
            page.append(line.replace("@PROJECT_VERSION@", version).replace("@CLIPIN_RELEASE_DATE@", date))
    if parts:
        fail(f"the template lacks {', '.join(parts)}")
    with open(output, "w", encoding="utf-8") as out:
        out.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
