# One desktop entry in one key of one group of a mimeapps.list (the lists
# GIO and xdg-mime read the desktop's handlers from), every other byte of
# the file left as it is:
#   awk -v op=has|add|remove -v group='Default Applications' \
#       -v key=application/pdf -v id=app.quenfel.desktop -f mimeapps-list.awk FILE
# `has` exits 0 when the key lists the entry, 1 otherwise, and prints nothing.
# `add` prints the file with the entry first in the key's list (the key, and
# the group, made where there is none); `remove` prints it with the entry
# gone from the key's list, the key gone once its list is empty and the
# group once it has nothing left in it. A removal undoes an addition exactly.

function trim(s) {
  sub(/^[ \t]+/, "", s)
  sub(/[ \t]+$/, "", s)
  return s
}
function is_header(s) { return s ~ /^[ \t]*\[.*\][ \t]*$/ }
# The key a line sets, or "" for a comment, a blank line or a header.
function key_of(s,   i) {
  if (s ~ /^[ \t]*#/ || is_header(s)) return ""
  i = index(s, "=")
  return i ? trim(substr(s, 1, i - 1)) : ""
}
# Where the value of a key line begins (after "=" and its blanks).
function value_start(s,   i) {
  i = index(s, "=") + 1
  while (substr(s, i, 1) == " " || substr(s, i, 1) == "\t") i++
  return i
}
function lists(value,   parts, count, j) {
  count = split(value, parts, ";")
  for (j = 1; j <= count; j++) if (trim(parts[j]) == id) return 1
  return 0
}
function without(value,   parts, count, j, out) {
  count = split(value, parts, ";")
  out = ""
  for (j = 1; j <= count; j++) {
    if (trim(parts[j]) == id) continue
    out = out parts[j] (j < count ? ";" : "")
  }
  return out
}

{ text[++n] = $0 }

END {
  header = "[" group "]"
  current = ""
  first_group = 0
  first_key = 0
  for (i = 1; i <= n; i++) {
    if (is_header(text[i])) {
      current = trim(text[i])
      start[i] = 1
      if (current == header && !first_group) first_group = i
      continue
    }
    in_group[i] = (current == header)
    if (in_group[i] && key_of(text[i]) == key) {
      at = value_start(text[i])
      value[i] = substr(text[i], at)
      if (!first_key) first_key = i
    }
  }

  if (op == "has") {
    for (i = 1; i <= n; i++) if (i in value && lists(value[i])) exit 0
    exit 1
  }

  if (op == "add") {
    for (i = 1; i <= n; i++) {
      if (i == first_key) {
        at = value_start(text[i])
        print substr(text[i], 1, at - 1) id ";" value[i]
      } else print text[i]
      if (i == first_group && !first_key) print key "=" id ";"
    }
    if (!first_group) {
      print header
      print key "=" id ";"
    }
    exit 0
  }

  # remove: the key lines of the group first, then a group emptied by it.
  for (i = 1; i <= n; i++) {
    if (!(i in value) || !lists(value[i])) continue
    rest = without(value[i])
    if (trim(rest) == "") gone[i] = 1
    else text[i] = substr(text[i], 1, value_start(text[i]) - 1) rest
  }
  for (i = 1; i <= n; i++) {
    if (!(i in start) || trim(text[i]) != header) continue
    emptied = 0
    left = 0
    for (j = i + 1; j <= n && !(j in start); j++) {
      if (j in gone) emptied = 1
      else if (trim(text[j]) != "") left = 1
    }
    if (emptied && !left) gone[i] = 1
  }
  for (i = 1; i <= n; i++) if (!(i in gone)) print text[i]
}
