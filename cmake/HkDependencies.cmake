# Third-party libraries from Debian's i386 packages, each as one imported
# target that a unit links once its code needs it.
find_package(PkgConfig REQUIRED)

find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(zydis CONFIG REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
# OpenSSL is the TLS engine of the server sessions (network/tlsossl.cpp).
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET libssl libcrypto)

# ClearSilver ships static libraries and headers only, no pkg-config file.
find_library(CLEARSILVER_CGI_LIB neo_cgi REQUIRED)
find_library(CLEARSILVER_CS_LIB neo_cs REQUIRED)
find_library(CLEARSILVER_UTL_LIB neo_utl REQUIRED)
find_path(CLEARSILVER_INCLUDE_DIR ClearSilver.h PATH_SUFFIXES ClearSilver REQUIRED)
add_library(hk_clearsilver INTERFACE)
target_include_directories(hk_clearsilver SYSTEM INTERFACE "${CLEARSILVER_INCLUDE_DIR}")
target_link_libraries(hk_clearsilver INTERFACE "${CLEARSILVER_CGI_LIB}" "${CLEARSILVER_CS_LIB}" "${CLEARSILVER_UTL_LIB}" ZLIB::ZLIB)
add_library(ClearSilver::ClearSilver ALIAS hk_clearsilver)
