# Compares two listings of the same words: objdump's (first file: "addr:\tword \tmnemonic\tops")
# and korvelin's plain listing without labels (second file: "0xADDR MNEMONIC ops").
# Variables: name (of the input, for the report), strict (1: every difference counts; 0: for
# arbitrary words, where objdump rejects or renames encodings with nonzero must-be-zero fields,
# only operand differences under the same mnemonic count and mnemonic differences are summed
# up by pair), examples (rows of examples per kind).

function hexval(s,   i, v, c) {
    v = 0
    s = tolower(s)
    for (i = 3; i <= length(s); i++) {
        c = index("0123456789abcdef", substr(s, i, 1))
        if (c == 0) return "x"
        v = v * 16 + c - 1
    }
    return v
}
function num(s,   neg, v) {
    neg = 0
    if (substr(s, 1, 1) == "-") { neg = 1; s = substr(s, 2) }
    if (s ~ /^0[xX][0-9a-fA-F]+$/) v = hexval(s)
    else if (s ~ /^[0-9]+$/) v = s + 0
    else return "x"
    return neg ? -v : v
}
function reg(s) {
    if (s == "zero") return "zr"
    if (s == "s8") return "fp"
    return s
}
# Splits operand text into t[1..n]; "off(base)" gives two tokens.
function tokens(text, sep, t,   parts, n, i, k) {
    n = split(text, parts, sep)
    k = 0
    for (i = 1; i <= n; i++) {
        if (parts[i] == "") continue
        if (match(parts[i], /\(.*\)$/)) {
            t[++k] = substr(parts[i], 1, RSTART - 1)
            t[++k] = substr(parts[i], RSTART + 1, RLENGTH - 2)
        } else t[++k] = parts[i]
    }
    return k
}
# Registers by name, numbers by value; a negative 16-bit immediate equals its unsigned field.
function same(a, b,   x, y) {
    x = num(a); y = num(b)
    if (x == "x" || y == "x") return reg(a) == reg(b)
    return x == y || (y < 0 && x == y + 65536)
}
function differ(kind) {
    bad[kind]++
    if (shown[kind]++ < examples)
        ex = ex sprintf("| %s | %s | %s | %s | `%s` | `%s %s` |\n", name, kind, addr, word, ktext, omn, oops)
}

BEGIN { FS = "\t" }
NR == FNR {
    a = substr($1, 1, length($1) - 1)
    ow[a] = $2; om[a] = $3; oo[a] = $4
    next
}
{
    addr = tolower(substr($0, 3, 8))
    ktext = substr($0, 12)
    sp = index(ktext, " ")
    kmn = tolower(sp ? substr(ktext, 1, sp - 1) : ktext)
    kops = sp ? substr(ktext, sp + 1) : ""
    word = ow[addr]; gsub(/ /, "", word)
    omn = om[addr]; oops = oo[addr]
    total++
    if (!(addr in om)) { differ("missing in objdump"); next }
    nk = tokens(kops, ", ", kt)
    no = tokens(oops, ",", ot)
    if (kmn == "nop") { kmn = "sll"; nk = 3; kt[1] = "zr"; kt[2] = "zr"; kt[3] = "0" }
    if (omn == "c2") omn = "cop2"
    # Forms that objdump keeps even without aliases.
    if (omn == "negu") { omn = "subu"; ot[3] = ot[2]; ot[2] = "zero"; no = 3 }
    if (omn == "jalr" && no == 1) { ot[2] = ot[1]; ot[1] = "ra"; no = 2 }
    if ((omn == "div" || omn == "divu") && no == 3 && reg(ot[1]) == "zr") {
        ot[1] = ot[2]; ot[2] = ot[3]; no = 2
    }
    if (kmn == "unknown") {
        unknown[omn]++
        if (strict && omn !~ /^(\.word|\(bad\))$/) differ("UNKNOWN where objdump decodes")
        next
    }
    if (kmn != omn) {
        if (strict) differ("mnemonic")
        else pair[kmn " / " omn]++
        next
    }
    if (omn == "break") {
        v = (no >= 1 ? num(ot[1]) * 1024 : 0) + (no >= 2 ? num(ot[2]) : 0)
        no = 1; ot[1] = v; if (nk == 0) { nk = 1; kt[1] = "0" }
    }
    if (omn == "syscall" && no == 0) { no = 1; ot[1] = "0" }
    # Coprocessor register operands are named differently; compare the general register only.
    if (omn ~ /^(mfc0|mtc0|mfc2|mtc2|cfc2|ctc2)$/) { nk = no = 1; skipped++ }
    if (omn ~ /^(lwc2|swc2)$/) { kt[1] = ot[1]; skipped++ }
    if (nk != no) { differ("operand count"); next }
    for (i = 1; i <= nk; i++) if (!same(kt[i], ot[i])) { differ("operand " i); next }
    agree++
    seen[omn]++
}
END {
    n = 0
    for (k in bad) n += bad[k]
    m = 0
    for (k in seen) m++
    printf "- %s: %d words, %d agree in mnemonic and all operands (%d distinct mnemonics), %d disagree", name, total, agree, m, n
    if (skipped) printf "; %d coprocessor register operands not compared (named differently)", skipped
    printf ".\n"
    u = ""
    for (k in unknown) u = u sprintf(" %s %d,", k, unknown[k])
    if (u != "") printf "  UNKNOWN in korvelin, by objdump's text:%s\n", substr(u, 1, length(u) - 1)
    p = ""
    for (k in pair) p = p sprintf(" %s %d,", k, pair[k])
    if (p != "") printf "  Other mnemonic (korvelin / objdump):%s\n", substr(p, 1, length(p) - 1)
    if (n) {
        printf "%s", ex > (exfile)
        exit 1
    }
}
