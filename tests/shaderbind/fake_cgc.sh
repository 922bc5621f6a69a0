#!/bin/sh
# The tests' stand-in for the Cg compiler: it "compiles" a source by copying it to the object
# output. A source whose first line starts with "#error" fails with that message.
source=$1
shift
object=
listing=
while [ $# -gt 0 ]; do
    case $1 in
    -o) object=$2; shift ;;
    -l) listing=$2; shift ;;
    esac
    shift
done
first=$(head -n 1 "$source")
case $first in
"#error "*)
    echo "$source(1) : error C0000: ${first#\#error }" > "$listing"
    exit 1 ;;
esac
echo "fake compile" > "$listing"
cp "$source" "$object"
