"""Reads every sample file that pydicom bundles and prints what the module finds in each."""
import pathlib

import pydicom.data

import morva_file_rs.dcm as dcm


def main():
    base = pathlib.Path(pydicom.data.__file__).parent
    files = sorted((base / "test_files").glob("*.dcm")) + sorted((base / "charset_files").glob("*.dcm"))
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
