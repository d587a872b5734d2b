# Run at install time (from install(CODE)): configures WEXL_TEMPLATE with the paths of the prefix being
# installed to, not the one configured, and installs the result into WEXL_DESTINATION under that prefix
# (mode 0644, or 0755 when WEXL_EXECUTABLE is set).
# The template may use @WEXL_PREFIX@, @WEXL_FULL_BINDIR@, @WEXL_FULL_LIBDIR@, @WEXL_FULL_INCLUDEDIR@,
# @WEXL_FULL_DATADIR@, @WEXL_PC_LIBDIR@, @WEXL_PC_INCLUDEDIR@ and @WEXL_VERSION@.
set(WEXL_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(dir BINDIR LIBDIR INCLUDEDIR DATADIR)
  if(IS_ABSOLUTE "${WEXL_${dir}}")
    set(WEXL_FULL_${dir} "${WEXL_${dir}}")
  else()
    set(WEXL_FULL_${dir} "${WEXL_PREFIX}/${WEXL_${dir}}")
  endif()
endforeach()
# pkg-config's forms: relative to ${prefix}, so that `pkg-config --define-prefix` can move them.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${WEXL_${dir}}")
    set(WEXL_PC_${dir} "${WEXL_${dir}}")
  else()
    set(WEXL_PC_${dir} "\${prefix}/${WEXL_${dir}}")
  endif()
endforeach()
configure_file("${WEXL_TEMPLATE}" "${WEXL_STAGED}" @ONLY)
set(WEXL_MODE OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
if(WEXL_EXECUTABLE)
  list(APPEND WEXL_MODE OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
endif()
file(INSTALL "${WEXL_STAGED}" DESTINATION "${WEXL_PREFIX}/${WEXL_DESTINATION}" FILE_PERMISSIONS ${WEXL_MODE})
