#!/usr/bin/env bash
# Checks a repaired wheel as a user would get it: a manylinux tag, the compiled core needing the copies of
# libyaml, libpcre2 and libcrypto that the wheel carries (auditwheel renames them, so the loader cannot take
# the system's instead), and a fresh virtual environment in which the installed wheel imports and works
# (tools/check_wheel.py). Usage: tools/check_wheel.sh dist/morva_file_rs-*.whl
set -euo pipefail
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: $0 WHEEL" >&2; exit 2; }
wheel=$(realpath "$1")
cd "$(dirname "$0")/.."
root=$(pwd)
PY=${PY:-.venv/bin/python}

fail() { echo "check_wheel: $*" >&2; exit 1; }

case "$(basename "$wheel")" in
  *-cp311-abi3-manylinux*_x86_64.whl | *-cp311-abi3-manylinux*_aarch64.whl) ;;
  *) fail "not an abi3 manylinux wheel: $(basename "$wheel")" ;;
esac
.venv/bin/auditwheel show "$wheel" | tr -s ' \n' ' ' | grep -q 'consistent with the following platform tag: "manylinux' ||
  fail "auditwheel does not see a manylinux wheel"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$PY" -m venv "$work/venv"
"$work/venv/bin/python" -m pip install -q --no-index --no-deps "$wheel"
site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
native=$(ls "$site"/morva_file_rs/_native*.so)
libs="$site/morva_file_rs.libs"

# What the compiled core asks the loader for, and where the loader finds it.
needed=$(readelf -d "$native" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
# zlib is not among them: the manylinux policies count libz.so.1 as part of every system, like libc.
for stem in libyaml libpcre2-8 libcrypto; do
  name=$(grep "^$stem" <<<"$needed") || fail "_native does not need $stem"
  [[ "$name" == "$stem"-* ]] || fail "_native needs $name, the system's name, not the wheel's copy"
  [ -f "$libs/$name" ] || fail "the wheel does not carry $name"
  where=$(ldd "$native" | awk -v n="$name" '$1 == n { print $3 }')
  [ "$(realpath "$where")" = "$(realpath "$libs/$name")" ] || fail "$name resolves to '$where', not to $libs"
done
! ldd "$native" | grep -q 'not found' || fail "unresolved libraries: $(ldd "$native" | grep 'not found')"

# Isolated mode, from an empty directory: neither the repository nor PYTHONPATH can supply the package.
(cd "$work" && env -u PYTHONPATH "$work/venv/bin/python" -I "$root/tools/check_wheel.py")
