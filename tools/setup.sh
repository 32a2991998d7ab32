#!/usr/bin/env bash
# Installs what the build and the tests need and is missing: Debian packages, then a virtual
# environment with the Python tools. Safe to run again; it only adds what is absent.
set -euo pipefail
cd "$(dirname "$0")/.."

PY=${PYTHON:-python3}
# libdcmtk17 ships private.dic, a source of the private tag table (tools/gen_private_dict.py).
pkgs=(g++ make pkg-config libyaml-dev libpcre2-dev nlohmann-json3-dev libgtest-dev libssl-dev zlib1g-dev libdcmtk17
  clang-format)
if ! command -v "$PY" >/dev/null 2>&1; then
  pkgs+=(python3 python3-dev python3-venv)
  PY=python3
elif ! "$PY" -c 'import sysconfig, os, sys; sys.exit(0 if os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")) else 1)'; then
  pkgs+=(python3-dev)
fi
if command -v "$PY" >/dev/null 2>&1 && ! "$PY" -c 'import venv, ensurepip' >/dev/null 2>&1; then
  pkgs+=(python3-venv)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing Debian packages: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

if [ ! -x .venv/bin/python ]; then
  "$PY" -m venv .venv
fi
stamp=.venv/.deps-$(sha256sum tools/requirements-dev.txt | cut -c1-16)
if [ ! -f "$stamp" ]; then
  .venv/bin/python -m pip install -q --upgrade pip >/dev/null 2>&1 || true
  .venv/bin/python -m pip install -q -r tools/requirements-dev.txt
  touch "$stamp"
fi
