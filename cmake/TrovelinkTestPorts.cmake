# The ports of the suite's private servers on 127.0.0.1 and the first display its virtual X
# servers try. Without a setting they follow from the build folder, so that the test runs of
# two build folders do not meet; TROVELINK_TEST_PORT_BASE (environment or cache) puts them at
# fixed places instead, for a machine where only given ports may be used:
#   Firebird            BASE        (default 31100-31899)
#   FTP, with MLSD      BASE + 1    (default 32100-32758, even)
#   FTP, LIST only      BASE + 2    (default the MLSD port + 1)
#   SMTP, SMTP with STARTTLS, SMTPS, POP3, POP3S
#                       BASE + 3 .. BASE + 7   (default 30100-30899, five from a multiple of 5)
#   Xvfb displays       from 200 + BASE % 700  (default 200-899; the next free one is taken)
# Keep the ports below 32768, where Linux starts handing out the local ports of outgoing
# connections: a listener could not bind one that a connection holds.
if(DEFINED ENV{TROVELINK_TEST_PORT_BASE})
  set(TROVELINK_TEST_PORT_BASE "$ENV{TROVELINK_TEST_PORT_BASE}" CACHE STRING
    "First of the eight ports of the suite's servers (empty: ports from the build folder)" FORCE)
else()
  set(TROVELINK_TEST_PORT_BASE "" CACHE STRING
    "First of the eight ports of the suite's servers (empty: ports from the build folder)")
endif()

if(TROVELINK_TEST_PORT_BASE STREQUAL "")
  string(MD5 port_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${port_hash}" 0 3 fb_hex)
  string(SUBSTRING "${port_hash}" 3 3 ftp_hex)
  string(SUBSTRING "${port_hash}" 6 3 mail_hex)
  math(EXPR TROVELINK_TEST_FB_PORT_NUMBER "31100 + 0x${fb_hex} % 800")
  math(EXPR TROVELINK_TEST_FTP_PORT_NUMBER "32100 + (0x${ftp_hex} % 330) * 2")
  math(EXPR TROVELINK_TEST_MAIL_PORT_NUMBER "30100 + (0x${mail_hex} % 160) * 5")
  math(EXPR TROVELINK_TEST_FIRST_DISPLAY "200 + 0x${fb_hex} % 700")
else()
  if(NOT TROVELINK_TEST_PORT_BASE MATCHES "^[0-9]+$" OR TROVELINK_TEST_PORT_BASE LESS 1024
     OR TROVELINK_TEST_PORT_BASE GREATER 65528)
    message(FATAL_ERROR "TROVELINK_TEST_PORT_BASE must be a port from 1024 to 65528, not '${TROVELINK_TEST_PORT_BASE}'")
  endif()
  set(TROVELINK_TEST_FB_PORT_NUMBER ${TROVELINK_TEST_PORT_BASE})
  math(EXPR TROVELINK_TEST_FTP_PORT_NUMBER "${TROVELINK_TEST_PORT_BASE} + 1")
  math(EXPR TROVELINK_TEST_MAIL_PORT_NUMBER "${TROVELINK_TEST_PORT_BASE} + 3")
  math(EXPR TROVELINK_TEST_FIRST_DISPLAY "200 + ${TROVELINK_TEST_PORT_BASE} % 700")
endif()
math(EXPR TROVELINK_TEST_FTP_LIST_PORT_NUMBER "${TROVELINK_TEST_FTP_PORT_NUMBER} + 1")
