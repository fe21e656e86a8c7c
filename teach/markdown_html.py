"""The gallery's Markdown as HTML, for a browser to open at a section.

Renders the Markdown that teach/mistakes.py writes, and nothing more:
headings (each with the id a Markdown renderer gives it, so that a link to
`docs/mistakes.md#5-...` works on `docs/mistakes.html#5-...` too), fenced
blocks, tables, lists of `- ` items, paragraphs, and in text `code`,
**bold**, *italic* and [links](...). An HTML comment on a line of its own
is kept as it is: the gallery marks its one-run evidence with them. Every
other character that means something in HTML is escaped, so a tool's
report is shown as it was written.
"""

import re
from html import escape

HEADING = re.compile(r"(#{1,6}) (.*)")
FENCE = "```"
COMMENT = re.compile(r"<!--.*-->")
TABLE_RULE = re.compile(r"\|(?:\s*:?-+:?\s*\|)+")
# In text: a code span, or a link, whose text may hold code and brackets
# ("[3. ... `delete[]`](#3-...)"); and between them bold, then italic.
CODE_OR_LINK = re.compile(r"`([^`]*)`|\[((?:`[^`]*`|[^\[\]`]|\[[^\]]*\])*)\]\(([^)\s]+)\)")
LINK = re.compile(r"\[((?:[^\[\]]|\[[^\]]*\])*)\]\([^)\s]+\)")
BOLD = re.compile(r"\*\*(.+?)\*\*")
ITALIC = re.compile(r"\*(.+?)\*")


def slug(heading):
    """The id of a heading: its text in lower case, without marks, its
    spaces as hyphens ("5. I delete ..." is "5-i-delete-...")."""
    return re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")


def inline(text):
    """A line of text with its code, links and emphasis, escaped."""
    out, done = [], 0
    for found in CODE_OR_LINK.finditer(text):
        out.append(emphasis(text[done:found.start()]))
        code, words, href = found.groups()
        if code is not None:
            out.append(f"<code>{escape(code, quote=False)}</code>")
        else:
            out.append(f'<a href="{escape(href)}">{inline(words)}</a>')
        done = found.end()
    out.append(emphasis(text[done:]))
    return "".join(out)


def emphasis(text):
    """Text with neither code nor links, escaped, its bold and italic marked."""
    text = BOLD.sub(r"<strong>\1</strong>", escape(text, quote=False))
    return ITALIC.sub(r"<em>\1</em>", text)


def plain(text):
    """A heading's text as a reader sees it: without its marks."""
    return LINK.sub(r"\1", text).replace("`", "").replace("*", "")


def cells(row):
    """A table row's cells, split at the pipes that are not escaped."""
    parts = re.split(r"(?<!\\)\|", row.strip())[1:-1]
    return [part.strip().replace("\\|", "|") for part in parts]


def table(lines):
    head, *rows = [cells(line) for line in lines]
    out = ["<table>", "<thead><tr>" + "".join(f"<th>{inline(c)}</th>" for c in head)
           + "</tr></thead>", "<tbody>"]
    out += ["<tr>" + "".join(f"<td>{inline(c)}</td>" for c in row) + "</tr>" for row in rows]
    return out + ["</tbody>", "</table>"]


def html_of(markdown):
    """The HTML of a Markdown text, block by block."""
    lines = markdown.splitlines()
    out = []
    k = 0
    while k < len(lines):
        line = lines[k]
        # A fenced block: its lines as they are, up to the closing fence.
        if line.startswith(FENCE):
            kind = line[len(FENCE):].strip()
            end = next((n for n in range(k + 1, len(lines)) if lines[n].startswith(FENCE)),
                       len(lines))
            body = escape("\n".join(lines[k + 1:end]), quote=False)
            attribute = f' class="language-{escape(kind)}"' if kind else ""
            out.append(f"<pre><code{attribute}>{body}</code></pre>")
            k = end + 1
            continue
        heading = HEADING.fullmatch(line)
        if heading:
            level, text = len(heading[1]), heading[2].strip()
            out.append(f'<h{level} id="{escape(slug(plain(text)))}">{inline(text)}</h{level}>')
        elif COMMENT.fullmatch(line.strip()):
            out.append(line.strip())
        elif line.startswith("|") and k + 1 < len(lines) and \
                TABLE_RULE.fullmatch(lines[k + 1].strip()):
            rows = [line]
            k += 2
            while k < len(lines) and lines[k].startswith("|"):
                rows.append(lines[k])
                k += 1
            out += table(rows)
            continue
        elif line.startswith("- "):
            out.append("<ul>")
            while k < len(lines) and lines[k].startswith("- "):
                out.append(f"<li>{inline(lines[k][2:])}</li>")
                k += 1
            out.append("</ul>")
            continue
        elif line.strip():
            # A paragraph: this line and those after it up to a blank line
            # or the start of another block.
            text = [line.strip()]
            while k + 1 < len(lines) and lines[k + 1].strip() and not starts_block(lines[k + 1]):
                k += 1
                text.append(lines[k].strip())
            out.append(f"<p>{inline(' '.join(text))}</p>")
        k += 1
    return "\n".join(out) + "\n"


def starts_block(line):
    return (line.startswith((FENCE, "|", "- ")) or HEADING.fullmatch(line) is not None
            or COMMENT.fullmatch(line.strip()) is not None)
