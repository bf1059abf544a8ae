#!/bin/sh
# The source-layout check itself (scripts/source_layout.sh): it passes a
# tree laid out as it says, and names each of the four ways a tree of
# fixtures breaks the layout.
# Usage: source_layout_checker.sh CHECK FIXTURES
set -u
check=$1
data=$2
sh "$check" "$data/good" || { echo 'a tree in the layout was refused'; exit 1; }
out=$(sh "$check" "$data/bad" 2>&1) && { echo 'a tree out of the layout passed'; exit 1; }
for want in 'kerberos/mod.cpp: begin with `/* see mod.h */`' 'kerberos/mod.h: begin with a `//` block' \
    'kerberos/other.cpp:2: `/* see kerberos/mod.h */` names a folder' \
    'kerberos/other.cpp:4: `/* see gone.h */` names no header'; do
    case $out in
    *"$want"*) ;;
    *) printf 'not named: %s\nin: %s\n' "$want" "$out"; exit 1 ;;
    esac
done
