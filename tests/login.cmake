# tktmgr login against a running k4kdc, and the password-to-key function
# with the project's DES.
k4_test_program(login_tests login k4krb k4testsupport)
