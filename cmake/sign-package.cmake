# Run by CPack after it has laid out the package's files and before it packs them: signs every .exe in the
# layout with Authenticode (osslsigncode, SHA-256) when the environment names a certificate. Nothing of the
# certificate lives in the source tree; CI hands it in through its secret store.
#   LOG_UPLOAD_SIGN_PFX        a PKCS#12 file with the certificate chain and the key, or
#   LOG_UPLOAD_SIGN_CERT       the certificate chain (PEM or DER) and
#   LOG_UPLOAD_SIGN_KEY        its private key (PEM or DER)
#   LOG_UPLOAD_SIGN_PASSWORD   the password of the PKCS#12 file or of the key, if any
#   LOG_UPLOAD_SIGN_TIMESTAMP  an RFC 3161 time-stamp server, so the signature outlives the certificate
# With none of them set the package is left unsigned. A certificate that is set but unusable fails the package.
set(pfx "$ENV{LOG_UPLOAD_SIGN_PFX}")
set(cert "$ENV{LOG_UPLOAD_SIGN_CERT}")
set(key "$ENV{LOG_UPLOAD_SIGN_KEY}")
if(NOT pfx AND NOT cert AND NOT key)
  message(STATUS "log_upload: no signing certificate given (LOG_UPLOAD_SIGN_PFX or LOG_UPLOAD_SIGN_CERT/KEY): package left unsigned")
  return()
endif()

if(pfx)
  set(credentials -pkcs12 "${pfx}")
  set(files "${pfx}")
elseif(cert AND key)
  set(credentials -certs "${cert}" -key "${key}")
  set(files "${cert}" "${key}")
else()
  message(FATAL_ERROR "log_upload: signing needs both LOG_UPLOAD_SIGN_CERT and LOG_UPLOAD_SIGN_KEY")
endif()
foreach(file IN LISTS files)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "log_upload: signing file not found: ${file}")
  endif()
  file(REAL_PATH "${file}" real)
  cmake_path(IS_PREFIX CPACK_LOG_UPLOAD_SOURCE_DIR "${real}" NORMALIZE in_tree)
  if(in_tree)
    message(FATAL_ERROR "log_upload: signing keys are never kept in the source tree: ${file}")
  endif()
endforeach()

find_program(OSSLSIGNCODE osslsigncode)
if(NOT OSSLSIGNCODE)
  message(FATAL_ERROR "log_upload: a signing certificate is given but osslsigncode is missing (scripts/install-deps.sh tests)")
endif()

# The password goes to osslsigncode in a file readable only by us, never on its command line.
set(password_args "")
set(password_file "")
if(DEFINED ENV{LOG_UPLOAD_SIGN_PASSWORD})
  string(RANDOM LENGTH 12 suffix)
  set(password_file "${CPACK_TOPLEVEL_DIRECTORY}/sign-${suffix}.pass")
  file(TOUCH "${password_file}")
  file(CHMOD "${password_file}" PERMISSIONS OWNER_READ OWNER_WRITE)
  file(WRITE "${password_file}" "$ENV{LOG_UPLOAD_SIGN_PASSWORD}")
  set(password_args -readpass "${password_file}")
endif()
set(timestamp_args "")
if(DEFINED ENV{LOG_UPLOAD_SIGN_TIMESTAMP} AND NOT "$ENV{LOG_UPLOAD_SIGN_TIMESTAMP}" STREQUAL "")
  set(timestamp_args -ts "$ENV{LOG_UPLOAD_SIGN_TIMESTAMP}")
endif()

file(GLOB_RECURSE executables "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe")
if(NOT executables)
  message(FATAL_ERROR "log_upload: nothing to sign in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
set(failure "")
foreach(exe IN LISTS executables)
  execute_process(
    COMMAND "${OSSLSIGNCODE}" sign ${credentials} ${password_args} ${timestamp_args} -h sha256
            -n "${CPACK_PACKAGE_NAME}" -in "${exe}" -out "${exe}.signed"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    set(failure "signing ${exe} failed: ${output}")
    file(REMOVE "${exe}.signed")
    break()
  endif()
  file(RENAME "${exe}.signed" "${exe}")
  message(STATUS "log_upload: signed ${exe}")
endforeach()
if(password_file)
  file(REMOVE "${password_file}")
endif()
if(failure)
  message(FATAL_ERROR "log_upload: ${failure}")
endif()
