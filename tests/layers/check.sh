#!/bin/sh
# The layers' rules, one grep each; a match is a violation and fails.
#   check.sh cores      no source under core/ or numerics/ includes a Tcl,
#                       Tk or BLT header
#   check.sh analysis   nothing under ui/analysis/ creates a widget or names
#                       a view or the window's modules
#   check.sh boundaries no module under ui/ writes a variable of another's
#                       namespace or calls another's capitalised procedure
#                       (boundaries.tcl beside this script)
#   check.sh errors     every error raised under ui/analysis/ carries an
#                       error code: error or return -code error without
#                       -errorcode on its line (errors passed on with
#                       -options aside); raise with throw or put the code
#                       on the first line.
# Run at the top of the source tree.
case $1 in
cores)
    ! grep -rnE '#[[:space:]]*include[[:space:]]*[<"](tcl|tk|blt)[A-Za-z]*\.h' core numerics ;;
analysis)
    ! grep -rnE '(^|[[;{])[[:space:]]*((ttk|tablelist)::[a-z]+|toplevel|blt::(graph|barchart|htext)|tk_[a-zA-Z]+|image[[:space:]]+create|(button|label|frame|canvas|text|entry|listbox|scrollbar|menu|menubutton|spinbox|scale|panedwindow|message|labelframe|radiobutton|checkbutton)[[:space:]]+(\.|\$[a-zA-Z]+\.))|::vorlen::(map|gateview|specview|fitpanel|calpanel|activitypage|spectrumlist|progress|feedback|app|workspace|history|matrixops|keys|batch)::' ui/analysis ;;
boundaries)
    tclsh8.6 "$(dirname "$0")/boundaries.tcl" ui ;;
errors)
    ! grep -rnE '^[^#]*(^|[[;{])[[:space:]]*(error[[:space:]]|return[[:space:]][^;]*-code[[:space:]]+(error|1)([[:space:];]|$))' ui/analysis | grep -vE -- '-errorcode|-options' ;;
*)
    echo "usage: check.sh cores|analysis|boundaries|errors" >&2; exit 2 ;;
esac
