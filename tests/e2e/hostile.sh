#!/usr/bin/env bash
# Names and inputs from someone else: control characters shown escaped,
# names that are not UTF-8 kept byte for byte, read-once inputs that are
# not PNM refused at once and endless ones cut where their header says, a
# link planted in a shared sticky folder not followed, and Windows device
# names refused.
. "$(dirname "$0")/lib.sh"
fresh_work
s=samples/p5_16x8_max255.pgm

# Control characters: escaped in messages, tables and JSON. Windows names
# cannot hold them: there only the failure to open one is shown.
evil=$'e\033]0;pwned\007.pgm'
if [ -z "$E2E_WINE" ]; then
  cp $s "$evil"
  expect 0 '^e\\x1b\]0;pwned\\x07\.pgm: OK, 16 x 8 pixels' check "$evil"
  grep -q $'\033' <<<"$output" && fail "an escape reached the terminal raw: $output"
  expect 0 '^e\\x1b\]0;pwned\\x07\.pgm +P5' info "$evil"
  expect 0 '"file": "e\\u001b\]0;pwned\\u0007\.pgm", "formatCode"' info --json "$evil"
fi
expect 1 '^pnmhost: e\\x1b\]0;pwned\\x07\.pgmx: RESULT_OPEN_FAILED' check "${evil}x"
grep -q $'\033' <<<"$output" && fail "an escape reached the terminal raw: $output"
expect 1 '"file": "e\\u001b\]0;pwned\\u0007\.pgmx", "result": -10' info --json "${evil}x"

# Read once, not PNM: refused at the first bytes, nothing copied.
head -c 1000 /dev/urandom | tr -d P > random.bin
expect 1 '^pnmhost: standard input: is not a PNM file: it begins with 0x.. ' check - <random.bin
# An image, then bytes for ever: the copy stops past what the header declares.
{ cat $s; cat /dev/zero 2>/dev/null; } | timeout 60 "${E2E_WINE:-env}" "$E2E_HOST" check - >.output 2>&1
status=${PIPESTATUS[1]}
output=$(cat .output)
[ $status -eq 0 ] && grep -q '^standard input: OK, 16 x 8 pixels' <<<"$output" &&
  grep -q 'at least 65,536 bytes after the image, not read' <<<"$output" || fail "an endless input: status $status, $output"

if [ -z "$E2E_WINE" ]; then
  # Names that are not UTF-8 (Latin-1 here) are read and written as they are.
  latin=$'caf\xe9.pgm'
  cp $s "$latin"
  expect 0 '^caf\\xe9\.pgm: OK, 16 x 8 pixels' check "$latin"
  expect 0 '^$' convert "$latin" $'\xe9t\xe9.ppm'
  [ -f $'\xe9t\xe9.ppm' ] || fail "no output under a Latin-1 name"
  expect 0 '"file": "caf\\udce9\.pgm"' info --json "$latin"

  # A device: refused at its first bytes, not copied until the disk is full.
  timeout 60 "$E2E_HOST" check /dev/zero >.output 2>&1
  status=$?
  [ $status -eq 1 ] && grep -q '^pnmhost: /dev/zero: is not a PNM file: it begins with 0x00 0x00; not read further$' .output ||
    fail "check /dev/zero: status $status, $(cat .output)"

  # Links in sticky folders, by the kernel's rule: one planted by another
  # user in a shared (world-writable) sticky folder is not followed; the
  # user's own, one of the folder's owner, and any in a sticky folder that
  # is not world-writable are written through.
  if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
    while read -r folder mode folder_owner link_owner followed <&3; do
      mkdir "$folder" && chmod "$mode" "$folder" && chown "$folder_owner" "$folder"
      echo "root's file" > "$folder.target"
      ln -s "$PWD/$folder.target" "$folder/out.pgm" && chown -h "$link_owner" "$folder/out.pgm"
      if [ "$followed" = yes ]; then
        expect 0 '^$' convert $s "$folder/out.pgm"
        [ "$(head -c 2 "$folder.target")" = P5 ] && [ -L "$folder/out.pgm" ] ||
          fail "$folder/out.pgm ($mode, folder $folder_owner's, link $link_owner's) was not written through"
      else
        expect 1 "^pnmhost: $folder/out\.pgm: is a symbolic link in a shared sticky folder, owned by neither you nor the folder.s owner" \
          convert $s "$folder/out.pgm"
        [ "$(cat "$folder.target")" = "root's file" ] || fail "a planted link in $folder led the write to its target"
      fi
    done 3<<'ROWS'
shared       1777 root   nobody no
own_link     1777 root   root   yes
owners_link  1777 nobody nobody yes
not_shared   1775 root   nobody yes
ROWS
  fi
else
  # Windows device names, in any case and with any extension.
  for name in aux.pgm COM1.pgm nul.ppm Con.pbm lpt1.x; do
    expect 1 "^pnmhost: $name: is a Windows device name" check "$name"
  done
  expect 1 '^pnmhost: COM1\.pgm: is a Windows device name' convert $s COM1.pgm
fi
finish
