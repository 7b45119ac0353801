cmake_minimum_required(VERSION 3.20)
# Puts the restore page together: the page's template with the worker's
# whole script (the module with its wasm, then worker.js) in place of its
# marker.  The script goes inside a <script type="text/plain">, where the
# HTML parser would end or change it at "</script" or "<!--": such a text
# stops the build rather than make a page that breaks.
file(READ ${TEMPLATE} page)
file(READ ${MODULE} module)
file(READ ${WORKER} worker)
set(script "${module}\n${worker}")
string(TOLOWER "${script}" lower)
foreach(breaker "</script" "<!--")
  string(FIND "${lower}" "${breaker}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the worker's script holds \"${breaker}\" at ${at}, which would break the page")
  endif()
endforeach()
set(marker "<!--@WORKER@-->")
string(FIND "${page}" "${marker}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${TEMPLATE} has no ${marker}")
endif()
string(REPLACE "${marker}" "${script}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
