#!/usr/bin/env bash
# Where convert writes: through a symbolic link to its target, keeping the
# target's permission bits; never through a link planted at a temporary
# name; within the 255-byte limit on names; and with the real cause when the
# disk fills up. OUT keeps what it held whenever the convert fails.
. "$(dirname "$0")/lib.sh"
fresh_work
s=samples/p5_16x8_max255.pgm
host convert "$s" want.pgm --to P2 || fail "convert to a file"

# A link OUT is written through: the link stays, its target gets the image.
mkdir sub targets
echo old >targets/target.pgm
ln -s ../targets/target.pgm sub/link.pgm
host convert "$s" sub/link.pgm --to P2 || fail "convert onto a link"
[ -L sub/link.pgm ] || fail "the link OUT was replaced by a file"
cmp -s want.pgm targets/target.pgm || fail "the link's target does not hold the image"

# A name near the 255-byte limit still has room for the temporary file.
long=$(printf 'n%.0s' $(seq 1 251)).pgm
host convert "$s" "$long" --to P2 && cmp -s want.pgm "$long" || fail "convert to a 255-byte name"

if [ -z "$E2E_WINE" ]; then
  # (Under Wine files get the Windows defaults and links are not seen as links.)
  # The target's permission bits stay; a new file gets the usual ones.
  chmod 640 targets/target.pgm
  host convert "$s" sub/link.pgm --to P5 || fail "convert onto a link again"
  [ "$(stat -c %a targets/target.pgm)" = 640 ] || fail "mode $(stat -c %a targets/target.pgm), want 640 kept"
  (umask 027 && "$E2E_HOST" convert "$s" new.pgm --to P5) || fail "convert to a new file"
  [ "$(stat -c %a new.pgm)" = 640 ] || fail "a new file has mode $(stat -c %a new.pgm), want 640 from umask 027"
  # A dangling link: its target is created.
  ln -s made.pgm dangling.pgm
  host convert "$s" dangling.pgm --to P2 && [ -L dangling.pgm ] && cmp -s want.pgm made.pgm ||
    fail "convert onto a dangling link"

  # A link planted where the temporary file of this very process would have
  # been named (OUT.pnmhost-PID.tmp) redirects nothing.
  echo mine >victim.txt
  (ln -s victim.txt "planted.pgm.pnmhost-$BASHPID.tmp" && exec "$E2E_HOST" convert "$s" planted.pgm --to P2) ||
    fail "convert beside a planted link"
  [ "$(cat victim.txt)" = mine ] || fail "a planted link redirected the write into its target"
  [ ! -L planted.pgm ] && cmp -s want.pgm planted.pgm || fail "OUT is not the image itself"
  rm -f planted.pgm.pnmhost-*.tmp

  # A full disk is named as such, whatever code the filter returned for the
  # write that fell short; OUT stays as it was. The small file system lives
  # in a mount namespace of its own.
  if unshare -rm true 2>/dev/null; then
    printf 'P5\n100 100\n255\n' >large.pgm
    head -c 10000 /dev/urandom >>large.pgm
    mkdir full
    unshare -rm bash -c '
      mount -t tmpfs -o size=16k tmpfs full || exit 77
      echo kept >full/out.pgm
      for format in P2 P3 P6; do # the raster fills the disk: ASCII line flush, raw rows
        "$1" convert large.pgm full/out.pgm --to $format >>full.log 2>&1
        echo "$format status $?" >>full.log
      done
      dd if=/dev/zero of=full/fill bs=4k >/dev/null 2>&1 # then the header write fails
      "$1" convert "$2" full/out.pgm --to P2 >>full.log 2>&1
      echo "header status $?" >>full.log
      cat full/out.pgm >>full.log
      ls -A full >>full.log' _ "$E2E_HOST" "$s"
    case $? in
    77) echo "no tmpfs in a mount namespace: full disk not tried" ;;
    *)
      [ "$(grep -c '^pnmhost: full/out.pgm: the disk is full$' full.log)" -eq 4 ] ||
        fail "a full disk was not named as such:"$'\n'"$(cat full.log)"
      [ "$(grep -c 'status 1$' full.log)" -eq 4 ] || fail "a full disk did not fail the convert:"$'\n'"$(cat full.log)"
      grep -qx kept full.log || fail "a failed convert changed OUT"
      grep -q 'pnmhost-' full.log && fail "a temporary file was left on the full disk"
      ;;
    esac
  else
    echo "no mount namespace: full disk not tried"
  fi
fi
finish
