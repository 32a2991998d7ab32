"""Helpers shared by the table generators: C string literals."""


def c_string(text):
    """`text` as a C string literal: printable ASCII as is, anything else as octal UTF-8 escapes."""
    out = ['"']
    for ch in text:
        code = ord(ch)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 0x20 <= code < 0x7F:
            out.append(ch)
        else:
            # Octal escapes of the UTF-8 bytes: never merge with a following hex digit.
            out.extend("\\%03o" % b for b in ch.encode("utf-8"))
    out.append('"')
    return "".join(out)
