# What a page of the library's manual is found by: the names of its NAME
# line ("name, name, ... \- what they do"). The one reader of that line, for
# the links the build makes (CMakeLists.txt) and for the check that every
# exported name has a page (check_names.cmake).

# k4_page_names(PAGE OUT): the names PAGE's NAME line lists, into OUT.
function(k4_page_names page out)
  file(READ ${page} text)
  if(NOT text MATCHES "\n\\.SH NAME\n([^\n]*) \\\\- ")
    message(FATAL_ERROR "${page}: no NAME line \"name, name \\- what they do\" after .SH NAME")
  endif()
  string(REPLACE ", " ";" names "${CMAKE_MATCH_1}")
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# k4_library_pages(DIR OUT): the pages in DIR.
function(k4_library_pages dir out)
  # A page added or removed reconfigures the build, which makes its links.
  if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB pages ${dir}/*.3k4)
  else()
    file(GLOB pages CONFIGURE_DEPENDS ${dir}/*.3k4)
  endif()
  list(SORT pages)
  set(${out} ${pages} PARENT_SCOPE)
endfunction()
