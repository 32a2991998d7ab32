"""Names for the shapes that morva_file_rs.dcm hands out and takes in, for annotating code that uses it.

    from morva_file_rs.typing import HeaderValue, HeaderRow

    def rows_of(data: bytes) -> list[HeaderRow]:
        return dcm.parse_header_full(data)

They are ordinary runtime objects (type aliases and TypedDicts), so they import anywhere; the
functions themselves return plain dicts and lists.
"""
import os
from typing import TypeAlias, TypedDict

__all__ = ["DeidReportEntry", "HeaderRow", "HeaderValue", "StrPath", "ValidationReport"]

# One element's value in a header dict: a number, a text, a list of one of those, or None for an
# empty element. An element without a usable value (a sequence, an undecodable number) is a text
# saying why, such as "Sequence not supported".
HeaderValue: TypeAlias = int | float | str | list[str] | list[int] | list[float] | None

# A file path as open() takes it: str (a surrogate-escaped name from os.listdir included) or
# os.PathLike. Plain bytes are not a path here: everywhere in this API bytes are file contents.
StrPath: TypeAlias = str | os.PathLike[str] | os.PathLike[bytes]


class HeaderRow(TypedDict):
    """One element of parse_header_full, in document order."""

    path: str  # field path, e.g. "ReferencedImageSequence.0.ReferencedSOPInstanceUID"
    keyword: str  # standard keyword, private dictionary name, "Item #0", or "(unknown)"
    tag: str  # "(0010,0010)"; empty for item rows
    depth: int  # 0 at the top level; items one deeper than their sequence
    is_sq: bool  # sequences and their item rows
    value: str  # the value's text; "(2 items)" for sequences; empty for item rows


class DeidReportEntry(TypedDict):
    """One touched field of a de-identification run with report."""

    path: str
    action: str  # e.g. "replace-with", "hash-uid", "remove-private-tags"
    selector: str  # the profile entry's name or "/regex/" that matched
    value_before: str | None  # None: no readable element before
    value_after: str | None  # None: no readable element after (removed)


class ValidationReport(TypedDict):
    """A profile's validation result: nothing in `errors` means the profile can be used."""

    warnings: list[str]
    errors: list[str]
