"""The gallery's Markdown as HTML: what a tool's report holds stays as it
was written, links and code in the gallery's own forms render, and the
committed docs/mistakes.html is docs/mistakes.md rendered, with a section
for each mistake's anchor."""

import unittest

from teach import gallery, mistakes
from teach.markdown_html import html_of

# Markdown, and what its HTML must hold.
CASES = [
    ("code is escaped", "a `<memory>` b", "<p>a <code>&lt;memory&gt;</code> b</p>"),
    ("a link whose text holds code with brackets",
     "[3. I use `delete[]` twice](#3-i-use-delete-twice)",
     '<a href="#3-i-use-delete-twice">3. I use <code>delete[]</code> twice</a>'),
    ("a link's text in brackets of its own", "[myArray[i] twice](#x)",
     '<a href="#x">myArray[i] twice</a>'),
    ("a link in code is code", "`operator new[](unsigned long)`",
     "<code>operator new[](unsigned long)</code>"),
    ("bold and italic", "**The rule.** *Compiler.* Builds",
     "<strong>The rule.</strong> <em>Compiler.</em> Builds"),
    ("text that looks like a tag", "a <b> & c", "a &lt;b&gt; &amp; c"),
    ("a paragraph over two lines", "one\ntwo\n\nthree", "<p>one two</p>\n<p>three</p>"),
    ("a heading's id, as the gallery's anchors are made",
     "## 7. My loop runs while i <= n, `one` too many",
     '<h2 id="7-my-loop-runs-while-i--n-one-too-many">'),
    ("a fenced block keeps its lines, a list or table in it is text",
     "```diff\n- a <b>\n| c |\n```",
     '<pre><code class="language-diff">- a &lt;b&gt;\n| c |</code></pre>'),
    ("a table, a pipe escaped in a cell",
     "| a | b |\n|---|---|\n| `x \\| y` | **z** |",
     "<tr><td><code>x | y</code></td><td><strong>z</strong></td></tr>"),
    ("a list", "- one\n- `two`\n\nafter",
     "<ul>\n<li>one</li>\n<li><code>two</code></li>\n</ul>\n<p>after</p>"),
    ("a comment on its line is kept, for the one-run evidence",
     "<!-- one run: x -->\n*From one run*", "<!-- one run: x -->\n<p><em>From one run</em></p>"),
]


class Rendering(unittest.TestCase):
    def test_each_form_renders(self):
        for name, markdown, holds in CASES:
            with self.subTest(name):
                self.assertIn(holds, html_of(markdown))


class CommittedGallery(unittest.TestCase):
    def test_the_html_is_the_markdown_rendered_with_every_mistake_a_section(self):
        page = mistakes.HTML_DOC.read_text()
        self.assertEqual(page, mistakes.html_page(mistakes.DOC.read_text()),
                         "docs/mistakes.html is out of date: run python3 -m teach.mistakes")
        for number, mistake in gallery.read_all().items():
            with self.subTest(number):
                self.assertIn(f'<h2 id="{mistake.anchor}">', page)


if __name__ == "__main__":
    unittest.main()
