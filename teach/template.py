"""Pages and scripts filled from templates.

A template is a text with placeholders, `{{name}}`, each replaced by its
value. All are replaced in one pass, so a value that itself holds `{{...}}`
(a student's source on the step page) is left as it is; and a template
filled without a value for one of its placeholders is refused.
"""

import re
from pathlib import Path

TEMPLATES = Path(__file__).resolve().parent / "templates"
PLACEHOLDER = re.compile(r"\{\{([\w:-]+)\}\}")


def fill(text, values):
    """The text with each placeholder replaced by its value in `values`."""
    missing = sorted(set(PLACEHOLDER.findall(text)) - values.keys())
    if missing:
        raise ValueError(f"a template filled without a value for {', '.join(missing)}")
    return PLACEHOLDER.sub(lambda found: values[found[1]], text)


def filled(name, **values):
    """The template teach/templates/NAME, filled."""
    return fill((TEMPLATES / name).read_text(), values)
