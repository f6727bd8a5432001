# Reads a udev rules file as udev does and prints each rule on a line of its own, its keys
# separated by tabs in the form KEY OP "VALUE" (KEY with its {attribute}). A line that udev would
# not read, an unknown key, an operator the key does not take, or a GOTO without its LABEL is
# reported on standard error, and the exit status is 1. (Debian 12's udevadm cannot check a
# rules file without installing it.)
#
#   awk -f scripts/udev-rules.awk FILE
function fail(why) {
    printf "  %s:%d: %s\n", FILENAME, start, why > "/dev/stderr"
    bad = 1
}
BEGIN {
    split("ACTION DEVPATH KERNEL KERNELS SUBSYSTEM SUBSYSTEMS DRIVER DRIVERS ATTRS TAGS CONST PROGRAM RESULT TEST", m, " ")
    for (i in m) matchOnly[m[i]] = 1
    split("OWNER GROUP MODE SECLABEL RUN LABEL GOTO IMPORT OPTIONS", a, " ")
    for (i in a) assignOnly[a[i]] = 1
    split("NAME SYMLINK ATTR SYSCTL ENV TAG", b, " ")
    for (i in b) both[b[i]] = 1
    split("ATTR ATTRS SYSCTL ENV CONST IMPORT SECLABEL", c, " ")
    for (i in c) needsAttribute[c[i]] = 1
}
{
    if (rule == "") start = FNR
    line = $0
    if (line ~ /\\$/) { rule = rule substr(line, 1, length(line) - 1); next }
    rule = rule line
    text = rule
    rule = ""
    sub(/^[ \t]+/, "", text)
    if (text == "" || text ~ /^#/) next
    out = ""
    while (text != "") {
        if (!match(text, /^[A-Z_]+(\{[^}"]*\})?/)) { fail("no key at: " text); break }
        key = substr(text, 1, RLENGTH)
        name = key; sub(/\{.*/, "", name)
        text = substr(text, RLENGTH + 1)
        sub(/^[ \t]+/, "", text)
        if (!match(text, /^(==|!=|\+=|-=|:=|=)/)) { fail("no operator after " key); break }
        op = substr(text, 1, RLENGTH)
        text = substr(text, RLENGTH + 1)
        sub(/^[ \t]+/, "", text)
        if (!match(text, /^"[^"]*"/)) { fail("no quoted value after " key op); break }
        value = substr(text, 1, RLENGTH)
        text = substr(text, RLENGTH + 1)
        sub(/^[ \t]+/, "", text)
        isMatch = (op == "==" || op == "!=")
        if (!(name in matchOnly) && !(name in assignOnly) && !(name in both)) fail("unknown key " key)
        else if (isMatch && (name in assignOnly)) fail(key " cannot be matched")
        else if (!isMatch && (name in matchOnly)) fail(key " cannot be assigned")
        else if ((name == "LABEL" || name == "GOTO") && op != "=") fail(key " takes =")
        if ((name in needsAttribute) && key !~ /\{.+\}/) fail(key " needs {attribute}")
        if (name == "GOTO") { gsub(/"/, "", value); gotos[value] = start; value = "\"" value "\"" }
        if (name == "LABEL") { v = value; gsub(/"/, "", v); labels[v] = 1 }
        out = out (out == "" ? "" : "\t") key op value
        if (text == "") break
        if (substr(text, 1, 1) != ",") { fail("no comma before: " text); break }
        text = substr(text, 2)
        sub(/^[ \t]+/, "", text)
        if (text == "") fail("a comma ends the rule")
    }
    print out
}
END {
    for (g in gotos) if (!(g in labels)) { start = gotos[g]; fail("GOTO=\"" g "\" has no LABEL") }
    exit bad
}
