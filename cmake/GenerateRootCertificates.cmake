# Writes a C++ source holding the trusted root certificates as one PEM text: Debian's copy of the
# Mozilla root list, plus (test builds only) the certificate named by TEST_CA.
# Run as: cmake -DROOTS_DIR=<dir> -DTEST_CA=<pem or empty> -DOUTPUT=<file.cpp> -P GenerateRootCertificates.cmake
if(NOT ROOTS_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "ROOTS_DIR and OUTPUT are required")
endif()

file(GLOB _roots "${ROOTS_DIR}/*.crt")
list(SORT _roots)
list(LENGTH _roots _count)
if(_count EQUAL 0)
  message(FATAL_ERROR "no root certificates found in ${ROOTS_DIR}")
endif()

set(_pem "")
foreach(_file IN LISTS _roots)
  file(READ "${_file}" _text)
  string(STRIP "${_text}" _text)
  string(APPEND _pem "${_text}\n")
endforeach()

if(TEST_CA)
  if(NOT EXISTS "${TEST_CA}")
    message(FATAL_ERROR "TEST_CA ${TEST_CA} does not exist")
  endif()
  file(READ "${TEST_CA}" _text)
  string(STRIP "${_text}" _text)
  string(APPEND _pem "${_text}\n")
  math(EXPR _count "${_count} + 1")
endif()

if(_pem MATCHES "\\)zarn_pem\"")
  message(FATAL_ERROR "certificate text collides with the literal's delimiter")
endif()

set(_source "// Generated at build time from ${ROOTS_DIR}; do not edit.
#include \"host/http/root_certificates.h\"

namespace zarn::http {

std::string_view builtInRootCertificates() {
    static constexpr char kPem[] = R\"zarn_pem(${_pem})zarn_pem\";
    return {kPem, sizeof(kPem) - 1};
}

std::size_t builtInRootCertificateCount() { return ${_count}; }

}  // namespace zarn::http
")

file(WRITE "${OUTPUT}" "${_source}")
