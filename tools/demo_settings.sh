#!/usr/bin/env bash
# The demo's settings: the settings file the program itself writes on a
# first start, with what the production test ("Diagnostic Test") needs added
# to its [SYSTEM] section: a serial-number counter and a reports folder,
# inside the demo's folder.
#   tools/demo_settings.sh PROGRAM DIR
set -euo pipefail
program=$1
dir=$2
"$program" --dir "$dir" --new-settings
mkdir -p "$dir/reports"
ini="$dir/Roreru-947.ini"
# Right below the section's own line, with the file's own line ends.
SN_FILE="$dir/serial-counter.txt" REPORTS="$dir/reports/" awk '
    { print }
    /^\[SYSTEM\]\r?$/ && !added {
        end = /\r$/ ? "\r" : ""
        print "SN_File=" ENVIRON["SN_FILE"] end
        print "SN_Start=1000" end
        print "ProductTestDir=" ENVIRON["REPORTS"] end
        added = 1
    }
    END { exit added ? 0 : 1 }
' "$ini" >"$ini.new" || { rm -f "$ini.new"; echo "no [SYSTEM] section in $ini" >&2; exit 1; }
mv "$ini.new" "$ini"
