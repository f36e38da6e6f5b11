# Writes the page's table of the program's keys (keys.js) from the one the
# program itself reads, src/platform/web/web_keys.cpp, so that the page and
# the program cannot differ. Run as a script:
#   cmake -DIN=web_keys.cpp -DOUT=keys.js -P web_keys_js.cmake
# Fails when the table cannot be read whole (20 piano keys, Esc, Enter, the
# digits), so that a changed table never leaves the page with a part of it.
file(READ "${IN}" source)
string(REGEX MATCHALL "DomKey{\"[A-Za-z0-9]+\", *(0x[0-9A-Fa-f]+|[0-9]+)}" entries "${source}")
set(codes "")
set(count 0)
foreach(entry ${entries})
  string(REGEX REPLACE "DomKey{\"([A-Za-z0-9]+)\".*" "\\1" code "${entry}")
  string(APPEND codes "  '${code}',\n")
  math(EXPR count "${count} + 1")
endforeach()
foreach(needed KeyA Backslash Escape Enter Digit1 Digit5)
  if(NOT codes MATCHES "'${needed}'")
    message(FATAL_ERROR "${IN}: no ${needed} in the key table")
  endif()
endforeach()
if(count LESS 28)
  message(FATAL_ERROR "${IN}: only ${count} keys read from the key table")
endif()
file(WRITE "${OUT}.tmp"
  "// The program's keys by KeyboardEvent.code, in the order of its own table\n"
  "// (web_keys.cpp), written from it at build time: the piano in tone order,\n"
  "// then the command keys.\n"
  "export const PROGRAM_KEYS = [\n${codes}];\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
