# The Windows halves of the platform layer on their own host (the Windows
# build, under wine): the ticket area's section, its descriptor, its keeper
# and its lock word, the sockets' descriptors and error texts.
if(WIN32)
  k4_test_program(winplatform_tests winplatform k4krb)
  if(TARGET winplatform_tests)
    # tktmgr.exe is run from the build's programs.
    add_dependencies(winplatform_tests tktmgr)
  endif()
endif()
