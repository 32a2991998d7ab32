"""Runs the whole job on the sample files that pydicom bundles: one Context reads each header up to
the pixels, de-identifies the file with the example research profile, renames it by the profile's
rules and groups the results into series; then the single functions are shown one by one."""
import collections
import pathlib

import pydicom.data

import morva_file_rs.dcm as dcm


def deidentify_all(files, profile_text):
    ctx = dcm.Context().include_tags(["Modality", "SOPInstanceUID"]).deid_profile(profile_text)
    actions = collections.Counter()
    pairs, failed, skipped = [], [], 0
    example = None
    for path in files:
        if not ctx.matches_file_filter(path.name):
            skipped += 1
            continue
        try:
            head = ctx.read_until_pixels(str(path))
            ctx.parse_header(head)
            out, report = ctx.deid_header_with_report(path.read_bytes())
            new_name = ctx.rename_file(path.name, out) or path.name
        except ValueError as e:
            failed.append((path.name, str(e)))
            continue
        actions.update(entry["action"] for entry in report)
        header = ctx.parse_header(out)
        pairs.append((new_name, header))
        if example is None and header.get("PatientName"):
            example = (path.name, new_name, report, header)
    groups = ctx.group_series(pairs)
    print(f"One Context, research profile: {len(pairs)} files de-identified, {len(failed)} refused, "
          f"{skipped} outside the file filter; {len(groups)} series, "
          f"{sum(g.is_localizer for g in groups)} localizer group(s)")
    print("  changes by action: " + ", ".join(f"{a} {n}" for a, n in sorted(actions.items())))
    for name, error in failed[:3]:
        print(f"  refused {name}: {error}")
    if example:
        name, new_name, report, header = example
        print(f"  {name} -> {new_name}")
        for entry in [e for e in report if e["action"] not in ("remove-private-tags",)][:6]:
            print(f"    {entry['action']:<18} {entry['path']:<28} {entry['value_before']!s:<28} -> {entry['value_after']}")
        meta = ctx.get_morva_meta(header)
        print("    metadata: " + ", ".join(f"{k}={v}" for k, v in sorted(meta.items())))
    print()


def main():
    base = pathlib.Path(pydicom.data.__file__).parent
    files = sorted((base / "test_files").glob("*.dcm")) + sorted((base / "charset_files").glob("*.dcm"))
    profiles = pathlib.Path(__file__).parent / "profiles"
    deidentify_all(files, (profiles / "research.yaml").read_text())
    read = failed = 0
    pairs = []
    print(f"{'file':<42} {'Part10':<6} {'rows':>5}  patient / modality-independent summary")
    for path in files:
        data = path.read_bytes()
        part10 = dcm.is_dicom_part10(str(path))
        try:
            header = dcm.parse_header(data, ["Modality", "SOPClassUID"])
            rows = dcm.parse_header_full(data)
        except ValueError as e:
            failed += 1
            print(f"{path.name:<42} {str(part10):<6} {'-':>5}  {e}")
            continue
        read += 1
        pairs.append((path.name, header))
        meta = dcm.get_morva_meta(header)
        name = header.get("PatientName") or "(no name)"
        modality = header.get("Modality") or "?"
        size = f"{header.get('Rows', '?')}x{header.get('Columns', '?')}"
        print(f"{path.name:<42} {str(part10):<6} {len(rows):>5}  {name} | {modality} | {size} | "
              f"session {meta.get('session.timestamp', '-')}")
    print(f"\n{read} files read, {failed} rejected with the reader's message")
    groups = dcm.group_series(pairs, [], True)
    localizers = sum(g.is_localizer for g in groups)
    print(f"{len(groups)} series by study and series UID, {localizers} localizer group(s) split off")

    ct = base / "test_files" / "CT_small.dcm"
    head = dcm.read_until_pixels(str(ct))
    print(f"\nread_until_pixels({ct.name}): {len(head)} of {ct.stat().st_size} bytes, "
          f"PatientName {dcm.parse_header(head)['PatientName']!r}")
    made = dcm.create_dcm_as_bytes({"PatientName": "Demo^Patient", "PatientID": "DEMO1", "Rows": 2})
    print(f"create_dcm_as_bytes: {len(made)} bytes, reads back as {dcm.parse_header(made)['PatientName']!r}")

    print("\nDe-identification profiles:")
    for profile in sorted((pathlib.Path(__file__).parent / "profiles").glob("*.yaml")):
        report = dcm.DeidProfile.validate_yaml(profile.read_text())
        print(f"  {profile.name:<18} {len(report['errors'])} error(s), {len(report['warnings'])} warning(s)")
    print(f"  JSON schema of the profile format: {len(dcm.DeidProfile.schema())} characters")


if __name__ == "__main__":
    main()
