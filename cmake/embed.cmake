# Writes the file IN as the C++ header OUT that defines `constexpr unsigned char NAME[]`:
# the file's bytes followed by a 0, so sizeof NAME - 1 is the file's size.
# Run as a build step (cmake -DIN=... -DOUT=... -DNAME=... -P embed.cmake);
# OUT is replaced whole, so a build stopped halfway leaves no cut header.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
get_filename_component(source "${IN}" NAME)
file(WRITE "${OUT}.tmp" "// Made by the build from ${source}; edit that file instead.\n#pragma once\nconstexpr unsigned char ${NAME}[] = {\n    ${bytes}0};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
