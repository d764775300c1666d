# The Debian package (CPack) and its layout:
#   /usr/lib/talvane/talvane-ui                      the shell (interface compiled in)
#   /usr/lib/talvane/bin/talvane-api                 the backend, where the shell looks for it
#   /usr/lib/talvane/bin/talvane_certs/cacert.pem    the backend's CA bundle
#   /usr/lib/talvane/installers/...                  the virtual cable's sound-server script
#   /usr/bin/talvane-ui -> ../lib/talvane/talvane-ui
#   /usr/share/applications/talvane.desktop, /usr/share/icons/hicolor/scalable/apps/talvane.svg
# The update package (make_update_package.sh) is /usr/lib/talvane's content alone.

set(app_dir lib/talvane)
install(TARGETS talvane-ui RUNTIME DESTINATION ${app_dir} COMPONENT talvane)
install(TARGETS talvane-api RUNTIME DESTINATION ${app_dir}/bin COMPONENT talvane)
install(FILES ${CMAKE_BINARY_DIR}/backend/talvane_certs/cacert.pem
        DESTINATION ${app_dir}/bin/talvane_certs COMPONENT talvane)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/resources/installers/talvane-virtual-cable.pa
        DESTINATION ${app_dir}/installers COMPONENT talvane)

set(package_files ${CMAKE_CURRENT_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${package_files})
file(CREATE_LINK ../lib/talvane/talvane-ui ${package_files}/talvane-ui SYMBOLIC)
install(FILES ${package_files}/talvane-ui DESTINATION bin COMPONENT package)
install(FILES package/talvane.desktop DESTINATION share/applications COMPONENT package)
install(FILES interface/public/logo-icon.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME talvane.svg COMPONENT package)
install(FILES package/copyright DESTINATION share/doc/talvane COMPONENT package)
# Debian wants the changelog compressed, reproducibly (no name or time stamp inside).
add_custom_command(OUTPUT ${package_files}/changelog.gz
  COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/package/changelog > ${package_files}/changelog.gz
  DEPENDS package/changelog)
add_custom_target(talvane_package_files ALL DEPENDS ${package_files}/changelog.gz)
install(FILES ${package_files}/changelog.gz DESTINATION share/doc/talvane COMPONENT package)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvane)
set(CPACK_PACKAGE_VERSION ${TALVANE_VERSION})  # package.json's
set(CPACK_PACKAGE_VENDOR Orvelle)
set(CPACK_PACKAGE_CONTACT "Talvane developers <developers@talvane.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live speech-to-speech translation of your own voice")
# The summary is the synopsis line; this is the text below it (lines under 80 characters).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Talvane listens to your microphone, translates what you say
and speaks the translation in your own voice into a virtual microphone that
meeting and call tools can record from.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL talvane package)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://talvane.app)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The service loads libpulse itself, when it first reads the sound server's devices, so the
# shared-library scan cannot see it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpulse0, pulseaudio-utils, libasound2-plugins, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
