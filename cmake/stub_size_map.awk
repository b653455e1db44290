# Sums a GNU ld linker map (PE) by input file: bytes of code, of constants
# (read-only data and unwind tables), of data, of import tables and of
# resources that each of our sources, each library and the decoder adds.
# Prints a table, largest first. Plain awk: no gawk extensions.
#   awk -f stub_size_map.awk setup.map

function hex(s,    i, c, v) {
  v = 0
  s = tolower(s)
  sub(/^0x/, "", s)
  for (i = 1; i <= length(s); i++) {
    c = index("0123456789abcdef", substr(s, i, 1))
    if (c == 0) break
    v = v * 16 + c - 1
  }
  return v
}

# A short name: our sources by their base name, libraries by theirs, an
# import library's pieces as the DLL they import.
function owner(file,    m, lib) {
  if (file == "dll stuff") return "base relocations"
  if (match(file, /\(.*\)$/)) {
    lib = substr(file, 1, RSTART - 1)
    sub(/.*\//, "", lib)
    sub(/^lib/, "", lib)
    sub(/\.a$/, "", lib)
    if (lib ~ /^(kernel32|user32|gdi32|comctl32|comdlg32|shell32|ole32|advapi32|msvcrt|uuid)$/)
      return "imports " lib
    if (lib ~ /^(gcc|gcc_eh|mingw32|mingwex|moldname|pthread|stdc\+\+)$/)
      return "runtime " lib
    m = substr(file, RSTART + 1, RLENGTH - 2)
  } else {
    m = file
  }
  sub(/.*\//, "", m)
  sub(/\.(obj|o)$/, "", m)
  sub(/\.(cpp|c|res)$/, "", m)
  return m
}

function kind(section) {
  if (section ~ /^\.text/) return "code"
  if (section ~ /^\.(rdata|xdata|pdata)/) return "const"
  if (section ~ /^\.bss/) return "zeroed"
  if (section ~ /^\.(data|tls)/) return "data"
  if (section ~ /^\.idata/) return "imports"
  if (section ~ /^\.rsrc/) return "resources"
  return "other"
}

function add(section, size, file,    o) {
  if (size == 0 || file == "") return
  o = owner(file)
  part[o, kind(section)] += size
  sum[kind(section)] += size
  # zero-filled storage takes no bytes of the file
  if (kind(section) == "zeroed") { if (!(o in total)) total[o] = 0; return }
  total[o] += size
  all += size
}

/^Linker script and memory map/ { in_map = 1; next }
!in_map { next }
# An input section: " .name addr size file", or " .name" alone when the name
# is long, with "addr size file" on the next line.
/^ \.[^ ]+$/ { pending = $1; next }
pending != "" && /^ +0x[0-9a-fA-F]+ +0x[0-9a-fA-F]+ +[^ ]/ {
  file = $0
  sub(/^ +0x[0-9a-fA-F]+ +0x[0-9a-fA-F]+ +/, "", file)
  add(pending, hex($2), file)
  pending = ""
  next
}
{ pending = "" }
/^ \.[^ ]+ +0x[0-9a-fA-F]+ +0x[0-9a-fA-F]+ +[^ ]/ {
  file = $0
  sub(/^ \.[^ ]+ +0x[0-9a-fA-F]+ +0x[0-9a-fA-F]+ +/, "", file)
  add($1, hex($3), file)
}

END {
  printf "%7s %6s %6s %6s %7s %6s %6s %6s  %s\n", "bytes", "code", "const", "data", "imports", "rsrc", "other", "zeroed", "from"
  n = 0
  for (o in total) names[++n] = o
  # insertion sort, largest first: a few hundred names at most
  for (i = 2; i <= n; i++) {
    v = names[i]
    for (j = i - 1; j >= 1 && (total[names[j]] < total[v] || (total[names[j]] == total[v] && names[j] > v)); j--)
      names[j + 1] = names[j]
    names[j + 1] = v
  }
  for (i = 1; i <= n; i++) {
    o = names[i]
    printf "%7d %6d %6d %6d %7d %6d %6d %6d  %s\n", total[o], part[o, "code"], part[o, "const"], part[o, "data"], \
           part[o, "imports"], part[o, "resources"], part[o, "other"], part[o, "zeroed"], o
  }
  printf "%7d %6d %6d %6d %7d %6d %6d %6d  %s\n", all, sum["code"], sum["const"], sum["data"], sum["imports"], \
         sum["resources"], sum["other"], sum["zeroed"], "all (before alignment, without link-time optimisation)"
}
