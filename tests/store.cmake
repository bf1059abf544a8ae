k4_test_program(store_tests store k4krb k4testsupport tktmgr_commands)
if(TARGET store_tests AND TARGET tktmgr)
  # The end-to-end cases run the ticket manager from K4_BIN_DIR.
  add_dependencies(store_tests tktmgr)
endif()
