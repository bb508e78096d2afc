# Built-in verification keys, fixed at build time from public-key files (DER SubjectPublicKeyInfo, P-256).
set(BRIMOR_DEV_KEY_DIR ${PROJECT_SOURCE_DIR}/keys/dev)

set(PLENAR_MANIFEST_PUBLIC_KEY_FILE ${BRIMOR_DEV_KEY_DIR}/manifest.pub.der CACHE FILEPATH
    "Public key that verifies manifests and the plenar configuration file")
set(PLENAR_MANIFEST_KID "plenar.dev.k1" CACHE STRING "Key identifier of the manifest key")
set(PLENAR_WEBAPP_PUBLIC_KEY_FILE ${BRIMOR_DEV_KEY_DIR}/webapp.pub.der CACHE FILEPATH
    "Public key that verifies manifests of web applications")
set(PLENAR_WEBAPP_KID "plenar.dev.webapp" CACHE STRING "Key identifier of the web-application key")
set(NOMENT_ALIAS_COLLECTION_PUBLIC_KEY_FILE ${BRIMOR_DEV_KEY_DIR}/alias-collection.pub.der CACHE FILEPATH
    "Public key that verifies the static alias collection of noment")

# Reads a 91-byte key file into a C initializer list stored in OUT_VAR.
function(brimor_key_initializer OUT_VAR KEY_FILE)
  if(NOT EXISTS ${KEY_FILE})
    message(FATAL_ERROR "Public key file not found: ${KEY_FILE}")
  endif()
  file(SIZE ${KEY_FILE} key_size)
  if(NOT key_size EQUAL 91)
    message(FATAL_ERROR "Public key file ${KEY_FILE} has ${key_size} bytes, expected 91 (P-256 SubjectPublicKeyInfo)")
  endif()
  file(READ ${KEY_FILE} key_hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," key_list "${key_hex}")
  set(${OUT_VAR} "${key_list}" PARENT_SCOPE)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KEY_FILE})
endfunction()

brimor_key_initializer(BRIMOR_MANIFEST_KEY_BYTES ${PLENAR_MANIFEST_PUBLIC_KEY_FILE})
brimor_key_initializer(BRIMOR_WEBAPP_KEY_BYTES ${PLENAR_WEBAPP_PUBLIC_KEY_FILE})
brimor_key_initializer(BRIMOR_ALIAS_COLLECTION_KEY_BYTES ${NOMENT_ALIAS_COLLECTION_PUBLIC_KEY_FILE})

foreach(key_file ${PLENAR_MANIFEST_PUBLIC_KEY_FILE} ${PLENAR_WEBAPP_PUBLIC_KEY_FILE}
                 ${NOMENT_ALIAS_COLLECTION_PUBLIC_KEY_FILE})
  get_filename_component(key_dir ${key_file} DIRECTORY)
  if(key_dir STREQUAL BRIMOR_DEV_KEY_DIR)
    message(WARNING "Built-in key ${key_file} is a development key whose private half is public. "
                    "This build is for tests and demos only and must not be deployed.")
  endif()
endforeach()

configure_file(${PROJECT_SOURCE_DIR}/cmake/BuiltInKeys.h.in ${CMAKE_BINARY_DIR}/generated/BuiltInKeys.h @ONLY)
add_library(built_in_keys INTERFACE)
target_include_directories(built_in_keys INTERFACE ${CMAKE_BINARY_DIR}/generated)
