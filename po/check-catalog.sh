#!/bin/sh
# Fails when a message of a catalog continues a one-line first string: gettext joins the lines, so a
# translation written twice (once whole, once wrapped) would be shown as both, one after the other.
# Wrapped strings start with an empty "" line, as msgmerge writes them.
status=0
for catalog in "$@"; do
  awk -v file="$catalog" '
    /^(msgid|msgid_plural|msgstr(\[[0-9]+\])?) "[^"]/ { joined = NR; next }
    /^"/ && joined == NR - 1 { printf "%s:%d: a string continues a one-line message\n", file, NR; bad = 1; next }
    { joined = 0 }
    END { exit bad }' "$catalog" || status=1
done
exit $status
