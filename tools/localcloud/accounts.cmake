# The emulated account service and hosted service of talvane-localcloud, as one library
# (included from this folder's CMakeLists.txt, after localcloud_records).

find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)

add_library(talvane_localcloud_accounts
  ${CMAKE_CURRENT_LIST_DIR}/account_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_tokens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auth_admin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auth_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosted_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jwt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/minisign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/multipart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/password_hash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profile_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rest_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sqlite_db.cpp)
target_link_libraries(talvane_localcloud_accounts
  PUBLIC talvane_options talvane_common localcloud_records nlohmann_json::nlohmann_json
  PRIVATE OpenSSL::Crypto PkgConfig::SODIUM PkgConfig::SQLITE3)

talvane_test(localcloud_accounts_test
  ${CMAKE_CURRENT_LIST_DIR}/account_test_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auth_api_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control_options_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rest_api_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosted_service_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/multipart_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/minisign_test.cpp
  LIBS talvane_localcloud_accounts PkgConfig::SODIUM)

talvane_fuzz(multipart_fuzz ${CMAKE_CURRENT_LIST_DIR}/multipart_fuzz.cpp
  LIBS talvane_localcloud_accounts RUNS 50000)
talvane_fuzz(localcloud_services_fuzz ${CMAKE_CURRENT_LIST_DIR}/services_fuzz.cpp
  LIBS talvane_localcloud_accounts RUNS 20000)
