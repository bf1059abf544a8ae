# One table of KDC replies read on both roads, get_ad_tkt and tktmgr login,
# in-process through send_to_kdc and the platform's datagram stand-in.
k4_test_program(reply_tests reply tktmgr_commands)
