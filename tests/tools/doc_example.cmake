# Fails unless the page DOC holds the whole of the example source EXAMPLE verbatim (a code block of
# it): the example is built against the installed package by the install stage, so the page's copy
# is compiled code.
file(READ "${DOC}" doc)
file(READ "${EXAMPLE}" example)
string(FIND "${doc}" "${example}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DOC} does not hold ${EXAMPLE} as it is: copy the file into the page again")
endif()
