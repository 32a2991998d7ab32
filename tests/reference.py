"""The tests' references: pydicom's bundled files as a corpus, the header dicts pydicom makes of
them (in the form parse_header returns), and a pure-Python implementation of the metadata mapping
and series grouping rules, written independently of the module as an oracle. The benchmarks import
it too (what a caller would otherwise run in Python)."""

import decimal
import math
import operator
import pathlib
import re


def corpus_files():
    """Every DICOM file bundled with pydicom (test and charset files)."""
    import pydicom.data

    base = pathlib.Path(pydicom.data.__file__).parent
    return sorted((base / "test_files").glob("*.dcm")) + sorted((base / "charset_files").glob("*.dcm"))


# ---------------------------------------------------------------------------------------------
# Header dicts built with pydicom (the 26 default keywords; ints, floats, strs and lists of them).

DEFAULT_HEADER_KEYWORDS = [
    "AcquisitionDate", "AcquisitionDateTime", "AcquisitionTime", "Columns", "ImageOrientationPatient",
    "ImagePositionPatient", "InstanceNumber", "OperatorsName", "PatientAge", "PatientBirthDate", "PatientID",
    "PatientName", "PatientSex", "PatientWeight", "ProtocolName", "Rows", "SeriesDate", "SeriesDescription",
    "SeriesInstanceUID", "SeriesNumber", "SeriesTime", "StudyDate", "StudyDescription", "StudyInstanceUID",
    "StudyTime", "TimezoneOffsetFromUTC",
]
INT_VRS = {"IS", "SL", "SS", "UL", "US"}
FLOAT_VRS = {"FL", "FD", "DS"}


def _convert(items, kind):
    try:
        return [kind(x) for x in items]
    except (TypeError, ValueError, OverflowError):
        return None


def element_value(elem):
    import pydicom.multival

    if elem.VR == "SQ":
        return "Sequence not supported"
    v = elem.value
    items = list(v) if isinstance(v, (pydicom.multival.MultiValue, list, tuple)) else [v]
    items = [x for x in items if x is not None and x != ""] if len(items) == 1 else items
    if not items:
        return None
    if elem.VR in INT_VRS:
        out, bad = _convert(items, int), "Invalid int value"
    elif elem.VR in FLOAT_VRS:
        out, bad = _convert(items, float), "Invalid float value"
    else:
        out, bad = _convert(items, str), "Invalid string value"
    if out is None:
        return bad
    return out[0] if len(out) == 1 else out


def header_from_dataset(ds):
    header = {}
    for keyword in DEFAULT_HEADER_KEYWORDS:
        if keyword in ds:
            header[keyword] = element_value(ds[keyword])
    return header


def corpus_headers():
    """[(file name, header dict)] for every bundled file pydicom reads."""
    import pydicom

    out = []
    for path in corpus_files():
        try:
            ds = pydicom.dcmread(path, stop_before_pixels=True, force=True)
            out.append((path.name, header_from_dataset(ds)))
        except Exception:  # noqa: BLE001 - a file pydicom cannot read is simply not part of the corpus
            continue
    return out


# ---------------------------------------------------------------------------------------------
# The metadata mapping and series grouping rules in plain Python.



AGE_RE = re.compile(r"(?P<value>[0-9]+)(?P<scale>[dwmyDWMY])?")
UID_TIMESTAMP_RE = re.compile(r"\d+(\.\d+)*\.(?P<timestamp>(19|20)\d{12,})(\.\d+)*")
OFFSET_RE = re.compile(r"[+-]\d{4}\Z")
INT_RE = re.compile(r"[+-]?[0-9]+\Z")
FLOAT_RE = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\Z")
FLOAT_WORDS = {"inf", "infinity", "nan"}

# Unicode White_Space.
WHITE_SPACE = "\t\n\x0b\x0c\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + "\u2028\u2029\u202f\u205f\u3000"

I64_MIN, I64_MAX = -(2**63), 2**63 - 1
NS = 10**9
DAY_NS = 86400 * NS

# ---------------------------------------------------------------------------------------------
# Header values as the module converts them from Python.


def _int64(v):
    """v as a 64-bit int through the index protocol, or None."""
    try:
        i = operator.index(v)
    except TypeError:
        return None
    return i if I64_MIN <= i <= I64_MAX else None


def _utf8(s):
    try:
        s.encode("utf-8")
        return True
    except UnicodeEncodeError:  # lone surrogates
        return False


def to_value(v):
    """(kind, payload) of a Python value: kinds Int, Float, Str, StrList, IntList, FloatList, None,
    Unsupported."""
    if v is None:
        return ("None", None)
    i = _int64(v)
    if i is not None:
        return ("Int", i)
    if isinstance(v, (int, float)):
        try:
            return ("Float", float(v))
        except OverflowError:
            pass
    elif isinstance(v, str):
        if _utf8(v):
            return ("Str", v)
    elif isinstance(v, (list, tuple, bytes, bytearray, range)):
        items = list(v)
        if all(isinstance(i, str) and _utf8(i) for i in items):
            return ("StrList", items)
        ints = [_int64(i) for i in items]
        if all(i is not None for i in ints):
            return ("IntList", ints)
        try:
            floats = [float(n) if n is not None else float(i) if isinstance(i, (int, float)) else None
                      for n, i in zip(ints, items)]
            if all(f is not None for f in floats):
                return ("FloatList", floats)
        except OverflowError:
            pass
    return ("Unsupported", "Unsupported type: " + repr(v))


def float_text(d):
    if math.isnan(d):
        return "NaN"
    if math.isinf(d):
        return "inf" if d > 0 else "-inf"
    text = format(decimal.Decimal(repr(d)), "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


def display(value):
    kind, p = value
    if kind == "Int":
        return str(p)
    if kind == "Float":
        return float_text(p)
    if kind == "Str":
        return p
    if kind == "StrList":
        return "[" + ", ".join(p) + "]"
    if kind == "IntList":
        return "[" + ", ".join(map(str, p)) + "]"
    if kind == "FloatList":
        return "[" + ", ".join(map(float_text, p)) + "]"
    if kind == "None":
        return ""
    return "Unsupported(" + p + ")"


def get_field(header, name):
    if name not in header:
        return None
    kind, p = to_value(header[name])
    if kind == "Int":
        return p
    if kind == "Float":
        return p if math.isfinite(p) else None
    if kind == "Str":
        return p
    if kind == "StrList":
        if not p:
            return None
        return p[0] if len(p) == 1 else list(p)
    return None


def get_string(header, name):
    v = get_field(header, name)
    if isinstance(v, str):
        return v
    if isinstance(v, list):
        for item in v:
            if isinstance(item, str):
                return item
    return None


def parse_int64(text):
    if not INT_RE.match(text):
        return None
    n = int(text)
    return n if I64_MIN <= n <= I64_MAX else None


def parse_float(text):
    body = text[1:] if text[:1] in "+-" else text
    if body.lower() in FLOAT_WORDS or FLOAT_RE.match(text):
        return float(text)
    return None


# ---------------------------------------------------------------------------------------------
# Dates: proleptic Gregorian day numbers, instants as nanoseconds since 1970-01-01 UTC.


def days_from_civil(y, m, d):
    y -= m <= 2
    era = (y if y >= 0 else y - 399) // 400
    yoe = y - era * 400
    doy = (153 * (m + (-3 if m > 2 else 9)) + 2) // 5 + d - 1
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 719468


def civil_from_days(z):
    z += 719468
    era = (z if z >= 0 else z - 146096) // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    y = yoe + era * 400
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d = doy - (153 * mp + 2) // 5 + 1
    m = mp + (3 if mp < 10 else -9)
    return y + (m <= 2), m, d


def days_in_month(y, m):
    if m == 2:
        return 29 if (y % 4 == 0 and (y % 100 != 0 or y % 400 == 0)) else 28
    return 30 if m in (4, 6, 9, 11) else 31


def local_ns(y, mo, d, h=0, mi=0, s=0, ns=0):
    """Nanoseconds of a wall-clock time, or None if it is not a valid date and time (a second of 60
    is the first second of the next minute)."""
    if not (1 <= mo <= 12 and 1 <= d <= days_in_month(y, mo) and h <= 23 and mi <= 59 and s <= 60):
        return None
    return days_from_civil(y, mo, d) * DAY_NS + ((h * 60 + mi) * 60 + s) * NS + ns


def _fraction(digits):
    digits = digits[:9]
    return int(digits.ljust(9, b"0"))


# Date-time formats of DICOM date-times ("%Y%m%d%H%M%S", with a fraction, "%Y%m%d%H%M"; "%Y%m%d%H"
# never makes a time); every number field reads greedily, without giving back.
DT_FORMATS = [
    re.compile(rb"([0-9]{1,4}+)([0-9]{1,2}+)([0-9]{1,2}+)([0-9]{1,2}+)([0-9]{1,2}+)([0-9]{1,2}+)()"),
    re.compile(rb"([0-9]{1,4}+)([0-9]{1,2}+)([0-9]{1,2}+)([0-9]{1,2}+)([0-9]{1,2}+)([0-9]{1,2}+)(?:\.([0-9]++))?"),
    re.compile(rb"([0-9]{1,4}+)([0-9]{1,2}+)([0-9]{1,2}+)([0-9]{1,2}+)([0-9]{1,2}+)()()"),
]
DATE_FORMAT = re.compile(rb"([0-9]{1,4}+)([0-9]{1,2}+)([0-9]{1,2}+)")


def parse_dicom_datetime(text):
    """(utc_ns, offset_seconds) or None."""
    b = text.encode("utf-8", "surrogatepass")
    offset = 0
    if len(b) >= 6 and b[-5:-4] in (b"+", b"-"):
        suffix, b = b[-5:], b[:-5]
        hours = parse_int64(suffix[1:3].decode("utf-8", "replace"))
        minutes = parse_int64(suffix[3:5].decode("utf-8", "replace"))
        if hours is not None and minutes is not None:
            secs = (hours * 3600 + minutes * 60) * (-1 if suffix[:1] == b"-" else 1)
            if abs(secs) < 86400:
                offset = secs
    for fmt in DT_FORMATS:
        m = fmt.fullmatch(b)
        if m:
            g = m.groups()
            y, mo, d, h, mi = (int(x) for x in g[:5])
            s = int(g[5]) if g[5] else 0
            ns = _fraction(g[6]) if g[6] else 0
            t = local_ns(y, mo, d, h, mi, s, ns)
            if t is not None:
                return t - offset * NS, offset
    m = DATE_FORMAT.fullmatch(b)
    if m:
        t = local_ns(*(int(g) for g in m.groups()))
        if t is not None:
            return t - offset * NS, offset
    return None


def _wall(ts):
    utc_ns, offset = ts
    t = utc_ns + offset * NS
    days, rest = divmod(t, DAY_NS)
    y, m, d = civil_from_days(days)
    secs, ns = divmod(rest, NS)
    return y, m, d, secs // 3600, secs // 60 % 60, secs % 60, ns


def label_text(ts):
    y, m, d, hh, mm, ss, _ = _wall(ts)
    return f"{y:04d}-{m:02d}-{d:02d}T{hh:02d}-{mm:02d}-{ss:02d}"


def rfc3339(ts):
    y, m, d, hh, mm, ss, ns = _wall(ts)
    frac = ""
    if ns:
        frac = "." + (f"{ns // 1000000:03d}" if ns % 1000000 == 0 else f"{ns // 1000:06d}" if ns % 1000 == 0 else f"{ns:09d}")
    off = ts[1]
    sign = "-" if off < 0 else "+"
    off = abs(off)
    return f"{y:04d}-{m:02d}-{d:02d}T{hh:02d}:{mm:02d}:{ss:02d}{frac}{sign}{off // 3600:02d}:{off % 3600 // 60:02d}"


# ---------------------------------------------------------------------------------------------
# The mapping.


def get_timestamp(header, prefix):
    if prefix not in ("Study", "Series", "Acquisition"):
        return None
    text = ""
    if prefix == "Acquisition":
        text = get_string(header, "AcquisitionDateTime") or ""
    if not text:
        date = get_string(header, prefix + "Date")
        if date is not None:
            text = date + (get_string(header, prefix + "Time") or "")
    if not text and prefix in ("Study", "Series"):
        uid = get_string(header, prefix + "InstanceUID")
        if uid is not None:
            m = UID_TIMESTAMP_RE.search(uid)
            if m:
                text = m.group("timestamp")[:14]
    if not text:
        return None
    if not OFFSET_RE.search(text):
        tz = get_string(header, "TimezoneOffsetFromUTC")
        if tz is not None:
            text += tz if tz[:1] in ("+", "-") and tz else "+" + tz
    return parse_dicom_datetime(text)


def parse_person_name(text):
    """(given, family), each possibly None."""
    if "^" in text:
        parts = text.split("^")
        family = parts[0].strip(WHITE_SPACE) or None
        given = parts[1].strip(WHITE_SPACE) or None
        return given, family
    if " " in text:
        before, after = text.rsplit(" ", 1)
        return before.strip(WHITE_SPACE), after.strip(WHITE_SPACE)
    return None, text.strip(WHITE_SPACE)


def _age(header, acquired):
    age = get_string(header, "PatientAge")
    if age is not None:
        m = AGE_RE.search(age)
        if m:
            value = parse_int64(m.group("value"))
            if value is None:
                return None
            scale = (m.group("scale") or "").upper()
            factor = {"W": 604800.0, "M": 2592000.0, "D": 86400.0}.get(scale, 31557600.0)
            seconds = float(value) * factor
            return I64_MAX if seconds >= 9223372036854775807.0 else int(seconds)
    birth = parse_dicom_datetime(get_string(header, "PatientBirthDate") or "")
    if birth is None or acquired is None or acquired[0] < birth[0]:
        return None
    diff = acquired[0] - birth[0]
    return diff // NS


def get_morva_meta(header):
    out = {}
    cache = {}

    def ts(prefix):
        if prefix not in cache:
            cache[prefix] = get_timestamp(header, prefix)
        return cache[prefix]

    def first(order):
        for p in order:
            t = ts(p)
            if t is not None:
                return t
        return None

    name = get_string(header, "PatientName")
    given = family = None
    if name is not None:
        given, family = parse_person_name(name)
    v = get_string(header, "PatientID")
    if v is not None:
        out["subject.label"] = v
    if given is not None:
        out["subject.firstname"] = given
    if family is not None:
        out["subject.lastname"] = family
    v = get_string(header, "PatientSex")
    if v is not None:
        out["subject.sex"] = v
    study_uid = get_string(header, "StudyInstanceUID")
    if study_uid is not None:
        out["session.uid"] = study_uid
    session_ts = first(("Study", "Series", "Acquisition"))
    acquisition_ts = first(("Acquisition", "Series", "Study"))
    desc = get_string(header, "StudyDescription")
    if desc is not None and desc.strip(WHITE_SPACE):
        out["session.label"] = desc
    elif session_ts is not None:
        out["session.label"] = label_text(session_ts)
    elif study_uid is not None:
        out["session.label"] = study_uid
    age = _age(header, acquisition_ts)
    if age is not None:
        out["session.age"] = str(age)
    w = get_field(header, "PatientWeight")
    if isinstance(w, (int, float)):
        out["session.weight"] = float_text(float(w))
    elif isinstance(w, str):
        d = parse_float(w)
        if d is not None:
            out["session.weight"] = float_text(d)
    ops = get_field(header, "OperatorsName")
    names = [o for o in ops if isinstance(o, str)] if isinstance(ops, list) else [ops] if isinstance(ops, str) else []
    operators = []
    for n in names:
        g, f = parse_person_name(n)
        if g is not None and f is not None:
            operators.append(g + " " + f)
        elif g is not None or f is not None:
            operators.append(g if g is not None else f)
    if operators:
        out["session.operator"] = ", ".join(operators)
    if session_ts is not None:
        out["session.timestamp"] = rfc3339(session_ts)
    series_uid = get_string(header, "SeriesInstanceUID")
    if series_uid is not None:
        out["acquisition.uid"] = series_uid
    base = get_string(header, "SeriesDescription")
    if base is None:
        base = get_string(header, "ProtocolName")
    if base is None and acquisition_ts is not None:
        base = label_text(acquisition_ts)
    if base is None:
        base = series_uid
    if base is not None:
        n = get_field(header, "SeriesNumber")
        number = n if isinstance(n, int) else parse_int64(n) if isinstance(n, str) else None
        out["acquisition.label"] = f"{number} - {base}" if number is not None else base
    if acquisition_ts is not None:
        out["acquisition.timestamp"] = rfc3339(acquisition_ts)
    return out


# ---------------------------------------------------------------------------------------------
# Grouping.


def erfc_approx(z):
    t = 1.0 / (1.0 + 0.5 * z)
    return t * math.exp(
        -z * z - 1.26551223 + t * (1.00002368 + t * (0.37409196 + t * (0.09678418 + t * (-0.18628806 + t * (
            0.27886807 + t * (-1.13520398 + t * (1.48851587 + t * (-0.82215223 + t * 0.17087277)))))))))


def tag_key(header, tags):
    return tuple(display(to_value(header[t])) if t in header else "" for t in tags)


def _f64_list(header, tag):
    if tag not in header:
        return None
    kind, p = to_value(header[tag])
    if kind == "FloatList":
        return p
    if kind == "IntList":
        return [float(i) for i in p]
    return None


def score_by_euclidean(headers, tag):
    n = len(headers)
    vectors = [v for v in (_f64_list(h, tag) for h in headers) if v is not None]
    if len(vectors) != n or n < 2:
        return [0] * n
    d = [0.0] * n
    for i in range(n - 1):
        a, b = vectors[i], vectors[i + 1]
        m = min(len(a), len(b))
        d[i] = math.sqrt(sum((a[c] - b[c]) * (a[c] - b[c]) for c in range(m)))
    mean = sum(d) / n
    variance = sum((x - mean) * (x - mean) for x in d) / n
    jumps = [0] * n
    if variance != 0:
        s = math.sqrt(variance) * 1.4142135623730951
        for o in range(n):
            z = abs(d[o] - mean) / s
            p = 1.0 - (1.0 - erfc_approx(z))
            if p < 0.01 and o + 1 < n:
                for k in range(o + 1, n):
                    jumps[k] += 1
    odd = sum(c % 2 for c in jumps)
    majority = 1 if odd >= n - odd else 0
    return [30 if c % 2 != majority else 0 for c in jumps]


def score_by_matrix_size(headers):
    keys = [tag_key(h, ("Rows", "Columns")) for h in headers]
    counts = {}
    for k in keys:
        counts[k] = counts.get(k, 0) + 1
    best = max(counts.values())
    reference = min((k for k, c in counts.items() if c == best), key=_byte_key)
    return [0 if k == reference else 30 for k in keys]


def _byte_key(key):
    return tuple(s.encode("utf-8", "surrogatepass") for s in key)


def group_series(pairs, group_by_tags, split_localizer):
    """List of (paths, is_localizer)."""
    tags = list(group_by_tags) or ["StudyInstanceUID", "SeriesInstanceUID"]
    buckets = {}
    for path, header in pairs:
        buckets.setdefault(tag_key(header, tags), []).append((path, header))
    out = []
    for key in sorted(buckets, key=_byte_key):
        members = buckets[key]
        if split_localizer and all("InstanceNumber" in h for _, h in members):
            def number(pair):
                kind, p = to_value(pair[1]["InstanceNumber"])
                return p if kind == "Int" else 0

            members = sorted(members, key=number)
            headers = [h for _, h in members]
            tests = [score_by_euclidean(headers, "ImageOrientationPatient"),
                     score_by_euclidean(headers, "ImagePositionPatient"), score_by_matrix_size(headers)]
            total = 90.0
            main, localizers = [], []
            for k, (path, _) in enumerate(members):
                score = sum(t[k] for t in tests)
                (localizers if score / total >= 0.5 else main).append(path)
            out.append((main, False))
            if localizers:
                out.append((localizers, True))
        else:
            out.append(([p for p, _ in members], False))
    return out
