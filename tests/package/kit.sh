# Sourced by the package tests that build and run programs from the kit,
# after ../e2e/lib.sh: unpacks the release zip ($1) afresh under E2E_WORK and
# enters its package folder. Sets here (this folder) and zip; run() runs a
# Windows program under Wine.
here=$(cd "$(dirname "$0")" && pwd)
zip=$1
rm -rf "$E2E_WORK"
mkdir -p "$E2E_WORK"
cd "$E2E_WORK" || exit 1
cmake -E tar xf "$zip" || { fail "cannot unpack $zip"; finish; }
cd pnmfilter-*-win32 || { fail "no package folder in $zip"; finish; }

run() { # EXE ARGS...: stdout into $output, stderr into $errors, the status into $status and returned
  "$E2E_WINE" "$@" >"$E2E_WORK/.out" 2>"$E2E_WORK/.err"
  status=$?
  output=$(tr -d '\r' <"$E2E_WORK/.out")
  errors=$(tr -d '\r' <"$E2E_WORK/.err")
  return $status
}
