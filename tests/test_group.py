"""group_series and DCMGroup through the Python API."""


import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import morva_file_rs
from morva_file_rs import dcm

import reference

AXIAL = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]
SAGITTAL = [0.0, 1.0, 0.0, 0.0, 0.0, -1.0]


def image(number, iop, ipp, matrix, study="1.2", series="1.2.3"):
    return {"StudyInstanceUID": study, "SeriesInstanceUID": series, "InstanceNumber": number,
            "ImageOrientationPatient": iop, "ImagePositionPatient": ipp, "Rows": matrix, "Columns": matrix}


def twenty_plus_two():
    """Twenty axial slices 2.5 mm apart, then two sagittal localizers at another position and matrix
    size; given in shuffled order."""
    pairs = [(f"s{i:02d}", image(i, AXIAL, [0.0, 0.0, 2.5 * (i - 1)], 512)) for i in range(1, 21)]
    pairs += [("loc1", image(21, SAGITTAL, [-100.0, 0.0, 20.0], 256)),
              ("loc2", image(22, SAGITTAL, [-100.0, 0.0, 20.0], 256))]
    order = [21, 3, 0, 19, 7, 20, 1, 2, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18]
    return [pairs[i] for i in order]


def result(groups):
    return [(g.paths, g.is_localizer) for g in groups]


def test_empty_input():
    assert dcm.group_series([], [], True) == []


def test_twenty_plus_two_localizers():
    groups = dcm.group_series(twenty_plus_two(), [], True)
    assert result(groups) == [([f"s{i:02d}" for i in range(1, 21)], False), (["loc1", "loc2"], True)]


def test_without_split_keeps_input_order():
    pairs = twenty_plus_two()
    assert result(dcm.group_series(pairs, [], False)) == [([p for p, _ in pairs], False)]


def test_one_missing_instance_number_keeps_group_whole():
    pairs = twenty_plus_two()
    del pairs[4][1]["InstanceNumber"]
    assert result(dcm.group_series(pairs, [], True)) == [([p for p, _ in pairs], False)]


def test_instance_number_of_any_kind_enables_split_and_sorts_as_zero():
    pairs = [(f"f{n}", {"InstanceNumber": v}) for n, v in ((1, 3), (2, "1"), (3, None), (4, 2), (5, [1]))]
    assert result(dcm.group_series(pairs, [], True)) == [(["f2", "f3", "f5", "f4", "f1"], False)]


def test_single_file_is_not_split():
    assert result(dcm.group_series([("only", image(1, AXIAL, [0.0, 0.0, 0.0], 512))], [], True)) == [
        (["only"], False)]


def test_matrix_size_alone_keeps_file_in_main_group():
    pairs = [(f"s{i:02d}", image(i, AXIAL, [0.0, 0.0, 2.5 * i], 256 if i == 7 else 512)) for i in range(1, 21)]
    assert result(dcm.group_series(pairs, [], True)) == [([p for p, _ in pairs], False)]


def test_string_orientation_disables_that_test():
    # Orientation would flag the two localizers; with one StrList it scores nothing, and position alone
    # (one test of three) is not enough.
    pairs = twenty_plus_two()
    pairs[5][1]["ImageOrientationPatient"] = ["1", "0", "0", "0", "1", "0"]
    groups = dcm.group_series(pairs, [], True)
    assert [g.is_localizer for g in groups] == [False, True]
    for p, h in pairs:
        h["Rows"] = h["Columns"] = 512
    groups = dcm.group_series(pairs, [], True)
    assert result(groups) == [([f"s{i:02d}" for i in range(1, 21)] + ["loc1", "loc2"], False)]


def test_default_tags_and_byte_order():
    pairs = [("b1", {"StudyInstanceUID": "b", "SeriesInstanceUID": "1"}), ("none1", {}),
             ("a1", {"StudyInstanceUID": "a", "SeriesInstanceUID": "1"}),
             ("b2", {"StudyInstanceUID": "b", "SeriesInstanceUID": "1"}), ("upper", {"StudyInstanceUID": "B"}),
             ("accent", {"StudyInstanceUID": "\u00e9"}), ("none2", {"Other": 1}),
             ("a0", {"StudyInstanceUID": "a", "SeriesInstanceUID": "0"})]
    assert result(dcm.group_series(pairs, [], False)) == [
        (["none1", "none2"], False), (["upper"], False), (["a0"], False), (["a1"], False), (["b1", "b2"], False),
        (["accent"], False)]


def test_custom_tags_compare_display_texts():
    pairs = [("n9", {"SeriesNumber": 9}), ("n10", {"SeriesNumber": 10}), ("s10", {"SeriesNumber": "10"}),
             ("f10", {"SeriesNumber": 10.0}), ("lst", {"SeriesNumber": [1, 2]}), ("none", {"SeriesNumber": None}),
             ("missing", {})]
    assert result(dcm.group_series(pairs, ["SeriesNumber"], False)) == [
        (["none", "missing"], False), (["n10", "s10", "f10"], False), (["n9"], False), (["lst"], False)]


def test_non_ascii_tag_names():
    pairs = [("x", {"Ré": "1", "Rx": "0"}), ("y", {"Ré": "0", "Rx": "1"})]
    assert result(dcm.group_series(pairs, ["Ré"], False)) == [(["y"], False), (["x"], False)]
    assert result(dcm.group_series(pairs, ["\U0001F600"], False)) == [(["x", "y"], False)]


def test_tuples_are_accepted():
    pairs = (("a", {"StudyInstanceUID": "1"}),)
    assert result(dcm.group_series(pairs, ("StudyInstanceUID",), False)) == [(["a"], False)]


# -- DCMGroup ----------------------------------------------------------------------------------


def test_dcmgroup_class():
    group = dcm.group_series([("a", {})], [], True)[0]
    cls = type(group)
    assert cls.__name__ == "DCMGroup"
    assert cls.__doc__ is None
    assert not hasattr(dcm, "DCMGroup") and not hasattr(morva_file_rs, "DCMGroup")
    with pytest.raises(TypeError, match=r"^No constructor defined for DCMGroup$"):
        cls()
    with pytest.raises(AttributeError):
        group.paths = ["b"]
    with pytest.raises(AttributeError):
        group.is_localizer = True
    first, second = group.paths, group.paths
    assert first == second == ["a"] and first is not second
    first.append("x")
    assert group.paths == ["a"]
    assert group.is_localizer is False


def test_signature():
    assert dcm.group_series.__text_signature__ == "(path_meta_pairs, group_by_tags, split_localizer)"


@pytest.mark.parametrize("args,name", [
    (("x", [], True), "path_meta_pairs"),
    (({"a": {}}, [], True), "path_meta_pairs"),
    (([("a",)], [], True), "path_meta_pairs"),
    (([("a", {}, 1)], [], True), "path_meta_pairs"),
    (([["a", {}]], [], True), "path_meta_pairs"),
    (([(1, {})], [], True), "path_meta_pairs"),
    (([("a", [])], [], True), "path_meta_pairs"),
    (([("a", {1: "x"})], [], True), "path_meta_pairs"),
    (([], "StudyInstanceUID", True), "group_by_tags"),
    (([], [1], True), "group_by_tags"),
    (([], [], 1), "split_localizer"),
    (([], [], "yes"), "split_localizer"),
])
def test_argument_errors_name_the_argument(args, name):
    with pytest.raises(TypeError, match=rf"^argument '{name}': "):
        dcm.group_series(*args)


def test_all_arguments_required():
    with pytest.raises(TypeError):
        dcm.group_series([], [])
    with pytest.raises(TypeError):
        dcm.group_series([], [], None)


def test_keywords_accepted():
    groups = dcm.group_series(path_meta_pairs=[("a", {})], group_by_tags=[], split_localizer=False)
    assert result(groups) == [(["a"], False)]


# -- the corpus and random input against the reference -----------------------------------------


def test_corpus_matches_reference():
    headers = reference.corpus_headers()
    assert len(headers) > 50
    pairs = [(name, h) for name, h in headers]
    for tags in ([], ["Modality"], ["PatientID", "Rows"]):
        for split in (True, False):
            assert result(dcm.group_series(pairs, tags, split)) == reference.group_series(pairs, tags, split)


number = st.one_of(st.integers(-3, 3).map(float), st.floats(-1e6, 1e6), st.just(float("nan")),
                   st.just(float("inf")))
vector = st.one_of(st.lists(number, min_size=0, max_size=4), st.lists(st.integers(-5, 5), max_size=4),
                   st.just(["1", "0"]), st.just(1.0), st.none())
header_strategy = st.fixed_dictionaries(
    {},
    optional={
        "StudyInstanceUID": st.sampled_from(["1", "2", "\u00e9", ""]),
        "SeriesInstanceUID": st.one_of(st.sampled_from(["1", "1.2"]), st.integers(0, 2)),
        "InstanceNumber": st.one_of(st.integers(-2, 30), st.just("3"), st.none()),
        "ImageOrientationPatient": st.one_of(st.sampled_from([AXIAL, SAGITTAL]), vector),
        "ImagePositionPatient": st.one_of(st.lists(st.floats(-300, 300), min_size=3, max_size=3), vector),
        "Rows": st.sampled_from([256, 512, "512", None]),
        "Columns": st.sampled_from([256, 512]),
    },
)


@settings(max_examples=400, deadline=None)
@given(st.lists(header_strategy, max_size=30), st.sampled_from([[], ["StudyInstanceUID"], ["Rows", "Columns"]]),
       st.booleans())
def test_random_input_matches_reference(headers, tags, split):
    pairs = [(f"p{i}", h) for i, h in enumerate(headers)]
    assert result(dcm.group_series(pairs, tags, split)) == reference.group_series(pairs, tags, split)


def series_with_jumps(n, jump_at):
    """n slices, evenly spaced, whose orientation and position change after `jump_at`."""
    pairs = []
    for i in range(n):
        after = i > jump_at
        pairs.append((f"p{i}", image(i + 1, SAGITTAL if after else AXIAL, [100.0 if after else 0.0, 0.0, float(i)],
                                     512)))
    return pairs


@pytest.mark.parametrize("n,jump_at", [(8, 3), (9, 3), (22, 19), (30, 2), (40, 20)])
def test_geometric_splits_match_reference(n, jump_at):
    pairs = series_with_jumps(n, jump_at)
    assert result(dcm.group_series(pairs, [], True)) == reference.group_series(pairs, [], True)
