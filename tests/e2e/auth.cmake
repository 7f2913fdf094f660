# The account flows end to end through the harness and the fake service (auth_flow.sh).
add_test(NAME e2e.auth_flow
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/auth_flow.sh $<TARGET_FILE:vellora-harness>
          $<TARGET_FILE:vellora-fake-service> ${CMAKE_CURRENT_BINARY_DIR}/auth_flow)
set_tests_properties(e2e.auth_flow PROPERTIES
  TIMEOUT 120
  LABELS e2e
  SKIP_RETURN_CODE 77)

# The test kit's private keyring when a start is lost, on a private session bus.
find_program(DBUS_RUN_SESSION dbus-run-session)
if(DBUS_RUN_SESSION)
  add_test(NAME e2e.keyring_start
    COMMAND ${DBUS_RUN_SESSION} -- ${CMAKE_CURRENT_SOURCE_DIR}/keyring_start.sh
            ${CMAKE_CURRENT_BINARY_DIR}/keyring_start)
  set_tests_properties(e2e.keyring_start PROPERTIES
    TIMEOUT 120
    LABELS "e2e;keyring"
    SKIP_RETURN_CODE 77)
endif()
