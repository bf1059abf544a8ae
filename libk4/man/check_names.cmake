# cmake -DEXPORTS=FILE -DPAGES=DIR -P check_names.cmake: fails, naming what
# to add, when a name of the export list is on the NAME line of no page of
# the library's manual. Run by the test man_library_names.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/pages.cmake)

file(STRINGS ${EXPORTS} exported REGEX "^[A-Za-z_]")
k4_library_pages(${PAGES} pages)
set(documented "")
foreach(page IN LISTS pages)
  k4_page_names(${page} names)
  list(APPEND documented ${names})
endforeach()
set(missing "")
foreach(name IN LISTS exported)
  if(NOT name IN_LIST documented)
    list(APPEND missing ${name})
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR
    "the library exports ${missing} (${EXPORTS}), and no page of libk4/man names it: add each to the "
    "NAME line of its family's page (\"krb_rd_req, krb_set_replay_cache, ... \\- ...\" in libk4/man/krb_rd_req.3k4, "
    "or a new page NAME.3k4 for a new family) and describe it there; the build then links it to that page")
endif()
